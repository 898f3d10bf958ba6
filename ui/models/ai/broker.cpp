#include "models/ai/broker.h"

#include <sodium.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>

#include "models/ai/ai_stores.h"
#include "models/ai/option_ledger.h"
#include "models/ai/socket_write.h"
#include "models/window_engine.h"

namespace mirvan {

namespace http = boost::beast::http;

namespace {

constexpr const char* kEnabledKey = "mirvan-ai-broker-enabled";
constexpr const char* kPortKey = "mirvan-ai-broker-port";
constexpr const char* kTokenKey = "mirvan-ai-broker-token";
constexpr const char* kAllowDevicesKey = "mirvan-ai-broker-allow-devices";

std::string s(const QString& q) { return q.toStdString(); }

QByteArray errorBody(const char* text) {
  MvJson j;
  j["ok"] = false;
  j["error"] = text;
  return mvDumpJson(j);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    default:
      return "Internal Server Error";
  }
}

bool tokensEqual(const QString& presented, const QString& own) {
  // Digests of equal length, compared in constant time: neither the length nor
  // the first differing byte of the token shows in the time of the answer.
  if (sodium_init() < 0) return false;
  unsigned char a[crypto_hash_sha256_BYTES], b[crypto_hash_sha256_BYTES];
  const QByteArray pa = presented.toUtf8(), pb = own.toUtf8();
  crypto_hash_sha256(a, reinterpret_cast<const unsigned char*>(pa.constData()),
                     static_cast<unsigned long long>(pa.size()));
  crypto_hash_sha256(b, reinterpret_cast<const unsigned char*>(pb.constData()),
                     static_cast<unsigned long long>(pb.size()));
  return sodium_memcmp(a, b, sizeof a) == 0;
}

}  // namespace

QString mvNewBrokerToken() {
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  if (sodium_init() < 0) throw std::runtime_error("no secure random source");
  QString token;
  for (int i = 0; i < 40; ++i) token += QLatin1Char(alphabet[randombytes_uniform(56)]);
  return token;
}

