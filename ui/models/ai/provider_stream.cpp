#include "models/ai/provider_stream.h"

#include <sodium.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"

namespace mirvan {

namespace {

constexpr int kGigaChatAuthTimeoutMs = 20'000;
constexpr qint64 kGigaChatTokenLifeMs = 25 * 60 * 1000;

std::string stdText(const QString& q) { return q.toStdString(); }

// A number member truncated to an integer; 0 when absent or not a number.
long long intOf(const MvJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return 0;
  const double d = it->get<double>();
  if (!std::isfinite(d) || std::abs(d) > 9.0e18) return 0;
  return static_cast<long long>(d);
}

// A member as text: a string as it is, anything else present as its JSON text.
std::string stdTextOf(const MvJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, MvJson::error_handler_t::replace);
}

const MvJson* objectAt(const MvJson& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_object() ? &*it : nullptr;
}

MvJson argsFrom(const QByteArray& buffer) {
  if (buffer.isEmpty()) return MvJson::object();
  MvJson j = MvJson::parse(buffer.begin(), buffer.end(), nullptr, false);
  return !j.is_discarded() && j.is_object() ? j : MvJson::object();
}

MvJson toolJsonOpenAi(const MvAgentTool& t) {
  MvJson f;
  f["name"] = stdText(t.name);
  f["description"] = stdText(t.description);
  f["parameters"] = t.parameters;
  MvJson o;
  o["type"] = "function";
  o["function"] = f;
  return o;
}

MvJson textMessage(const char* role, const QString& text) {
  MvJson m;
  m["role"] = role;
  m["content"] = stdText(text);
  return m;
}

QByteArray dump(const MvJson& j) { return mvDumpJson(j); }

}  // namespace

// ---------------------------------------------------------------- request bodies

QByteArray mvOpenAiStreamBody(const QString& model, const QList<MvTurn>& history,
                              const QString& system, const QList<MvAgentTool>& tools,
                              bool includeUsage) {
  MvJson messages = MvJson::array();
  messages.push_back(textMessage("system", system));
  for (const MvTurn& turn : history) {
    if (turn.role == QLatin1String("user")) {
      messages.push_back(textMessage("user", turn.text));
    } else if (turn.role == QLatin1String("assistant")) {
      MvJson m;
      m["role"] = "assistant";
      m["content"] = turn.text.isEmpty() ? MvJson(nullptr) : MvJson(stdText(turn.text));
      if (!turn.toolCalls.isEmpty()) {
        MvJson calls = MvJson::array();
        for (const MvToolCall& c : turn.toolCalls) {
          MvJson f;
          f["name"] = stdText(c.name);
          f["arguments"] = c.args.dump(-1, ' ', false, MvJson::error_handler_t::replace);
          MvJson call;
          call["id"] = stdText(c.id);
          call["type"] = "function";
          call["function"] = f;
          calls.push_back(call);
        }
        m["tool_calls"] = calls;
      }
      messages.push_back(m);
    } else {
      for (const MvToolRes& r : turn.toolResults) {
        MvJson m;
        m["role"] = "tool";
        m["tool_call_id"] = stdText(r.id);
        m["content"] = stdText(r.content);
        messages.push_back(m);
      }
    }
  }
  MvJson toolList = MvJson::array();
  for (const MvAgentTool& t : tools) toolList.push_back(toolJsonOpenAi(t));
  MvJson body;
  body["model"] = stdText(model);
  body["messages"] = messages;
  body["tools"] = toolList;
  body["stream"] = true;
  if (includeUsage) body["stream_options"] = {{"include_usage", true}};
  return dump(body);
}

