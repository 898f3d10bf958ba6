// Tunnels to peers' daemons over stand-in sessions whose forward listens on the
// chosen loopback port (or never does), on a manual clock: one opening however many
// calls wait for it, probes every 400 ms for 8 s, reopening after a failed
// connection, the idle close and closing everything. The simulated core's relay to a
// real daemon is tested with the broker.
#include <QTcpServer>
#include <QtTest>
#include <memory>

#include "models/ai/device_tunnel.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::pumpUntil;

namespace {

// Sessions whose forward starts a listener on the local port when the peer is
// reachable.
struct FakeSessions : MvTunnelSessions {
  struct Log {
    QStringList calls;
    QSet<QString> reachable;
    QString refuse;  // a peer whose session the core refuses
    std::map<QString, std::unique_ptr<QTcpServer>> listening;
  };
  std::shared_ptr<Log> log;
  explicit FakeSessions(std::shared_ptr<Log> l) : log(std::move(l)) {}

  void open(const QString& peer) override {
    log->calls << "open " + peer;
    if (peer == log->refuse) throw std::runtime_error("refused");
  }
  void forward(const QString& peer, int port) override {
    log->calls << QStringLiteral("forward %1").arg(peer);
    if (!log->reachable.contains(peer)) return;
    auto server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    log->listening[peer] = std::move(server);
  }
  void close(const QString& peer) override {
    log->calls << "close " + peer;
    log->listening.erase(peer);
  }
};

struct TunnelFixture {
  std::shared_ptr<FakeSessions::Log> log = std::make_shared<FakeSessions::Log>();
  kit::ManualTimerSource clock;
  MvDeviceTunnels tunnels{std::make_unique<FakeSessions>(log), clock};

  struct Answer {
    bool arrived = false;
    int port = 0;
    QString error;
  };
  std::shared_ptr<Answer> ensure(const QString& peer) {
    auto a = std::make_shared<Answer>();
    tunnels.ensure(peer, [a](int port, QString error) {
      a->arrived = true;
      a->port = port;
      a->error = error;
    });
    return a;
  }
};

}  // namespace

class TunnelTest : public QObject {
  Q_OBJECT

 private slots:
  void callsDuringTheOpeningShareIt() {
    TunnelFixture f;
    f.log->reachable << "111";
    auto first = f.ensure("111");
    auto second = f.ensure("111");
    QVERIFY(f.tunnels.opening("111"));
    QVERIFY(pumpUntil([&] { return first->arrived; }));
    QVERIFY(second->arrived);
    QVERIFY(first->port > 0);
    QCOMPARE(second->port, first->port);
    QCOMPARE(f.log->calls, (QStringList{"open 111", "forward 111"}));
    // A ready tunnel is used as it is.
    auto third = f.ensure("111");
    QVERIFY(third->arrived);
    QCOMPARE(third->port, first->port);
    QCOMPARE(f.tunnels.openings(), 1);
  }

  void unreachablePeerFailsAfterEightSecondsOfProbes() {
    TunnelFixture f;
    auto a = f.ensure("222");
    while (!a->arrived) {
      QVERIFY(pumpUntil([&] { return !f.tunnels.probing("222"); }));  // refused
      QVERIFY(f.tunnels.probes() <= 20);
      f.clock.advance(MvDeviceTunnels::kProbeEveryMs);
    }
    QCOMPARE(f.tunnels.probes(), 20);  // at 0, 400, …, 7600 ms; the next would start at 8 s
    QCOMPARE(a->port, 0);
    QCOMPARE(a->error,
             "tunnel to 222 not established (peer offline, no saved password, or "
             "agentd not running)");
    QCOMPARE(f.log->calls, (QStringList{"open 222", "forward 222", "close 222"}));
    QVERIFY(!f.tunnels.opening("222"));
    // The next call tries again.
    f.log->reachable << "222";
    auto again = f.ensure("222");
    QVERIFY(pumpUntil([&] { return again->arrived; }));
    QVERIFY(again->port > 0);
    QCOMPARE(f.tunnels.openings(), 2);
  }

  void aRefusedSessionFailsAtOnce() {
    TunnelFixture f;
    f.log->refuse = "333";
    auto a = f.ensure("333");
    QVERIFY(a->arrived);
    QVERIFY(a->error.startsWith("tunnel to 333 not established"));
    QCOMPARE(f.tunnels.probes(), 0);
    QCOMPARE(f.log->calls, (QStringList{"open 333", "close 333"}));
  }

  void aFailedConnectionReopensTheTunnel() {
    TunnelFixture f;
    f.log->reachable << "444";
    auto a = f.ensure("444");
    QVERIFY(pumpUntil([&] { return a->arrived; }));
    f.tunnels.connectionFailed("444", a->port + 1);  // not this tunnel's port
    QCOMPARE(f.tunnels.readyPort("444"), a->port);
    f.tunnels.connectionFailed("444", a->port);
    QCOMPARE(f.tunnels.readyPort("444"), 0);
    QCOMPARE(f.log->calls.last(), "close 444");
    auto b = f.ensure("444");
    QVERIFY(pumpUntil([&] { return b->arrived; }));
    QVERIFY(b->error.isEmpty());
    QCOMPARE(f.tunnels.openings(), 2);
  }

  void idleTunnelsCloseAfterFiveMinutes() {
    TunnelFixture f;
    f.log->reachable << "555";
    auto a = f.ensure("555");
    QVERIFY(pumpUntil([&] { return a->arrived; }));
    f.clock.advance(MvDeviceTunnels::kIdleMs - 1000);
    f.ensure("555");  // a use starts the five minutes again
    f.clock.advance(MvDeviceTunnels::kIdleMs - 1000);
    QCOMPARE(f.tunnels.readyPort("555"), a->port);
    f.clock.advance(1000);
    QCOMPARE(f.tunnels.readyPort("555"), 0);
    QCOMPARE(f.log->calls.last(), "close 555");
  }

  void closingAllFailsWaitersAndClosesSessions() {
    TunnelFixture f;
    f.log->reachable << "666";
    auto ready = f.ensure("666");
    QVERIFY(pumpUntil([&] { return ready->arrived; }));
    auto waiting = f.ensure("777");  // never reachable
    f.tunnels.closeAll();
    QVERIFY(waiting->arrived);
    QVERIFY(waiting->error.startsWith("tunnel to 777 not established"));
    QVERIFY(f.log->calls.contains("close 666"));
    QVERIFY(f.log->calls.contains("close 777"));
    QCOMPARE(f.tunnels.readyPort("666"), 0);
    // A probe that was under way reports nothing afterwards.
    QCOMPARE(f.clock.activeCount(), 0);
  }
};

MV_QTEST_MAIN(TunnelTest)
#include "tunnel_test.moc"
