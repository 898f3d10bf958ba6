#include "models/ai/ai_complete.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"

namespace mirvan {

namespace {

constexpr int kOneShotTimeoutMs = 45'000;

bool failsOver(const AiCompletionException& e) {
  if (e.transient) return true;
  if (!e.statusCode) return false;
  const int s = *e.statusCode;
  return s == 402 || s == 429 || (s >= 500 && s <= 599);
}

AiCompletionException plain(const QString& message) {
  return {message, std::nullopt, std::nullopt, false};
}

std::string utf8(const QString& s) { return s.toStdString(); }

// Text of a 200 answer; throws std::runtime_error on a member of the wrong type.
QString answerText(const QJsonObject& root, MvAiTransport style) {
  auto wrong = [] { throw std::runtime_error("unexpected"); };
  switch (style) {
    case MvAiTransport::anthropic: {
      const QJsonValue content = root.value(QStringLiteral("content"));
      if (content.isUndefined()) return {};
      if (!content.isArray()) wrong();
      QString text;
      for (const QJsonValue& b : content.toArray()) {
        if (!b.isObject()) wrong();
        const QJsonObject block = b.toObject();
        if (block.value(QStringLiteral("type")).toString() != QLatin1String("text")) continue;
        const QJsonValue t = block.value(QStringLiteral("text"));
        if (!t.isString()) wrong();
        text += t.toString();
      }
      return text;
    }
    case MvAiTransport::google: {
      const QJsonValue candidates = root.value(QStringLiteral("candidates"));
      if (candidates.isUndefined()) return {};
      if (!candidates.isArray()) wrong();
      if (candidates.toArray().isEmpty()) return {};
      const QJsonValue first = candidates.toArray().first();
      if (!first.isObject()) wrong();
      const QJsonValue content = first.toObject().value(QStringLiteral("content"));
      if (!content.isObject()) wrong();
      const QJsonValue parts = content.toObject().value(QStringLiteral("parts"));
      if (parts.isUndefined()) return {};
      if (!parts.isArray()) wrong();
      QString text;
      for (const QJsonValue& p : parts.toArray()) {
        if (!p.isObject()) wrong();
        const QJsonValue t = p.toObject().value(QStringLiteral("text"));
        if (t.isString()) text += t.toString();
      }
      return text;
    }
    default: {
      const QJsonValue choices = root.value(QStringLiteral("choices"));
      if (choices.isUndefined()) return {};
      if (!choices.isArray()) wrong();
      // An empty list is an empty answer, not a malformed one.
      if (choices.toArray().isEmpty()) return {};
      const QJsonValue first = choices.toArray().first();
      if (!first.isObject()) wrong();
      const QJsonValue message = first.toObject().value(QStringLiteral("message"));
      if (!message.isObject()) wrong();
      const QJsonValue content = message.toObject().value(QStringLiteral("content"));
      return content.isString() ? content.toString() : QString();
    }
  }
}

MvHttpRequest oneShotRequest(const MvAiProvider& p, const QString& model, const QString& key,
                             const QString& system, const QString& user) {
  MvHttpRequest r;
  r.method = "POST";
  r.timeoutMs = kOneShotTimeoutMs;
  r.headers = {{"content-type", "application/json"}};
  const QByteArray k = key.toUtf8();
  nlohmann::ordered_json body;
  switch (p.transport) {
    case MvAiTransport::anthropic:
      r.url = p.baseUrl + QStringLiteral("/v1/messages");
      r.headers += {{"x-api-key", k}, {"anthropic-version", "2023-06-01"}};
      body["model"] = utf8(model);
      body["max_tokens"] = 4096;
      body["temperature"] = 0.2;
      body["system"] = utf8(system);
      body["messages"] =
          nlohmann::ordered_json::array({{{"role", "user"}, {"content", utf8(user)}}});
      r.body = QByteArray::fromStdString(body.dump());
      break;
    case MvAiTransport::google:
      r.url = p.baseUrl + QStringLiteral("/v1beta/models/") + mvGeminiModelSegment(model) +
              QStringLiteral(":generateContent");
      r.headers += {{"x-goog-api-key", k}};
      body["systemInstruction"] = {
          {"parts", nlohmann::ordered_json::array({{{"text", utf8(system)}}})}};
      body["contents"] = nlohmann::ordered_json::array(
          {{{"role", "user"}, {"parts", nlohmann::ordered_json::array({{{"text", utf8(user)}}})}}});
      body["generationConfig"] = {{"temperature", 0.2}};
      r.body = QByteArray::fromStdString(body.dump());
      break;
    default:
      r.url = p.baseUrl + QStringLiteral("/chat/completions");
      r.headers += {{"authorization", "Bearer " + k}};
      r.body = mvBuildOpenAiCompatBody(model, system, user);
      break;
  }
  return r;
}

}  // namespace

void mvCountAi(MvAiStores& stores, const QString& feature,
               const std::function<void(std::function<void(bool succeeded)>)>& action) {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  std::weak_ptr<MvAiStores> weak = stores.weak();
  auto counted = std::make_shared<bool>(false);
  action([weak, feature, timer, counted](bool succeeded) {
    if (*counted) return;
    *counted = true;
    auto s = weak.lock();
    if (!s) return;
    s->usage().record(feature, timer->elapsed(), succeeded);
    s->daily().record(feature);
  });
}

namespace ai_detail {

MvAiOutcome readOneShotAnswer(MvAiStores& stores, const OneShotAnswer& a, MvAiTransport style,
                              const QString& model, const QString& requestFailed) {
  if (!a.transportError.isEmpty())
    return MvAiOutcome::fail({requestFailed + a.transportError, {}, {}, true});
  if (a.status == 401 || a.status == 403)
    return MvAiOutcome::fail(
        {QStringLiteral("AI provider rejected the API key."), {}, a.status, false});
  if (a.status == 402 || a.status == 429)
    return MvAiOutcome::fail(
        {QStringLiteral("AI provider is out of credit or rate-limited."), {}, a.status, false});
  if (a.status != 200)
    return MvAiOutcome::fail(
        {QStringLiteral("AI provider error (HTTP %1).").arg(a.status), {}, a.status, false});
  const QJsonDocument doc = QJsonDocument::fromJson(a.body);
  if (!doc.isObject())
    return MvAiOutcome::fail(plain(QStringLiteral("AI returned an unexpected response.")));
  const QJsonObject root = doc.object();
  const auto [in, out] = mvExtractUsage(root, style);
  stores.budget().record(model, in, out);
  QString text;
  try {
    text = answerText(root, style);
  } catch (...) {
    return MvAiOutcome::fail(plain(QStringLiteral("AI returned an unexpected response.")));
  }
  if (text.trimmed().isEmpty())
    return MvAiOutcome::fail(plain(QStringLiteral("AI returned an empty response.")));
  return {text, std::nullopt};
}

namespace {

struct FailoverRun {
  std::weak_ptr<MvAiStores> stores;
  FailoverSpec spec;
  MvAiDone done;
  MvAiMayUse mayUse;
  QString active;
  QString current;
  QSet<QString> tried;
  std::optional<AiCompletionException> firstError;
  std::optional<QStringList> order;  // built at the first failover

