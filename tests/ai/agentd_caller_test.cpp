// The daemon caller's connections: kept for the next call while the daemon keeps
// them, a new one when it closed them (at once, idle, or before its answer), and a
// connection that fails before any answer reported as failed. Its limits on the
// manual clock and on the answer's size, whatever a hostile daemon announces, and
// a listener of another user that took the port first, which gets nothing.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "ai_fakes.h"
#include "models/ai/agentd_caller.h"
#include "other_user.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::OtherUser;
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

// Answers every request with the same bytes, each piece in a write of its own (one
// segment on loopback), and holds the connection open afterwards.
class RawDaemon : public QObject {
 public:
  explicit RawDaemon(QList<QByteArray> pieces) : pieces_(std::move(pieces)) {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection())
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          received += s->readAll();
          if (!received.contains("\r\n\r\n") || answered_) return;
          answered_ = true;
          for (const QByteArray& piece : pieces_) {
            s->write(piece);
            s->flush();
          }
        });
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QByteArray received;

 private:
  QList<QByteArray> pieces_;
  QTcpServer server_;
  bool answered_ = false;
};

struct CallerFixture {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  int failed = 0;
  MvHttpAgentdCaller caller;

  CallerFixture(int port, QString token)
      : caller(
            env, [port](const QString&, std::function<void(int, QString)> done) { done(port, {}); },
            [token](const QString&) { return token; },
            [this](const QString&, int) { ++failed; }) {}

  std::shared_ptr<std::optional<MvAgentdAnswer>> call(const QString& method,
                                                      const MvJson& params = MvJson::object()) {
    auto got = std::make_shared<std::optional<MvAgentdAnswer>>();
    caller.call("local", method, params, [got](const MvAgentdAnswer& a) { *got = a; });
    return got;
  }
};

// A daemon's whole answer with `body` under a 200 head.
QByteArray httpOk(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
         body;
}