bool mvIsLoopbackHost(const QByteArray& hostHeader) {
  QByteArray host = hostHeader.trimmed().toLower();
  if (host.startsWith("[::1]")) {
    host = host.mid(5);
  } else {
    const qsizetype colon = host.indexOf(':');
    const QByteArray name = colon < 0 ? host : host.left(colon);
    if (name != "127.0.0.1" && name != "localhost") return false;
    host = colon < 0 ? QByteArray() : host.mid(colon);
  }
  if (host.isEmpty()) return true;
  if (!host.startsWith(':')) return false;
  const QByteArray port = host.mid(1);
  return !port.isEmpty() &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------- one connection

class MirvanBroker::Connection : public QObject {
 public:
  Connection(MirvanBroker* broker, QTcpSocket* socket)
      : QObject(broker), broker_(broker), socket_(socket) {
    socket->setParent(this);
    broker_->connections_.insert(this);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::close);
    resetParser();
    awaitRequest();
  }
  ~Connection() override {
    closed_ = true;
    forget();
    withdraw();
  }

  // Whether a whole request was read and is being answered.
  bool answering() const { return busy_; }
  // When the connection began to wait for its request (an ordinal: later is larger).
  quint64 waitingSince() const { return waitingSince_; }

  void close() {
    if (closed_) return;
    closed_ = true;
    forget();
    timer_.reset();
    socket_->disconnect(this);
    socket_->abort();
    // A caller that went away is not there to hear an approval.
    withdraw();
    deleteLater();
  }

 private:
  // One deadline for the whole request, from the moment the connection waits for it:
  // bytes that trickle in do not move it, so a slow sender cannot hold a slot for long.
  void awaitRequest() {
    waitingSince_ = ++broker_->arrivals_;
    timer_ = broker_->stores_->env().timers().singleShot(kBrokerRequestMs, [this] { close(); });
  }

  // Leaves the broker's count of open connections, so that its slot is free at once.
  void forget() {
    if (broker_) broker_->connections_.remove(this);
  }

  void withdraw() {
    if (auto w = std::exchange(withdraw_, {})) w();
  }

  void resetParser() {
    head_.emplace();
    head_->header_limit(16 * 1024);
    full_.reset();
  }

  void read() {
    pending_ += socket_->readAll();
    if (!busy_) process();
  }

  // Feeds the parser what it can take; the bytes it leaves stay for later.
  bool feed(http::basic_parser<true>& parser) {
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(pending_.constData(), pending_.size()), ec);
    pending_.remove(0, static_cast<qsizetype>(used));
    if (ec == http::error::need_more) return true;
    if (ec == http::error::body_limit) {
      respond(413, errorBody("request too large"), false);
      return false;
    }
    if (ec) {
      respond(400, errorBody("bad request"), false);
      return false;
    }
    return true;
  }

  void process() {
    while (!busy_ && !closed_) {
      if (!full_) {
        if (!feed(*head_)) return;
        if (!head_->is_header_done()) return;
        // Before anything is read of the body: who is asking.
        if (!frontAndAuth(head_->get())) return;
        full_.emplace(std::move(*head_));
        full_->body_limit(kBrokerBodyLimit);
        full_->eager(true);
      }
      if (!full_->is_done()) {
        if (pending_.isEmpty()) return;
        if (!feed(*full_)) return;
        if (!full_->is_done()) return;
      }
      busy_ = true;
      timer_.reset();
      handle(full_->release());
    }
  }

  bool frontAndAuth(const http::request<http::empty_body>& req) {
    const auto host = req.find(http::field::host);
    const bool loopback = host != req.end() &&
                          mvIsLoopbackHost(QByteArray(host->value().data(), host->value().size()));
    if (!loopback || req.find(http::field::origin) != req.end()) {
      respond(403, errorBody("forbidden"), false);
      return false;
    }
    if (req.count(http::field::authorization) > 1) {
      std::fprintf(stderr, "mirvan_broker: handler error: duplicate authorization header\n");
      respond(500, errorBody("internal broker error"), false);
      return false;
    }
    const auto auth = req.find(http::field::authorization);
    const std::string value = auth == req.end() ? std::string() : std::string(auth->value());
    const QString own = broker_ ? broker_->token_ : QString();
    if (value.rfind("Bearer ", 0) != 0 || own.isEmpty() ||
        !tokensEqual(QString::fromUtf8(value.substr(7)), own)) {
      respond(401, errorBody("unauthorized"), false);
      return false;
    }
    return true;
  }

  void handle(http::request<http::string_body> req) {
    keepAlive_ = req.keep_alive();
    const bool get = req.method() == http::verb::get;
    const bool post = req.method() == http::verb::post;
    const std::string target(req.target());
    QPointer<Connection> self(this);
    try {
      if (get && target == "/v1/devices") {
        MvJson j;
        j["devices"] = broker_->devicesJson();
        return respond(200, mvDumpJson(j), keepAlive_);
      }
      if (!(post && target == "/v1/rpc")) return respond(404, errorBody("not found"), keepAlive_);
      const MvJson body = MvJson::parse(req.body(), nullptr, false);
      if (body.is_discarded() || !body.is_object())
        return respond(200, errorBody("bad json"), keepAlive_);
      auto text = [&](const char* key) -> std::optional<QString> {
        if (!body.contains(key) || body[key].is_null()) return std::nullopt;
        if (!body[key].is_string()) throw std::runtime_error(std::string(key) + " is not text");
        return QString::fromStdString(body[key].get<std::string>());
      };
      const std::optional<QString> device = text("device");
      const std::optional<QString> method = text("method");
      MvJson params = MvJson::object();
      if (body.contains("params") && !body["params"].is_null()) {
        if (!body["params"].is_object()) throw std::runtime_error("params is not an object");
        params = body["params"];
      }
      const quint64 call = ++calls_;
      auto withdraw =
          broker_->dispatchRpc(device, method, params, [self](const MvRpcOutcome& outcome) {
            if (self) self->respond(200, mvDumpJson(outcome.toJson()), self->keepAlive_);
          });
      // Kept only while this very call is still unanswered.
      if (busy_ && !closed_ && calls_ == call) withdraw_ = std::move(withdraw);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mirvan_broker: handler error: %s\n", e.what());
      respond(500, errorBody("internal broker error"), false);
    }
  }

  void respond(int status, const QByteArray& body, bool keepAlive) {
    if (closed_) return;
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
        "\r\ncontent-type: application/json\r\ncontent-length: " + QByteArray::number(body.size()) +
        "\r\n";
    if (!keepAlive) out += "connection: close\r\n";
    out += "\r\n" + body;
    // Now rather than on the event loop's next turn: one poll less per answer.
    mvWriteNow(socket_, out);
    busy_ = false;
    withdraw_ = {};
    if (!keepAlive) {
      socket_->disconnectFromHost();
      closed_ = true;
      forget();
      timer_.reset();
      socket_->disconnect(this);
      connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
      if (socket_->state() == QAbstractSocket::UnconnectedState) deleteLater();
      return;
    }
    resetParser();
    awaitRequest();
    if (!pending_.isEmpty()) process();
  }

  QPointer<MirvanBroker> broker_;
  QTcpSocket* socket_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> full_;
  QByteArray pending_;
  std::unique_ptr<kit::MvTimer> timer_;
  std::function<void()> withdraw_;  // of the call that waits for the operator
  quint64 waitingSince_ = 0;
  quint64 calls_ = 0;
  bool busy_ = false;
  bool closed_ = false;
  bool keepAlive_ = true;
};

