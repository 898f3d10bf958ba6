#include "fake_agentd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace mirvan::testing {

namespace {

QByteArray report(double diskPercent, int pendingUpdates) {
  QJsonObject r{
      {"schema_version", 1},
      {"disabled", false},
      {"collected_at_unix", 1765000000},
      {"os", QJsonObject{{"platform", "macos"}, {"version", "15.1"}}},
      {"uptime_seconds", 3600},
      {"memory", QJsonObject{{"total_mb", 16384}, {"available_mb", 8000}, {"percent_used", 51.2}}},
      {"disks", QJsonArray{QJsonObject{{"mount", "/"}, {"percent_used", diskPercent}}}},
      {"top_processes", QJsonArray{}},
      {"recent_crashes", QJsonArray{}},
      {"pending_updates", QJsonObject{{"items", QJsonArray{}}, {"os_count", pendingUpdates}}},
      {"recently_installed", QJsonArray{}},
      {"network",
       QJsonObject{{"online", true}, {"gateway_reachable", true}, {"interfaces", QJsonArray{}}}},
      {"services_of_interest", QJsonArray{}},
      {"collection_errors", QJsonArray{}},
  };
  return QJsonDocument(r).toJson(QJsonDocument::Compact);
}

}  // namespace

namespace agentd_reports {
QByteArray healthy() { return report(40.0, 0); }
QByteArray diskAt(double percent) { return report(percent, 0); }
QByteArray manyUpdates() { return report(40.0, 12); }
QByteArray disabledStub() {
  return R"({"schema_version":1,"disabled":true,"collected_at_unix":0,"os":{},"uptime_seconds":0,)"
         R"("memory":{},"disks":[],"top_processes":[],"recent_crashes":[],)"
         R"("pending_updates":{"items":[],"os_count":null},"recently_installed":[],)"
         R"("network":{"gateway_reachable":false,"interfaces":[],"online":false},)"
         R"("services_of_interest":[],"collection_errors":[]})";
}
}  // namespace agentd_reports

FakeAgentdReply FakeAgentdReply::result(const QByteArray& json) {
  return {200, "{\"ok\":true,\"result\":" + json + "}", false, 0};
}

FakeAgentdReply FakeAgentdReply::error(const QString& message) {
  return {
      200,
      QJsonDocument(QJsonObject{{"ok", false}, {"error", message}}).toJson(QJsonDocument::Compact),
      false, 0};
}

struct FakeAgentd::Conn {
  QPointer<QTcpSocket> socket;
  QString peer;
  QByteArray in;
  FakeAgentdReply reply;
  bool counted = false;  // a whole request arrived and its answer has not left
};

FakeAgentd::FakeAgentd(QByteArray token, QObject* parent)
    : QObject(parent), token_(std::move(token)) {}

FakeAgentd::~FakeAgentd() {
  for (const auto& c : conns_)
    if (c->socket) c->socket->abort();
}

quint16 FakeAgentd::addPeer(const QString& peer) {
  auto* server = new QTcpServer(this);
  if (!server->listen(QHostAddress::LocalHost, 0)) return 0;
  servers_.insert(peer, server);
  connect(server, &QTcpServer::newConnection, this,
          [this, peer, server] { onConnection(peer, server); });
  return server->serverPort();
}

quint16 FakeAgentd::port(const QString& peer) const {
  QTcpServer* s = servers_.value(peer);
  return s ? s->serverPort() : 0;
}

void FakeAgentd::script(const QString& peer, const QString& method, const FakeAgentdReply& reply) {
  scripts_.insert(peer + u'\n' + method, reply);
}

FakeAgentdReply FakeAgentd::replyFor(const QString& peer, const QString& method) const {
  for (const QString& key : {peer + u'\n' + method, u'\n' + method})
    if (scripts_.contains(key)) return scripts_.value(key);
  if (method == QLatin1String("ping"))
    return FakeAgentdReply::result(QJsonDocument(QJsonObject{{"agent", "mirvan-agentd"},
                                                             {"mutating", mutating_},
                                                             {"ok", true},
                                                             {"version", "0.1.0"}})
                                       .toJson(QJsonDocument::Compact));
  return FakeAgentdReply::error(QStringLiteral("unknown method: ") + method);
}

void FakeAgentd::onConnection(const QString& peer, QTcpServer* server) {
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    auto conn = std::make_shared<Conn>();
    conn->socket = socket;
    conn->peer = peer;
    conns_ << conn;
    std::weak_ptr<Conn> weak = conn;
    connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
      if (auto c = weak.lock()) onReadable(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
      if (auto c = weak.lock()) {
        leave(*c);
        conns_.removeOne(c);
        held_.removeOne(c);
      }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void FakeAgentd::onReadable(const std::shared_ptr<Conn>& conn) {
  if (conn->counted) return;
  conn->in += conn->socket->readAll();
  const qsizetype headEnd = conn->in.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  QByteArray authorization;
  qsizetype length = 0;
  for (const QByteArray& line : conn->in.left(headEnd).split('\n').mid(1)) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") length = value.toLongLong();
    if (name == "authorization") authorization = value;
  }
  if (conn->in.size() < headEnd + 4 + length) return;
  const QJsonObject body = QJsonDocument::fromJson(conn->in.mid(headEnd + 4, length)).object();
  const QString method = body.value("method").toString();
  calls_ << conn->peer + u' ' + method;
  conn->counted = true;
  maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
  if (authorization != "Bearer " + token_) {
    ++refused_;
    conn->reply = {401, "{\"ok\":false,\"error\":\"unauthorized\"}", false, 0};
  } else {
    conn->reply = replyFor(conn->peer, method);
  }
  if (holding_) {
    held_ << conn;
  } else if (conn->reply.delayMs > 0) {
    QTimer::singleShot(conn->reply.delayMs, this, [this, conn] { answer(conn); });
  } else {
    answer(conn);
  }
}

void FakeAgentd::answer(const std::shared_ptr<Conn>& conn) {
  if (!conn->socket) return;
  const FakeAgentdReply& r = conn->reply;
  const QByteArray head =
      "HTTP/1.1 " + QByteArray::number(r.status) + (r.status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(r.body.size()) +
      "\r\nConnection: close\r\n\r\n";
  conn->socket->write(head);
  if (r.stallAfterHead) return;  // stays in flight until the client gives up
  conn->socket->write(r.body);
  leave(*conn);
  conn->socket->disconnectFromHost();
}

void FakeAgentd::leave(Conn& conn) {
  if (!conn.counted) return;
  conn.counted = false;
  --inFlight_;
}

bool FakeAgentd::releaseOne(bool newest) {
  if (held_.isEmpty()) return false;
  answer(newest ? held_.takeLast() : held_.takeFirst());
  return true;
}

void FakeAgentd::releaseAll() {
  while (releaseOne()) {
  }
}

}  // namespace mirvan::testing
