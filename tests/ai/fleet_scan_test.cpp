// The fleet scan through the window's broker to agent daemons of several machines,
// each reached as the App reaches a peer: a hidden tunnel session of the simulated
// core whose relay leads to that peer's fake daemon (or to the real daemon started
// with --no-diagnostics). Offline machines are never asked, the fleet page keeps no
// more than four requests in flight, results come in rank order with ties in list
// order, a machine whose tunnel never opens or whose daemon refuses the token ends
// unavailable, and a daemon that stalls after its head ends unavailable on the
// call's limit while the others finish.
#include "models/ai/fleet_scan.h"

#include <QApplication>
#include <QtTest>

#include "ai_fakes.h"
#include "common.h"
#include "desktop/ai/mirvan_fleet_health.h"
#include "fake_agentd.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/device_tunnel.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "real_agentd.h"
#include "shell/fleet_shell.h"
#include "sim_controls.h"
#include "sim_window.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAgentd;
using mirvan::testing::FakeAgentdReply;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::pumpUntil;
using mirvan::testing::RealAgentd;
using mirvan::testing::sim;
using mirvan::testing::SimWindow;
namespace reports = mirvan::testing::agentd_reports;

namespace {

// Peer IDs of the simulated core, by a short name.
QString peer(int n) { return QString::number(555000300 + n); }
const QString kWrongToken = peer(99);  // its daemon is asked with a token it refuses

// The window: its peers, and each peer's daemon through a tunnel of the window's core.
struct FleetHost : MvBrokerHost {
  QList<MvBrokerPeer> book;
  std::unique_ptr<MvDeviceTunnels> tunnels;
  QList<MvBrokerPeer> addressBook() override { return book; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    return [] {};
  }
  QString agentdToken(const QString& device) override {
    return device == kWrongToken ? "nope" : "fleet-token";
  }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    tunnels->ensure(peer, std::move(done));
  }
  void connectionFailed(const QString& peer, int port) override {
    tunnels->connectionFailed(peer, port);
  }
  void closeTunnels() override {
    if (tunnels) tunnels->closeAll();
  }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, "none");
  }
};

struct FleetScanFixture {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  SimWindow window;  // its engine holds the broker: it ends before the options
  WindowEngine* engine = window.engine();
  FakeAgentd daemons{"fleet-token"};
  std::shared_ptr<FleetHost> host = std::make_shared<FleetHost>();
  std::shared_ptr<MirvanBroker> broker;
  std::optional<QList<FleetDeviceHealth>> results;
  QMap<QString, QString> answered;  // device -> the daemon call's failure text

  FleetScanFixture() {
    host->tunnels = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(engine), env->clock);
    broker = std::make_shared<MirvanBroker>(MvAiStores::create(env), host);
    engine->services().put(broker);
  }
  ~FleetScanFixture() {
    broker->stop();  // closes the tunnels' sessions while the core is there
    host->tunnels.reset();
  }

  // A peer the core reaches, whose daemon listens on `port` of this machine.
  void reachable(const QString& id, int port, const QString& alias = {}) {
    sim().scenario(id.toUtf8(), R"({"remembered":true})");
    sim().peerPort(id.toUtf8(), kPeerAgentdPort, port);
    host->book << MvBrokerPeer{id, alias, "host-" + id, "macos", true};
  }
  // An online peer whose fake daemon answers gather_diagnostics with `report`.
  void online(const QString& id, const QByteArray& report, const QString& alias = {}) {
    reachable(id, daemons.addPeer(id), alias);
    daemons.script(id, "gather_diagnostics", FakeAgentdReply::result(report));
  }
  void offline(const QString& id) { host->book << MvBrokerPeer{id, {}, {}, "macos", false}; }

  void start() {
    scanFleet(
        broker->knownPeers(),
        [this](const QString& device, auto done) {
          broker->gatherDiagnostics(device, [this, device, done](auto report, QString e) {
            answered.insert(device, e);
            done(std::move(report), e);
          });
        },
        [this](QList<FleetDeviceHealth> r) { results = std::move(r); });
  }
  bool finished() {
    return pumpUntil([this] { return results.has_value(); });
  }
  // Lets the tunnel to `id` probe on the manual clock until the scan ends.
  bool probeUntilFinished(const QString& id) {
    for (int i = 0; i <= MvDeviceTunnels::kProbeForMs / MvDeviceTunnels::kProbeEveryMs; ++i) {
      if (!pumpUntil([&] { return !host->tunnels->probing(id); })) return false;
      if (results) return true;
      env->clock.advance(MvDeviceTunnels::kProbeEveryMs);
    }
    return finished();
  }

  static QStringList order(const QList<FleetDeviceHealth>& results) {
    QStringList out;
    for (const auto& r : results) out << r.peerId;
    return out;
  }
};

}  // namespace

class FleetScanTest : public QObject {
  Q_OBJECT

