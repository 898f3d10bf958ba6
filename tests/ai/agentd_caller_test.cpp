// The daemon caller's connections: kept for the next call while the daemon keeps
// them, a new one when it closed them (at once, idle, or before its answer), and a
// connection that fails before any answer reported as failed.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "ai_fakes.h"
#include "models/ai/agentd_caller.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::pumpUntil;

namespace {

// How the daemon treats a connection once it read a request.
enum class Daemon {
  keepsOpen,     // answers, keeps it for the next request
  saysClose,     // answers with "Connection: close" and closes
  dropsIdle,     // answers as if keeping it, then closes it anyway
  cutsAnswer,    // closes without an answer
  answersOnce,   // answers the first request keeping it, then cuts every connection
};

class ScriptedDaemon : public QObject {
 public:
  explicit ScriptedDaemon(Daemon mode) : mode_(mode) {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections;
        connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  int connections = 0;
  int requests = 0;

 private:
  void read(QTcpSocket* s) {
    QByteArray& in = buffers_[s];
    in += s->readAll();
    for (;;) {
      const qsizetype end = in.indexOf("\r\n\r\n");
      if (end < 0) return;
      const qsizetype at = in.toLower().indexOf("content-length: ");
      const qsizetype length = in.mid(at + 16, in.indexOf("\r\n", at) - at - 16).toLongLong();
      if (in.size() < end + 4 + length) return;
      in.remove(0, end + 4 + length);
      ++requests;
      const bool cut = mode_ == Daemon::cutsAnswer || (mode_ == Daemon::answersOnce && requests > 1);
      if (cut) return s->disconnectFromHost();
      const QByteArray body = R"({"ok":true,"result":{"pong":true}})";
      s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) +
               (mode_ == Daemon::saysClose ? "\r\nConnection: close" : "") + "\r\n\r\n" + body);
      if (mode_ == Daemon::saysClose || mode_ == Daemon::dropsIdle) s->disconnectFromHost();
    }
  }

  Daemon mode_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace

Q_DECLARE_METATYPE(Daemon)

class AgentdCallerTest : public QObject {
  Q_OBJECT

 private slots:
  void connectionsAcrossCalls_data() {
    QTest::addColumn<Daemon>("daemon");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("failedReports");
    QTest::newRow("kept alive") << Daemon::keepsOpen << 3 << 3 << 1 << 3 << 0;
    QTest::newRow("closed by the answer") << Daemon::saysClose << 3 << 3 << 3 << 3 << 0;
    QTest::newRow("closed while idle") << Daemon::dropsIdle << 3 << 3 << 3 << 3 << 0;
    QTest::newRow("cut before the answer") << Daemon::cutsAnswer << 2 << 0 << 2 << 2 << 2;
    // The second call finds the kept connection cut, tries once more on a new one,
    // which is cut as well: one failure, not a loop.
    QTest::newRow("kept one cut, then a new one cut")
        << Daemon::answersOnce << 2 << 1 << 2 << 3 << 1;
  }

  void connectionsAcrossCalls() {
    QFETCH(Daemon, daemon);
    QFETCH(int, calls);
    QFETCH(int, ok);
    QFETCH(int, connections);
    QFETCH(int, requests);
    QFETCH(int, failedReports);
    ScriptedDaemon fake(daemon);
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    int failed = 0;
    MvHttpAgentdCaller caller(
        env, [&](const QString&, std::function<void(int, QString)> done) { done(fake.port(), {}); },
        [](const QString&) { return QStringLiteral("t"); },
        [&](const QString& device, int port) {
          QCOMPARE(device, "local");
          QCOMPARE(port, int(fake.port()));
          ++failed;
        });
    int answered = 0, succeeded = 0;
    for (int i = 0; i < calls; ++i) {
      bool over = false;
      caller.call("local", "ping", MvJson::object(), [&](const MvAgentdAnswer& a) {
        over = true;
        ++answered;
        if (a.ok && a.result.value("pong", false)) ++succeeded;
      });
      QVERIFY(pumpUntil([&] { return over; }));
    }
    QCOMPARE(answered, calls);
    QCOMPARE(succeeded, ok);
    QCOMPARE(fake.connections, connections);
    QCOMPARE(fake.requests, requests);
    QCOMPARE(failed, failedReports);
  }
};

MV_QTEST_MAIN(AgentdCallerTest)
#include "agentd_caller_test.moc"