// ---------------------------------------------------------------- broker

MirvanBroker::MirvanBroker(std::shared_ptr<MvAiStores> stores, std::shared_ptr<MvBrokerHost> host,
                           QObject* parent)
    : QObject(parent),
      stores_(std::move(stores)),
      host_(std::move(host)),
      platform_(mvAiTelemetryOs()) {}

struct MirvanBroker::PendingApproval {
  MvApprovalRequest request;
  std::function<void(MvDecision)> answer;  // the first decision counts
  bool shown = false;
  bool answered = false;
  std::function<void()> close;  // the dialog's, once shown
  std::unique_ptr<kit::MvTimer> limit;
};

MirvanBroker::~MirvanBroker() {
  stop();
  approvals_.clear();
}

bool MirvanBroker::enabledPref() const {
  try {
    const QString v =
        stores_->env().ledger().read(stores_->env(), QString::fromLatin1(kEnabledKey));
    return v.isEmpty() || v == QLatin1String("Y");
  } catch (...) {
    return true;
  }
}

int MirvanBroker::portPref() const {
  try {
    bool ok = false;
    const int port = stores_->env()
                         .ledger()
                         .read(stores_->env(), QString::fromLatin1(kPortKey))
                         .trimmed()
                         .toInt(&ok);
    return ok ? port : kBrokerDefaultPort;
  } catch (...) {
    return kBrokerDefaultPort;
  }
}

QString MirvanBroker::tokenPref() {
  const QString stored = stores_->env().secret(QString::fromLatin1(kTokenKey));
  // Before the keychain answered, "none" only means "not read yet".
  if (!stored.isEmpty() || !stores_->env().secretsReady()) return stored;
  try {
    const QString token = mvNewBrokerToken();
    stores_->env().setSecret(QString::fromLatin1(kTokenKey), token, [](const QString&) {});
    return token;
  } catch (...) {
    return {};
  }
}

QString MirvanBroker::regenerateToken() {
  const QString token = mvNewBrokerToken();
  stores_->env().setSecret(QString::fromLatin1(kTokenKey), token, [](const QString&) {});
  return token;
}

void MirvanBroker::setEnabled(bool on) {
  stores_->env().ledger().write(stores_->sharedEnv(), QString::fromLatin1(kEnabledKey),
                                on ? QStringLiteral("Y") : QStringLiteral("N"));
}