  void fail(const AiCompletionException& e) { done(MvAiOutcome::fail(firstError.value_or(e))); }

  std::optional<QString> next(MvAiStores& s) {
    if (!order) {
      order = QStringList();
      for (const MvAiProvider& p : mvAiProviders())
        if (spec.canServe(p) && (!mayUse || mayUse(p.id)) && s.providers().hasKey(p.id))
          *order << p.id;
    }
    return mvNextProviderForFailover(tried, current, *order);
  }
};

void step(std::shared_ptr<FailoverRun> run) {
  auto stores = run->stores.lock();
  if (!stores) return;
  for (;;) {
    const MvAiProvider* p = mvProviderById(run->current);
    if (!p) return run->fail(plain(QStringLiteral("No AI provider configured.")));
    const auto key = stores->providers().getKey(p->id);
    if (!key)
      return run->fail(
          plain(QStringLiteral("No API key set for ") + p->name + QStringLiteral(".")));
    if (run->spec.noneServes && !run->spec.canServe(*p)) {
      run->tried.insert(run->current);
      const auto next = run->next(*stores);
      if (!next) return run->fail(plain(*run->spec.noneServes));
      run->current = *next;
      continue;
    }
    const QString model =
        run->current == run->active ? stores->providers().activeModel() : p->defaultModel;
    run->spec.send(*p, model, *key, [run](const MvAiOutcome& outcome) {
      if (outcome.ok()) return run->done(outcome);
      auto stores = run->stores.lock();
      if (!stores) return;
      if (!run->firstError) run->firstError = outcome.error;
      run->tried.insert(run->current);
      if (!failsOver(*outcome.error)) return run->fail(*outcome.error);
      const auto next = run->next(*stores);
      if (!next) return run->fail(*outcome.error);
      run->current = *next;
      step(run);
    });
    return;
  }
}

}  // namespace

void runWithFailover(MvAiStores& stores, FailoverSpec spec, MvAiDone done, MvAiMayUse mayUse) {
  auto run = std::make_shared<FailoverRun>();
  run->stores = stores.weak();
  run->spec = std::move(spec);
  run->done = std::move(done);
  run->mayUse = std::move(mayUse);
  run->active = stores.providers().activeProvider();
  run->current = run->active;
  if (run->mayUse && !run->mayUse(run->active)) {
    const MvAiProvider* p = mvProviderById(run->active);
    return run->done(MvAiOutcome::fail({QStringLiteral("Consent required before sending data to ") +
                                            (p ? p->name : run->active) + QStringLiteral("."),
                                        run->active, std::nullopt, false}));
  }
  step(run);
}

}  // namespace ai_detail

void mvAiCompleteOnce(MvAiStores& stores, const QString& system, const QString& user, MvAiDone done,
                      MvAiMayUse mayUse) {
  ai_detail::FailoverSpec spec;
  spec.canServe = [](const MvAiProvider& p) {
    return p.transport == MvAiTransport::openaiCompat || p.transport == MvAiTransport::anthropic ||
           p.transport == MvAiTransport::google;
  };
  std::weak_ptr<MvAiStores> weak = stores.weak();
  spec.send = [weak, system, user](const MvAiProvider& p, const QString& model, const QString& key,
                                   MvAiDone answered) {
    auto s = weak.lock();
    if (!s) return;
    if (p.transport == MvAiTransport::ruOauth || p.transport == MvAiTransport::ruIam) {
      return answered(MvAiOutcome::fail(plain(
          p.name + QStringLiteral(" isn't supported for AI reports yet — switch to OpenRouter, "
                                  "OpenAI, Claude, or Gemini in AI settings."))));
    }
    const MvAiTransport style = p.transport;
    mvAiHttp(s->env(), oneShotRequest(p, model, key, system, user),
             [weak, style, model, answered](const MvHttpReply& r) {
               auto s = weak.lock();
               if (!s) return;
               answered(ai_detail::readOneShotAnswer(
                   *s, {r.status, r.body, r.failed() ? r.error : QString()}, style, model,
                   QStringLiteral("AI request failed: ")));
             });
  };
  ai_detail::runWithFailover(stores, std::move(spec), std::move(done), std::move(mayUse));
}

}  // namespace mirvan