QByteArray mvAnthropicStreamBody(const QString& model, const QList<MvTurn>& history,
                                 const QString& system, const QList<MvAgentTool>& tools) {
  MvJson messages = MvJson::array();
  for (const MvTurn& turn : history) {
    if (turn.role == QLatin1String("user")) {
      messages.push_back(textMessage("user", turn.text));
    } else if (turn.role == QLatin1String("assistant")) {
      MvJson blocks = MvJson::array();
      if (!turn.text.isEmpty()) {
        MvJson b;
        b["type"] = "text";
        b["text"] = stdText(turn.text);
        blocks.push_back(b);
      }
      for (const MvToolCall& c : turn.toolCalls) {
        MvJson b;
        b["type"] = "tool_use";
        b["id"] = stdText(c.id);
        b["name"] = stdText(c.name);
        b["input"] = c.args;
        blocks.push_back(b);
      }
      MvJson m;
      m["role"] = "assistant";
      m["content"] = blocks;
      messages.push_back(m);
    } else {
      MvJson results = MvJson::array();
      for (const MvToolRes& r : turn.toolResults) {
        MvJson b;
        b["type"] = "tool_result";
        b["tool_use_id"] = stdText(r.id);
        b["content"] = stdText(r.content);
        b["is_error"] = !r.ok;
        results.push_back(b);
      }
      MvJson m;
      m["role"] = "user";
      m["content"] = results;
      messages.push_back(m);
    }
  }
  MvJson toolList = MvJson::array();
  for (const MvAgentTool& t : tools) {
    MvJson o;
    o["name"] = stdText(t.name);
    o["description"] = stdText(t.description);
    o["input_schema"] = t.parameters;
    toolList.push_back(o);
  }
  MvJson body;
  body["model"] = stdText(model);
  body["max_tokens"] = 4096;
  body["system"] = stdText(system);
  body["messages"] = messages;
  body["tools"] = toolList;
  body["stream"] = true;
  return dump(body);
}

QByteArray mvGeminiStreamBody(const QList<MvTurn>& history, const QString& system,
                              const QList<MvAgentTool>& tools) {
  MvJson contents = MvJson::array();
  for (const MvTurn& turn : history) {
    MvJson parts = MvJson::array();
    MvJson m;
    if (turn.role == QLatin1String("user")) {
      parts.push_back({{"text", stdText(turn.text)}});
      m["role"] = "user";
    } else if (turn.role == QLatin1String("assistant")) {
      if (!turn.text.isEmpty()) parts.push_back({{"text", stdText(turn.text)}});
      for (const MvToolCall& c : turn.toolCalls) {
        MvJson call;
        call["name"] = stdText(c.name);
        call["args"] = c.args;
        if (!c.id.isEmpty()) call["id"] = stdText(c.id);
        parts.push_back({{"functionCall", call}});
      }
      m["role"] = "model";
    } else {
      for (const MvToolRes& r : turn.toolResults) {
        MvJson resp;
        resp["name"] = stdText(r.name);
        resp["response"] = {{"content", stdText(r.content)}};
        if (!r.id.isEmpty()) resp["id"] = stdText(r.id);
        parts.push_back({{"functionResponse", resp}});
      }
      m["role"] = "user";
    }
    m["parts"] = parts;
    contents.push_back(m);
  }
  MvJson declarations = MvJson::array();
  for (const MvAgentTool& t : tools) {
    MvJson d;
    d["name"] = stdText(t.name);
    d["description"] = stdText(t.description);
    d["parameters"] = t.parameters;
    declarations.push_back(d);
  }
  MvJson body;
  body["contents"] = contents;
  body["tools"] = MvJson::array({{{"functionDeclarations", declarations}}});
  body["systemInstruction"] = {{"parts", MvJson::array({{{"text", stdText(system)}}})}};
  return dump(body);
}

// ---------------------------------------------------------------- events

MvSseEventParser::MvSseEventParser(MvAiTransport style, MvTextPiece onText)
    : format_(style == MvAiTransport::anthropic ? Format::anthropic
              : style == MvAiTransport::google  ? Format::gemini
                                                : Format::openai),
      onText_(std::move(onText)) {}