bool MirvanBroker::isRunning() const { return server_ && server_->isListening(); }

QString MirvanBroker::start() {
  if (isRunning()) return {};
  port_ = listenPort_.value_or(portPref());
  token_ = tokenPref();
  alwaysAllow_.clear();
  stores_->env().ledger().write(stores_->sharedEnv(), QString::fromLatin1(kAllowDevicesKey),
                                QString());
  openAudit();
  if (port_ < (listenPort_ ? 0 : 1) || port_ > 65535) {
    audit_.reset();
    return QStringLiteral("port %1 is outside 1-65535").arg(port_);
  }
  auto* server = new QTcpServer(this);
  server->setMaxPendingConnections(kBrokerMaxConnections);
  if (!server->listen(QHostAddress::LocalHost, static_cast<quint16>(port_))) {
    const QString error = server->errorString();
    delete server;
    audit_.reset();
    return error;
  }
  server_ = server;
  port_ = server->serverPort();
  connect(server, &QTcpServer::newConnection, this, &MirvanBroker::accept);
  connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    if (server_) stores_->env().log(QStringLiteral("MirvanBroker: ") + server_->errorString());
  });
  host_->reloadFavourites();
  host_->refreshFleetKey([] {});
  stores_->env().log(QStringLiteral("MirvanBroker listening on http://127.0.0.1:%1").arg(port_));
  return {};
}

void MirvanBroker::accept() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    if (connections_.size() >= kBrokerMaxConnections && !evictLongestWaiting()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    new Connection(this, socket);
  }
}

bool MirvanBroker::evictLongestWaiting() {
  Connection* oldest = nullptr;
  for (Connection* c : std::as_const(connections_)) {
    if (c->answering()) continue;
    if (!oldest || c->waitingSince() < oldest->waitingSince()) oldest = c;
  }
  if (!oldest) return false;
  oldest->close();
  return true;
}

void MirvanBroker::stop() {
  if (server_) {
    server_->close();
    delete server_.data();
    // Open connections are dropped.
    const auto open = connections_;
    for (Connection* c : open) delete c;
    stores_->env().log(QStringLiteral("MirvanBroker stopped"));
  }
  host_->closeTunnels();
  audit_.reset();
}

QString MirvanBroker::restart() {
  stop();
  return start();
}

void MirvanBroker::startIfEnabled() {
  QPointer<MirvanBroker> self(this);
  stores_->env().whenSecretsReady([self] {
    if (!self || !self->enabledPref()) return;
    const QString error = self->start();
    if (!error.isEmpty())
      self->stores_->env().log(QStringLiteral("MirvanBroker: start failed: ") + error);
  });
}

QList<MvBrokerPeer> MirvanBroker::knownPeers() {
  QList<MvBrokerPeer> out;
  QHash<QString, qsizetype> at;
  for (const MvBrokerPeer& p : host_->addressBook()) {
    if (at.contains(p.id)) {
      out[at.value(p.id)] = p;
    } else {
      at.insert(p.id, out.size());
      out << p;
    }
  }
  for (const MvBrokerPeer& p : host_->favourites())
    if (!at.contains(p.id)) {
      at.insert(p.id, out.size());
      out << p;
    }
  return out;
}

MvJson MirvanBroker::devicesJson() {
  host_->reloadFavourites();
  MvJson list = MvJson::array();
  MvJson local;
  local["id"] = "local";
  local["name"] = "This machine";
  local["platform"] = s(platform_);
  local["online"] = true;
  list.push_back(local);
  for (const MvBrokerPeer& p : knownPeers()) {
    MvJson d;
    d["id"] = s(p.id);
    d["name"] = s(!p.alias.isEmpty() ? p.alias : !p.hostname.isEmpty() ? p.hostname : p.id);
    d["platform"] = s(p.platform);
    d["online"] = p.online;
    list.push_back(d);
  }
  return list;
}

