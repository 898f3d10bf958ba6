// The fleet scan through the broker to fake agent daemons of several machines, each
// behind its own loopback port as a tunnel would give: offline machines never
// asked, never more than four requests in flight, rank order with ties in list
// order, the disabled stub, refused tokens, and a daemon that stalls after its
// head ending unavailable on the call's body limit while the others finish.
#include <QtTest>

#include "ai_fakes.h"
#include "fake_agentd.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/fleet_scan.h"
#include "pump_until.h"

using namespace mirvan;
using mirvan::testing::FakeAgentd;
using mirvan::testing::FakeAgentdReply;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::pumpUntil;
namespace reports = mirvan::testing::agentd_reports;

namespace {

// The window: its peers, and a "tunnel" to each peer that is the fake daemon's port.
struct FleetHost : MvBrokerHost {
  FakeAgentd* daemons = nullptr;
  QList<MvBrokerPeer> book;
  QList<MvBrokerPeer> addressBook() override { return book; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    return [] {};
  }
  QString agentdToken(const QString& device) override {
    return device == "wrong-token" ? "nope" : "fleet-token";
  }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    if (const int port = daemons->port(peer)) return done(port, {});
    done(0, "tunnel to " + peer + " not established");
  }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, "none");
  }
};

struct Fixture {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  FakeAgentd daemons{"fleet-token"};
  std::shared_ptr<FleetHost> host = std::make_shared<FleetHost>();
  MirvanBroker broker{stores, host};
  std::optional<QList<FleetDeviceHealth>> results;
  QMap<QString, QString> answered;  // device -> the daemon call's failure text

  Fixture() { host->daemons = &daemons; }

  // An online peer whose daemon answers gather_diagnostics with `report`.
  void online(const QString& id, const QByteArray& report, const QString& alias = {}) {
    daemons.addPeer(id);
    daemons.script(id, "gather_diagnostics", FakeAgentdReply::result(report));
    host->book << MvBrokerPeer{id, alias, "host-" + id, "macos", true};
  }
  void offline(const QString& id) { host->book << MvBrokerPeer{id, {}, {}, "macos", false}; }

  void start() {
    scanFleet(
        broker.knownPeers(),
        [this](const QString& device, auto done) {
          broker.gatherDiagnostics(device, [this, device, done](auto report, QString e) {
            answered.insert(device, e);
            done(std::move(report), e);
          });
        },
        [this](QList<FleetDeviceHealth> r) { results = std::move(r); });
  }
  bool finished() {
    return pumpUntil([this] { return results.has_value(); }, 20000);
  }

  QStringList order() const {
    QStringList out;
    for (const auto& r : *results) out << r.peerId;
    return out;
  }
};

}  // namespace

class FleetScanTest : public QObject {
  Q_OBJECT

 private slots:
  void ranksWorstFirstAndNeverAsksOfflineMachines() {
    Fixture f;
    f.offline("A");
    f.online("B", reports::diskAt(99));
    f.online("C", reports::manyUpdates(), "Front desk");
    f.online("D", reports::disabledStub());
    f.online("E", "{\"memory\": []}");                         // unreadable
    f.host->book << MvBrokerPeer{"F", {}, {}, "macos", true};  // no tunnel
    f.start();
    QVERIFY(f.finished());
    QCOMPARE(f.order(), (QStringList{"B", "D", "E", "F", "C", "A"}));
    const auto& r = *f.results;
    QCOMPARE(r[0].status, FleetStatus::critical);
    QCOMPARE(r[0].findings.first().id, "disk_critical");
    QCOMPARE(r[0].label, "host-B");
    QCOMPARE(r[1],
             (FleetDeviceHealth{
                 "D", "host-D", FleetStatus::unavailable, {}, "AI diagnostics disabled on host"}));
    QCOMPARE(r[2].error, "unreachable");
    QCOMPARE(r[3].error, "unreachable");
    QCOMPARE(r[4].status, FleetStatus::healthy);
    QCOMPARE(r[4].label, "Front desk");
    QCOMPARE(r[4].findings.size(), 1);
    QCOMPARE(r[5], (FleetDeviceHealth{"A", "A", FleetStatus::offline, {}, {}}));
    QVERIFY(!f.daemons.calls().join(",").contains("A "));
  }

  void keepsFourInFlightAndTiesInListOrder() {
    Fixture f;
    f.daemons.setHolding(true);
    QStringList ids;
    for (int i = 1; i <= 9; ++i) {
      ids << QString("P%1").arg(i);
      f.online(ids.last(), reports::healthy());
    }
    f.offline("X");
    f.start();
    // Answers leave newest first, so the results arrive out of list order.
    for (int answered = 0; answered < 9; ++answered) {
      const int waiting = std::min(4, 9 - answered);
      QVERIFY(pumpUntil([&] { return f.daemons.held() == waiting; }));
      QCOMPARE(f.daemons.inFlight(), waiting);
      f.daemons.releaseOne(true);
    }
    QVERIFY(f.finished());
    QCOMPARE(f.daemons.maxInFlight(), 4);
    QCOMPARE(f.daemons.calls().size(), 9);
    QCOMPARE(f.order(), ids + QStringList{"X"});
  }

  void aStalledOrRefusingDaemonEndsUnavailable() {
    Fixture f;
    f.online("slow", reports::diskAt(99));
    f.daemons.script("slow", "gather_diagnostics",
                     FakeAgentdReply::result(reports::diskAt(99)).stalled());
    f.online("wrong-token", reports::healthy());
    f.online("ok", reports::diskAt(95));
    f.start();
    QVERIFY(pumpUntil([&] { return f.answered.size() == 2; }));
    QVERIFY(!f.results);
    QCOMPARE(f.daemons.refused(), 1);
    QCOMPARE(f.answered.value("wrong-token"), "Exception: agentd HTTP 401");
    f.env->clock.advance(30'000);  // the limit of one daemon call
    QVERIFY(f.finished());
    QVERIFY2(f.answered.value("slow").startsWith("TimeoutException: "),
             qPrintable(f.answered.value("slow")));
    QCOMPARE(f.order(), (QStringList{"ok", "slow", "wrong-token"}));
    QCOMPARE((*f.results)[0].status, FleetStatus::attention);
    QCOMPARE((*f.results)[1].error, "unreachable");
    QCOMPARE((*f.results)[2].error, "unreachable");
  }

  void noPeersEndAtOnce() {
    Fixture f;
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
    QCOMPARE(fleetPeerLabel({"1", "", "mac", "", false}), "mac");
    QCOMPARE(fleetPeerLabel({"1", "Desk", "mac", "", false}), "Desk");
  }
};

QTEST_GUILESS_MAIN(FleetScanTest)
#include "fleet_scan_test.moc"