bool MvSseEventParser::line(QByteArrayView line) {
  if (!line.startsWith("data:")) return true;
  const QByteArrayView payload = line.sliced(5).trimmed();
  if (payload.isEmpty()) return true;
  if (format_ == Format::openai && payload == "[DONE]") return false;
  MvJson e = MvJson::parse(payload.begin(), payload.end(), nullptr, false);
  if (e.is_discarded() || !e.is_object()) return true;
  try {
    switch (format_) {
      case Format::openai:
        openAiEvent(e);
        break;
      case Format::anthropic:
        anthropicEvent(e);
        break;
      case Format::gemini:
        geminiEvent(e);
        break;
    }
  } catch (const std::exception&) {
    // A malformed event is skipped; the stream goes on.
  }
  return true;
}

void MvSseEventParser::text(const std::string& piece) {
  if (piece.empty()) return;
  const QString t = QString::fromStdString(piece);
  reply_.text += t;
  if (onText_) onText_(t);
}

void MvSseEventParser::openAiEvent(const MvJson& e) {
  if (const MvJson* usage = objectAt(e, "usage")) {
    reply_.inputTokens = intOf(*usage, "prompt_tokens");
    reply_.outputTokens = intOf(*usage, "completion_tokens");
  }
  auto choices = e.find("choices");
  if (choices == e.end() || !choices->is_array() || choices->empty()) return;
  const MvJson* delta = objectAt((*choices)[0], "delta");
  if (!delta) return;
  auto content = delta->find("content");
  if (content != delta->end() && content->is_string()) text(content->get<std::string>());
  auto toolCalls = delta->find("tool_calls");
  if (toolCalls == delta->end() || !toolCalls->is_array()) return;
  for (const MvJson& element : *toolCalls) {
    if (!element.is_object()) continue;
    Accumulator& acc = calls_[intOf(element, "index")];
    auto id = element.find("id");
    if (id != element.end() && id->is_string() && !id->get<std::string>().empty())
      acc.id = QString::fromStdString(id->get<std::string>());
    if (const MvJson* f = objectAt(element, "function")) {
      auto name = f->find("name");
      if (name != f->end() && name->is_string() && !name->get<std::string>().empty())
        acc.name = QString::fromStdString(name->get<std::string>());
      if (f->contains("arguments")) {
        const std::string piece = stdTextOf(*f, "arguments");
        acc.arguments.append(piece.data(), static_cast<qsizetype>(piece.size()));
      }
    }
  }
}

void MvSseEventParser::anthropicEvent(const MvJson& e) {
  const std::string type = stdTextOf(e, "type");
  if (type == "message_start") {
    if (const MvJson* message = objectAt(e, "message"))
      if (const MvJson* usage = objectAt(*message, "usage"))
        reply_.inputTokens = intOf(*usage, "input_tokens");
  } else if (type == "content_block_start") {
    const MvJson* block = objectAt(e, "content_block");
    if (block && stdTextOf(*block, "type") == "tool_use") {
      calls_[intOf(e, "index")] = {QString::fromStdString(stdTextOf(*block, "id")),
                                   QString::fromStdString(stdTextOf(*block, "name")),
                                   {}};
    }
  } else if (type == "content_block_delta") {
    const MvJson* delta = objectAt(e, "delta");
    if (!delta) return;
    const std::string kind = stdTextOf(*delta, "type");
    if (kind == "text_delta") {
      text(stdTextOf(*delta, "text"));
    } else if (kind == "input_json_delta") {
      auto it = calls_.find(intOf(e, "index"));
      if (it != calls_.end()) {
        const std::string piece = stdTextOf(*delta, "partial_json");
        it->second.arguments.append(piece.data(), static_cast<qsizetype>(piece.size()));
      }
    }
  } else if (type == "message_delta") {
    if (const MvJson* usage = objectAt(e, "usage"))
      reply_.outputTokens = intOf(*usage, "output_tokens");
  }
}