void MirvanBroker::openAudit() {
  audit_ = std::make_unique<MvAuditSink>(host_->auditPath());
  if (!audit_->isOpen())
    stores_->env().log(QStringLiteral("MirvanBroker: nothing is audited: ") + audit_->refusal());
}

void MirvanBroker::audit(MvJson line) {
  if (audit_) audit_->write(std::move(line), stores_->env().now().toSecsSinceEpoch());
}

MvAgentdCaller& MirvanBroker::caller() {
  if (!caller_) {
    std::weak_ptr<MvBrokerHost> host = host_;
    caller_ = std::make_shared<MvHttpAgentdCaller>(
        stores_->sharedEnv(),
        [host](const QString& device, std::function<void(int, QString)> done) {
          auto h = host.lock();
          if (h && device == QLatin1String("local")) return done(h->localAgentdPort(), {});
          if (h) return h->tunnelPort(device, std::move(done));
          done(0, QStringLiteral("broker closed"));
        },
        [host](const QString& device) {
          auto h = host.lock();
          return h ? h->agentdToken(device) : QString();
        },
        [host](const QString& device, int port) {
          auto h = host.lock();
          if (h && device != QLatin1String("local")) h->connectionFailed(device, port);
        });
  }
  return *caller_;
}

std::function<void()> MirvanBroker::approve(const QString& device, const QString& method,
                                            const MvJson& params,
                                            std::function<void(MvDecision)> done) {
  if (!mvNeedsPrompt(alwaysAllow_.contains(device), method)) {
    done(MvDecision::once);
    return {};
  }
  auto pending = std::make_shared<PendingApproval>();
  pending->request = {device, method, mvArgSummaryText(mvArgSummary(method, params)), {}};
  if (method == QLatin1String("write_file") && params.contains("content"))
    pending->request.content = mvArgSummaryText(params["content"]);
  // Held by the broker alone: the dialog, the time limit and the caller know it
  // weakly, so nothing keeps an approval alive in a circle.
  std::weak_ptr<PendingApproval> weak = pending;
  QPointer<MirvanBroker> self(this);
  pending->answer = [self, weak, device, done](MvDecision d) {
    const auto p = weak.lock();
    if (!p || p->answered) return;
    p->answered = true;
    p->limit.reset();
    if (self) {
      std::erase(self->approvals_, p);
      if (d == MvDecision::always) self->alwaysAllow_.insert(device);
    }
    done(d);
    if (self) self->askNextOperator();
  };
  // Denied without the operator: the time is up or the caller went away. The
  // dialog closes before the next one shows.
  auto end = [weak] {
    const auto p = weak.lock();
    if (!p || p->answered) return;
    if (auto close = std::exchange(p->close, {})) close();
    const auto answer = p->answer;
    answer(MvDecision::deny);
  };
  // From the request's arrival, waiting in line included: the caller's own limit
  // counts from its sending too.
  pending->limit = stores_->env().timers().singleShot(kApprovalLimitMs, end);
  approvals_.push_back(pending);
  if (approvals_.size() == 1) {
    try {
      askOperator(pending);
    } catch (...) {
      pending->limit.reset();
      std::erase(approvals_, pending);
      throw;
    }
  }
  return end;
}

void MirvanBroker::askOperator(const std::shared_ptr<PendingApproval>& pending) {
  pending->shown = true;
  // The answer may come at once, before the closer is returned.
  auto close = host_->askOperator(pending->request, pending->answer);
  if (!pending->answered) pending->close = std::move(close);
}

void MirvanBroker::askNextOperator() {
  // One dialog at a time, in the order the requests came: a second one never
  // covers the one the operator is reading. Each answer asks for the next in turn.
  if (approvals_.empty() || approvals_.front()->shown) return;
  const std::shared_ptr<PendingApproval> next = approvals_.front();
  const auto answer = next->answer;
  // "Always for this device" given meanwhile covers what waited for it.
  if (!mvNeedsPrompt(alwaysAllow_.contains(next->request.device), next->request.method))
    return answer(MvDecision::once);
  try {
    askOperator(next);
  } catch (const std::exception& e) {
    stores_->env().log(QStringLiteral("MirvanBroker: no approval dialog: ") +
                       QString::fromUtf8(e.what()));
    answer(MvDecision::deny);
  }
}