// An answer with `rows` process rows (about 70 bytes each) in "processes".
QByteArray processAnswer(int rows) {
  QByteArray body = R"({"ok":true,"result":{"total":{"cpu":3,"proc_count":)" +
                    QByteArray::number(rows) + R"(},"processes":[)";
  for (int i = 0; i < rows; ++i)
    body += (i ? "," : "") + QByteArray(R"({"pid":)") + QByteArray::number(i) +
            R"(,"name":"worker","cpu":0.5,"mem_bytes":1048576,"start_time":1765000000})";
  return body + "]}}";
}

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

  // Another local user who binds the daemon's port first: the caller finds that the
  // listener is not its own user's and sends nothing, neither the token nor the call.
  void anotherUsersListenerGetsNothing() {
    if (!OtherUser::available()) QSKIP("playing another user needs root");
    const auto thief = OtherUser::listen();
    QVERIFY(thief->port() > 0);
    CallerFixture f(thief->port(), "install-token-0123");
    const auto got = f.call("run_command");
    QVERIFY(pumpUntil([&] { return got->has_value(); }));
    QVERIFY(!(*got)->ok);
    QCOMPARE((*got)->error, "agentd: " + mvPortInUseText(thief->port()));
    QCOMPARE(f.failed, 1);
    QVERIFY(pumpUntil([&] { return thief->report().contains("<closed>"); }));
    QCOMPARE(thief->report(), "<closed>\n");

    // With no token to send (a peer without the fleet key) the call goes out without one.
    RawDaemon daemon({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}"});
    CallerFixture bare(daemon.port(), QString());
    const auto refused = bare.call("ping");
    QVERIFY(pumpUntil([&] { return refused->has_value(); }));
    QCOMPARE((*refused)->error, "Exception: agentd HTTP 401");
    QVERIFY(daemon.received.startsWith("POST /rpc HTTP/1.1\r\n"));
    QVERIFY(!daemon.received.toLower().contains("authorization"));
  }

  // A peer's daemon that answers a process list with far more rows than asked for (the
  // 100,000 rows are 7 MB, well under the size limit): the answer holds at most the
  // rows asked, as the daemon reads "limit"; the lists of other methods are whole.
  void aListTakesAtMostTheRowsAsked_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<int>("kept");
    QTest::newRow("the monitor's 100 of 100,000")
        << 100'000 << "list_processes" << QByteArray(R"({"limit":100,"sort":"cpu"})") << 100;
    QTest::newRow("5 asked") << 100'000 << "list_processes" << QByteArray(R"({"limit":5})") << 5;
    QTest::newRow("0 asked is 1") << 1'000 << "list_processes" << QByteArray(R"({"limit":0})") << 1;
    QTest::newRow("no number asked is 100")
        << 1'000 << "list_processes" << QByteArray(R"({"limit":"3"})") << 100;
    QTest::newRow("fewer than asked, small answer")
        << 10 << "list_processes" << QByteArray(R"({"limit":100})") << 10;
    QTest::newRow("another method's list") << 100'000 << "list_dir" << QByteArray("{}") << 100'000;
  }

  void aListTakesAtMostTheRowsAsked() {
    QFETCH(int, sent);
    QFETCH(QString, method);
    QFETCH(QByteArray, params);
    QFETCH(int, kept);
    RawDaemon daemon({httpOk(processAnswer(sent))});
    CallerFixture f(daemon.port(), "t");
    const auto got = f.call(method, MvJson::parse(params.toStdString()));
    QVERIFY(pumpUntil([&] { return got->has_value(); }, 20000));
    QVERIFY2((*got)->ok, qPrintable((*got)->error));
    const MvJson& rows = (*got)->result["processes"];
    QCOMPARE(int(rows.size()), kept);
    QCOMPARE(rows.back()["pid"].get<int>(), kept - 1);
    QCOMPARE((*got)->result["total"]["proc_count"].get<int>(), sent);
  }

  // A large answer that is no JSON fails as a small one does.
  void aLargeAnswerThatIsNoJson() {
    RawDaemon daemon({httpOk(processAnswer(20'000).chopped(1))});
    CallerFixture f(daemon.port(), "t");
    const auto got = f.call("list_processes");
    QVERIFY(pumpUntil([&] { return got->has_value(); }, 20000));
    QCOMPARE((*got)->error, "FormatException: agentd answer is not a JSON object");
  }

  // What a daemon (or a peer behind a tunnel) answers, against the caller's limits:
  // 64 MiB, whether the size is announced for the whole body or for a chunk, and the
  // waits on the manual clock, the head's as long as the daemon's own limit for the
  // method and a margin.
  void answersBeyondTheLimits_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("waitMs");  // advanced once the pieces arrived; -1: not at all
    QTest::addColumn<QString>("error");  // empty: the call is still waiting

    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n";
    const QString tooLarge = "agentd answer larger than 64 MiB";
    // Head and the first body bytes in one segment, as the parser's own limit misses.
    QTest::newRow("1 GiB announced, head and body together")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" +
                             QByteArray(4096, 'x')}
        << "ping" << -1 << tooLarge;
    QTest::newRow("64 MiB and one byte announced")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n{"}
        << "ping" << -1 << tooLarge;
    QTest::newRow("a chunk of 1 GiB, no size announced")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "40000000\r\n" + QByteArray(4096, 'x')}
        << "ping" << -1 << tooLarge;

    const QString noHead = "TimeoutException: no answer from agentd within %1 s";
    QTest::newRow("no head within 30 s") << QList<QByteArray>{} << "ping" << 30'000
                                         << noHead.arg(30);
    QTest::newRow("a command 30 s on") << QList<QByteArray>{} << "run_command" << 30'000 << "";
    QTest::newRow("a command 5 min on") << QList<QByteArray>{} << "run_command" << 314'999 << "";
    QTest::newRow("a command 5 min 15 s on")
        << QList<QByteArray>{} << "run_command" << 315'000 << noHead.arg(315);
    QTest::newRow("a screenshot 5 min 15 s on")
        << QList<QByteArray>{} << "screenshot" << 315'000 << noHead.arg(315);
    QTest::newRow("the body 30 s after the head")
        << QList<QByteArray>{ok + "{\"ok\":true"} << "run_command" << 30'000
        << "TimeoutException: agentd body not complete within 30 s";
  }

  void answersBeyondTheLimits() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, method);
    QFETCH(int, waitMs);
    QFETCH(QString, error);
    RawDaemon daemon(pieces);
    CallerFixture f(daemon.port(), "t");
    const auto got = f.call(method);
    QVERIFY(pumpUntil([&] { return daemon.received.contains("\r\n\r\n{"); }));
    // Second by second, the caller reading what arrived in between.
    for (int ms = 0; ms < waitMs; ms += 1000) {
      QCoreApplication::processEvents();
      f.env->clock.advance(std::min(1000, waitMs - ms));
    }
    if (error.isEmpty()) {
      QCoreApplication::processEvents();
      QVERIFY(!got->has_value());
      return;
    }
    QVERIFY(pumpUntil([&] { return got->has_value(); }));
    QVERIFY(!(*got)->ok);
    QCOMPARE((*got)->error, error);
  }
};

MV_QTEST_MAIN(AgentdCallerTest)
#include "agentd_caller_test.moc"