void MvSseEventParser::geminiEvent(const MvJson& e) {
  if (const MvJson* usage = objectAt(e, "usageMetadata")) {
    reply_.inputTokens = intOf(*usage, "promptTokenCount");
    reply_.outputTokens = intOf(*usage, "candidatesTokenCount");
  }
  auto candidates = e.find("candidates");
  if (candidates == e.end() || !candidates->is_array() || candidates->empty()) return;
  const MvJson* content = objectAt((*candidates)[0], "content");
  if (!content) return;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return;
  for (const MvJson& part : *parts) {
    if (!part.is_object()) continue;
    auto t = part.find("text");
    if (t != part.end() && !t->is_null()) text(t->is_string() ? t->get<std::string>() : t->dump());
    auto call = part.find("functionCall");
    if (call != part.end() && !call->is_null() && call->is_object()) {
      MvToolCall c;
      c.id = QString::fromStdString(stdTextOf(*call, "id"));
      c.name = QString::fromStdString(stdTextOf(*call, "name"));
      auto args = call->find("args");
      c.args = args != call->end() && args->is_object() ? *args : MvJson::object();
      reply_.toolCalls << c;
    }
  }
}

MvLlmReply MvSseEventParser::finish() {
  for (const auto& [index, acc] : calls_) {
    MvToolCall c;
    c.id = acc.id;
    if (format_ == Format::openai && c.id.isEmpty()) c.id = QStringLiteral("call_%1").arg(index);
    c.name = acc.name;
    c.args = argsFrom(acc.arguments);
    reply_.toolCalls << c;
  }
  calls_.clear();
  return reply_;
}

bool MvSseFeed::bytes(const char* data, qsizetype n) {
  if (stopped_) return false;
  const bool go = lines_.feed(data, n, [this](QByteArrayView line) {
    if (cancelled_ && cancelled_()) return false;
    return parser_.line(line);
  });
  if (!go) stopped_ = true;
  return go;
}

void MvSseFeed::end() {
  if (stopped_) return;
  stopped_ = true;
  lines_.finish([this](QByteArrayView line) {
    if (!(cancelled_ && cancelled_())) parser_.line(line);
    return true;
  });
}

// ---------------------------------------------------------------- the request