 private slots:
  void ranksWorstFirstAndNeverAsksOfflineMachines() {
    const QString A = peer(1), B = peer(2), C = peer(3), D = peer(4), E = peer(5), F = peer(6);
    RealAgentd disabled(MIRVAN_AGENTD_PATH);
    QVERIFY(disabled.start("fleet-token", {"--no-diagnostics"}));
    FleetScanFixture f;
    f.offline(A);
    f.online(B, reports::diskAt(99));
    f.online(C, reports::manyUpdates(), "Front desk");
    f.reachable(D, disabled.port());
    f.online(E, "{\"memory\": []}");  // unreadable
    // Listed online, but the core never reaches it: no tunnel opens.
    sim().scenario(F.toUtf8(), R"({"remembered":true,"outcome":"offline"})");
    f.host->book << MvBrokerPeer{F, {}, {}, "macos", true};
    f.start();
    QVERIFY(pumpUntil([&] { return f.answered.size() == 4; }));
    QVERIFY(f.probeUntilFinished(F));
    QCOMPARE(f.order(*f.results), (QStringList{B, D, E, F, C, A}));
    const auto& r = *f.results;
    QCOMPARE(r[0].status, FleetStatus::critical);
    QCOMPARE(r[0].findings.first().id, "disk_critical");
    QCOMPARE(r[0].label, "host-" + B);
    QCOMPARE(r[1],
             (FleetDeviceHealth{
                 D, "host-" + D, FleetStatus::unavailable, {}, "AI diagnostics disabled on host"}));
    QCOMPARE(r[2].error, "unreachable");
    QCOMPARE(r[3].error, "unreachable");
    QCOMPARE(f.answered.value(F), "Exception: " + MvDeviceTunnels::notEstablished(F));
    QCOMPARE(r[4].status, FleetStatus::healthy);
    QCOMPARE(r[4].label, "Front desk");
    QCOMPARE(r[4].findings.size(), 1);
    QCOMPARE(r[5], (FleetDeviceHealth{A, formatID(A), FleetStatus::offline, {}, {}}));
    QVERIFY(!f.daemons.calls().join(",").contains(A));
  }

  // The fleet page of the window scans its broker's peers.
  void thePageKeepsFourInFlightAndTiesInListOrder() {
    FleetScanFixture f;
    f.daemons.setHolding(true);
    QStringList ids;
    for (int i = 1; i <= 9; ++i) {
      ids << peer(10 + i);
      f.online(ids.last(), reports::healthy());
    }
    f.offline(peer(20));
    auto context = std::make_shared<QPointer<QWidget>>();
    MirvanFleetHealth page(mvFleetHealthDepsFor(f.engine, context));
    QCOMPARE(page.peers().size(), 10);
    page.runScan();
    QVERIFY(page.scanning());
    // Answers leave newest first, so the results arrive out of list order.
    for (int answered = 0; answered < 9; ++answered) {
      const int waiting = std::min(4, 9 - answered);
      QVERIFY(pumpUntil([&] { return f.daemons.held() == waiting; }));
      QCOMPARE(f.daemons.inFlight(), waiting);
      f.daemons.releaseOne(true);
    }
    QVERIFY(pumpUntil([&] { return page.results().has_value(); }));
    QCOMPARE(f.daemons.maxInFlight(), 4);
    QCOMPARE(f.daemons.calls().size(), 9);
    QCOMPARE(f.order(*page.results()), ids + QStringList{peer(20)});
    QCOMPARE(page.summaryTexts(), (QStringList{"9 healthy", "1 offline"}));
  }

  void aStalledOrRefusingDaemonEndsUnavailable() {
    const QString slow = peer(31), ok = peer(32);
    FleetScanFixture f;
    f.online(slow, reports::diskAt(99));
    f.daemons.script(slow, "gather_diagnostics",
                     FakeAgentdReply::result(reports::diskAt(99)).stalled());
    f.online(kWrongToken, reports::healthy());
    f.online(ok, reports::diskAt(95));
    f.start();
    QVERIFY(pumpUntil([&] { return f.answered.size() == 2; }));
    QVERIFY(!f.results);
    QCOMPARE(f.daemons.refused(), 1);
    QCOMPARE(f.answered.value(kWrongToken), "Exception: agentd HTTP 401");
    f.env->clock.advance(30'000);  // the limit of one daemon call
    QVERIFY(f.finished());
    QVERIFY2(f.answered.value(slow).startsWith("TimeoutException: "),
             qPrintable(f.answered.value(slow)));
    QCOMPARE(f.order(*f.results), (QStringList{ok, slow, kWrongToken}));
    QCOMPARE((*f.results)[0].status, FleetStatus::attention);
    QCOMPARE((*f.results)[1].error, "unreachable");
    QCOMPARE((*f.results)[2].error, "unreachable");
  }

  void noPeersEndAtOnce() {
    FleetScanFixture f;
    f.start();
    QVERIFY(f.results.has_value());
    QVERIFY(f.results->isEmpty());
  }

  void statusAndRankRules() {
    const Finding high{"offline", Severity::high, {}, {}, {}};
    const Finding medium{"disk_low", Severity::medium, {}, {}, {}};
    const Finding low{"many_updates", Severity::low, {}, {}, {}};
    QCOMPARE(statusFromFindings({}), FleetStatus::healthy);
    QCOMPARE(statusFromFindings({low, low}), FleetStatus::healthy);
    QCOMPARE(statusFromFindings({low, medium}), FleetStatus::attention);
    QCOMPARE(statusFromFindings({medium, high}), FleetStatus::critical);
    QList<int> ranks;
    for (FleetStatus s : {FleetStatus::critical, FleetStatus::attention, FleetStatus::unavailable,
                          FleetStatus::healthy, FleetStatus::offline})
      ranks << fleetRank(s);
    QCOMPARE(ranks, (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(fleetPeerLabel({"1", "", "", "", false}), "1");
    QCOMPARE(fleetPeerLabel({"123456789", "", "", "", false}), "123 456 789");
    QCOMPARE(fleetPeerLabel({"1", "", "mac", "", false}), "mac");
    QCOMPARE(fleetPeerLabel({"1", "Desk", "mac", "", false}), "Desk");
  }
};

MV_QTEST_MAIN(FleetScanTest)
#include "fleet_scan_test.moc"