std::function<void()> MirvanBroker::dispatchRpc(const std::optional<QString>& device,
                                                const std::optional<QString>& method,
                                                const MvJson& params,
                                                std::function<void(const MvRpcOutcome&)> done) {
  if (!method || method->isEmpty()) {
    done(MvRpcOutcome::failure(QStringLiteral("missing method")));
    return {};
  }
  const QString d = device.value_or(QStringLiteral("local"));
  const QString m = *method;
  // Kept by value: the answer may come long after this call returned.
  auto line = [d, m, summary = mvArgSummary(m, params)](const char* decision) {
    MvJson j;
    j["device"] = s(d);
    j["method"] = s(m);
    j["arg"] = summary;
    j["decision"] = decision;
    return j;
  };
  if (d != QLatin1String("local")) {
    bool known = false;
    for (const MvBrokerPeer& p : knownPeers()) known = known || p.id == d;
    if (!known) {
      MvJson j;
      j["device"] = s(d);
      j["method"] = s(m);
      j["decision"] = "error";
      j["ok"] = false;
      j["error"] = "unknown device";
      audit(j);
      done(MvRpcOutcome::failure(QStringLiteral("unknown device: ") + d));
      return {};
    }
  }
  if (m == QLatin1String("run_command")) {
    const QString command =
        params.contains("command") ? mvArgSummaryText(params["command"]) : QString();
    if (const auto entry = mvDenylistMatch(command)) {
      MvJson j = line("denylist");
      j["ok"] = false;
      audit(j);
      done(MvRpcOutcome::failure(
          QStringLiteral("refused by safety denylist (matched: %1)").arg(*entry), true));
      return {};
    }
  }
  QPointer<MirvanBroker> self(this);
  auto forward = [self, d, m, params, done, line](MvDecision decision) {
    if (!self) return;
    if (decision == MvDecision::deny) {
      MvJson j = line("deny");
      j["ok"] = false;
      self->audit(j);
      return done(
          MvRpcOutcome::failure(QStringLiteral("operator denied %1 on %2").arg(m, d), true));
    }
    self->caller().call(d, m, params, [self, done, line](const MvAgentdAnswer& a) {
      MvJson j = line("allow");
      j["ok"] = a.ok;
      if (!a.ok) j["error"] = s(a.error);
      if (self) self->audit(j);
      done(a.ok ? MvRpcOutcome::success(a.result) : MvRpcOutcome::failure(a.error));
    });
  };
  if (mvIsPrivilegedMethod(m)) return approve(d, m, params, forward);
  forward(MvDecision::once);
  return {};
}

void MirvanBroker::callDaemon(const QString& device, const QString& method, const MvJson& params,
                              MvAgentdDone done) {
  caller().call(device, method, params, std::move(done));
}

void MirvanBroker::captureScreenshot(const QString& device,
                                     std::function<void(QString, QString)> done) {
  callDaemon(
      device, QStringLiteral("screenshot"), MvJson::object(), [done](const MvAgentdAnswer& a) {
        if (!a.ok) return done({}, a.error);
        const MvJson& r = a.result;
        if (r.is_object() && r.contains("base64") && r["base64"].is_string() &&
            !r["base64"].get<std::string>().empty())
          return done(QString::fromStdString(r["base64"].get<std::string>()), {});
        QStringList keys;
        if (r.is_object())
          for (auto it = r.begin(); it != r.end(); ++it) keys << QString::fromStdString(it.key());
        done({}, QStringLiteral(
                     "Exception: screenshot RPC did not return a base64 field (got keys: %1)")
                     .arg(keys.join(QStringLiteral(", "))));
      });
}