namespace {

// Reads one streamed response as it arrives.
class SseStream : public MvReplyCall {
 public:
  SseStream(MvAiEnv& env, const MvStreamRequest& request, MvAiTransport style, MvTextPiece onText,
            std::shared_ptr<bool> cancelled, std::function<void(const MvStreamOutcome&)> done)
      : env_(env),
        parser_(style, std::move(onText)),
        feed_(parser_, [cancelled] { return cancelled && *cancelled; }),
        cancelled_(std::move(cancelled)),
        done_(std::move(done)) {
    QNetworkRequest req{QUrl(env.routeUrl(request.url))};
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
    req.setRawHeader("accept", "text/event-stream");
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    reply_ = env.network()->post(req, request.body);
    reply_->setParent(this);
    limit(QStringLiteral("TimeoutException: no response within 90 s"));
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
      status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      limit(QStringLiteral("TimeoutException: No stream event for 90 s"));
    });
    connect(reply_, &QNetworkReply::readyRead, this, &SseStream::read);
    connect(reply_, &QNetworkReply::finished, this, &SseStream::finished);
  }

 private:
  void limit(const QString& text) {
    timer_ = env_.timers().singleShot(kStreamLimitMs, [this, text] { fail(text); });
  }

  void read() {
    if (!reply_ || ended()) return;
    if (status_ != 200) {
      // Its start is all that is shown; a body that goes on and on ends the request.
      if (readErrorBody()) return failWithStatus();
      limit(QStringLiteral("TimeoutException: No stream event for 90 s"));
      return;
    }
    limit(QStringLiteral("TimeoutException: No stream event for 90 s"));
    char buffer[16 * 1024];
    for (;;) {
      const qint64 n = reply_->read(buffer, sizeof buffer);
      if (n <= 0) break;
      if (feed_.bytes(buffer, n)) continue;
      if (feed_.overflowed())
        return fail(QStringLiteral("FormatException: a stream line is longer than %1 MiB")
                        .arg(MvSseLineSplitter::kMaxLine / (1024 * 1024)));
      return succeed();
    }
  }

  // Reads what arrived of an error answer's body, up to its limit; true once full.
  bool readErrorBody() {
    errorBody_ += reply_->read(kErrorBodyLimit - errorBody_.size());
    return errorBody_.size() >= kErrorBodyLimit;
  }

  void failWithStatus() {
    const QString body = QString::fromUtf8(errorBody_);
    fail(QStringLiteral("LLM HTTP %1: %2").arg(status_).arg(body.left(240)));
  }

  void finished() {
    if (ended()) return;
    if (status_ == 0) status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status_ == 200) {
      read();
      if (ended()) return;
      // A body broken off (a chunked stream closed before its end) is a failed
      // request, not a shorter answer.
      if (reply_->error() != QNetworkReply::NoError) return fail(reply_->errorString());
      feed_.end();
      return succeed();
    }
    if (status_ == 0) return fail(reply_->errorString());
    readErrorBody();
    failWithStatus();
  }

  void succeed() {
    MvStreamOutcome o;
    o.reply = parser_.finish();
    end(o);
  }
  void fail(const QString& error) {
    MvStreamOutcome o;
    o.error = error;
    end(o);
  }
  void end(const MvStreamOutcome& outcome) {
    if (!endOnce()) return;
    auto done = std::move(done_);
    if (done) done(outcome);
  }

  MvAiEnv& env_;
  MvSseEventParser parser_;
  MvSseFeed feed_;
  std::shared_ptr<bool> cancelled_;
  std::function<void(const MvStreamOutcome&)> done_;
  int status_ = 0;
  QByteArray errorBody_;
};

void openSse(MvAiEnv& env, const MvStreamRequest& request, MvAiTransport style, MvTextPiece onText,
             std::shared_ptr<bool> cancelled, std::function<void(const MvStreamOutcome&)> done) {
  new SseStream(env, request, style, std::move(onText), std::move(cancelled), std::move(done));
}

MvStreamRequest chatCompletions(const QString& url, const QByteArray& authorization,
                                const QByteArray& body) {
  return {url, {{"content-type", "application/json"}, {"authorization", authorization}}, body};
}

}  // namespace

QString mvUuid4() {
  unsigned char b[16];
  if (sodium_init() < 0) throw std::runtime_error("no secure random source");
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(b), 16).toHex();
  return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                             hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