void MirvanBroker::agentdSupportsExec(const QString& device, std::function<void(bool)> done) {
  callDaemon(device, QStringLiteral("ping"), MvJson::object(), [done](const MvAgentdAnswer& a) {
    done(a.ok && a.result.is_object() && a.result.contains("mutating") &&
         a.result["mutating"] == true);
  });
}

void MirvanBroker::listProcesses(const QString& device,
                                 std::function<void(std::optional<ProcSnapshot>, QString)> done) {
  MvJson params;
  params["limit"] = kMvProcessesAsked;
  params["sort"] = "cpu";
  callDaemon(device, QStringLiteral("list_processes"), params, [done](const MvAgentdAnswer& a) {
    if (!a.ok) return done(std::nullopt, a.error);
    try {
      // What was asked, even from a daemon (or a caller) that gives more.
      done(ProcSnapshot::fromJson(a.result, kMvProcessesAsked), {});
    } catch (const MvBadReport& e) {
      done(std::nullopt, QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
    }
  });
}

void MirvanBroker::gatherDiagnostics(
    const QString& device, std::function<void(std::optional<Diagnostics>, QString)> done) {
  callDaemon(device, QStringLiteral("gather_diagnostics"), MvJson::object(),
             [done](const MvAgentdAnswer& a) {
               if (!a.ok) return done(std::nullopt, a.error);
               try {
                 done(Diagnostics::fromJson(a.result), {});
               } catch (const MvBadReport& e) {
                 done(std::nullopt, QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
               }
             });
}

void MirvanBroker::terminateProcess(const QString& device, const ProcRow& row,
                                    std::function<void(QString)> done) {
  QPointer<MirvanBroker> self(this);
  host_->fetchKillGrant(
      device, row, [self, device, done](std::optional<MvJson> grant, const QString& error) {
        if (!grant) return done(error);
        if (!self) return done(QStringLiteral("broker closed"));
        // The grant goes to the daemon unchanged: it is the cloud's signed word.
        self->callDaemon(device, QStringLiteral("terminate_process"), *grant,
                         [done](const MvAgentdAnswer& a) { done(a.ok ? QString() : a.error); });
      });
}

void MirvanBroker::runRemediationCommand(
    const QString& device, const QString& command,
    std::function<void(std::optional<RemediationResult>, QString)> done) {
  if (!audit_) openAudit();
  auto base = [device, command] {
    MvJson j;
    j["device"] = s(device);
    j["method"] = "run_command";
    j["arg"] = s(command);
    j["source"] = "remediation";
    return j;
  };
  MvJson started = base();
  started["decision"] = "operator-run";
  audit(started);
  MvJson params;
  params["command"] = s(command);
  QPointer<MirvanBroker> self(this);
  callDaemon(device, QStringLiteral("run_command"), params,
             [self, base, done](const MvAgentdAnswer& a) {
               if (!a.ok) {
                 MvJson j = base();
                 j["ok"] = false;
                 j["error"] = s(a.error);
                 if (self) self->audit(j);
                 return done(std::nullopt, a.error);
               }
               RemediationResult r;
               const MvJson& res = a.result;
               if (res.is_object()) {
                 if (res.contains("exit_code") && res["exit_code"].is_number())
                   r.exitCode = mvTruncatedInteger(res["exit_code"]);
                 if (res.contains("stdout") && res["stdout"].is_string())
                   r.stdoutText = QString::fromStdString(res["stdout"].get<std::string>());
                 if (res.contains("stderr") && res["stderr"].is_string())
                   r.stderrText = QString::fromStdString(res["stderr"].get<std::string>());
               }
               MvJson j = base();
               j["exit_code"] = r.exitCode ? MvJson(*r.exitCode) : MvJson(nullptr);
               j["ok"] = r.exitCode && *r.exitCode == 0;
               if (self) self->audit(j);
               done(r, {});
             });
}

MirvanBroker* mvBrokerOf(WindowEngine* engine) {
  return engine ? engine->services().get<MirvanBroker>() : nullptr;
}

}  // namespace mirvan