void mvCompleteStreaming(MvAiStores& stores, const MvAiProvider& p, const QString& model,
                         const QString& key, const QList<MvTurn>& history, const QString& system,
                         const QList<MvAgentTool>& tools, MvTextPiece onText,
                         std::shared_ptr<bool> cancelled,
                         std::function<void(const MvStreamOutcome&)> done) {
  MvAiEnv& env = stores.env();
  const QByteArray k = key.toUtf8();
  switch (p.transport) {
    case MvAiTransport::openaiCompat:
      return openSse(env,
                     chatCompletions(p.baseUrl + QStringLiteral("/chat/completions"), "Bearer " + k,
                                     mvOpenAiStreamBody(model, history, system, tools, true)),
                     p.transport, std::move(onText), std::move(cancelled), std::move(done));
    case MvAiTransport::anthropic:
      return openSse(env,
                     {p.baseUrl + QStringLiteral("/v1/messages"),
                      {{"content-type", "application/json"},
                       {"x-api-key", k},
                       {"anthropic-version", "2023-06-01"}},
                      mvAnthropicStreamBody(model, history, system, tools)},
                     p.transport, std::move(onText), std::move(cancelled), std::move(done));
    case MvAiTransport::google:
      return openSse(env,
                     {p.baseUrl + QStringLiteral("/v1beta/models/") + mvGeminiModelSegment(model) +
                          QStringLiteral(":streamGenerateContent?alt=sse"),
                      {{"content-type", "application/json"}, {"x-goog-api-key", k}},
                      mvGeminiStreamBody(history, system, tools)},
                     p.transport, std::move(onText), std::move(cancelled), std::move(done));
    case MvAiTransport::ruIam: {
      const QStringList pieces = key.split(':');
      if (pieces.size() < 2) {
        return done({std::nullopt, QStringLiteral("Yandex key must be \"folderId:apiKey\" (folder "
                                                  "id from the Yandex Cloud console).")});
      }
      const QString folder = pieces.first().trimmed();
      const QString apiKey = pieces.mid(1).join(':').trimmed();
      const QString uri = QStringLiteral("gpt://%1/%2/latest").arg(folder, model);
      return openSse(env,
                     chatCompletions(p.baseUrl + QStringLiteral("/v1/chat/completions"),
                                     "Api-Key " + apiKey.toUtf8(),
                                     mvOpenAiStreamBody(uri, history, system, tools, false)),
                     p.transport, std::move(onText), std::move(cancelled), std::move(done));
    }
    case MvAiTransport::ruOauth:
      break;
  }
  // GigaChat: an access token first, cached per key for 25 minutes.
  std::weak_ptr<MvAiStores> weak = stores.weak();
  const MvAiProvider provider = p;
  auto send = [weak, provider, model, key, history, system, tools, onText, cancelled,
               done](const QString& token) {
    auto s = weak.lock();
    if (!s) return;
    openSse(s->env(),
            chatCompletions(provider.baseUrl + QStringLiteral("/chat/completions"),
                            "Bearer " + token.toUtf8(),
                            mvOpenAiStreamBody(model, history, system, tools, false)),
            provider.transport, onText, cancelled, [weak, key, done](const MvStreamOutcome& o) {
              // A rejected token is not offered again.
              if (o.error.startsWith(QLatin1String("LLM HTTP 401:")))
                if (auto s = weak.lock()) s->gigaChatTokens().remove(key);
              done(o);
            });
  };
  const qint64 now = env.now().toMSecsSinceEpoch();
  const auto cached = stores.gigaChatTokens().value(key);
  if (!cached.token.isEmpty() && now <= cached.expiresMs) return send(cached.token);
  MvHttpRequest r;
  r.method = "POST";
  r.url = mvGigaChatOAuthUrl();
  r.headers = {{"content-type", "application/x-www-form-urlencoded"},
               {"accept", "application/json"},
               {"authorization", "Basic " + k},
               {"RqUID", mvUuid4().toLatin1()}};
  r.body = "scope=GIGACHAT_API_PERS";
  r.timeoutMs = kGigaChatAuthTimeoutMs;
  mvAiHttp(env, r, [weak, key, send, done](const MvHttpReply& reply) {
    auto s = weak.lock();
    if (!s) return;
    auto failed = [&](const QString& why) {
      done({std::nullopt,
            QStringLiteral("GigaChat auth failed (") + why +
                QStringLiteral("). If TLS-related, install the Russian Trusted Root CA on this "
                               "machine.")});
    };
    if (reply.failed()) return failed(reply.error);
    if (reply.status != 200)
      return failed(QStringLiteral("GigaChat OAuth HTTP %1").arg(reply.status));
    const MvJson j = MvJson::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    if (j.is_discarded())
      return failed(QStringLiteral("FormatException: the token answer is not JSON"));
    const QString token =
        j.is_object() ? QString::fromStdString(stdTextOf(j, "access_token")) : QString();
    s->gigaChatTokens().insert(key,
                               {token, s->env().now().toMSecsSinceEpoch() + kGigaChatTokenLifeMs});
    send(token);
  });
}

}  // namespace mirvan
