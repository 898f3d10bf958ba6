// The fleet-health page and the session health card as widgets, driven by hand:
// the page's idle list, one scan at a time, summary chips, row subtitles and their
// colours, Connect, a scan outliving the page; the card's bodies and AI states and
// which action each link calls.
#include <QtTest>

#include "common/atoms.h"
#include "desktop/ai/mirvan_fleet_health.h"
#include "desktop/ai/mirvan_triage_card.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::kit;

namespace {

using GatherDone = std::function<void(std::optional<Diagnostics>, QString)>;

// Diagnostics answers the test gives by hand.
struct Page {
  QList<MvBrokerPeer> peers;
  int loads = 0;
  QList<QPair<QString, GatherDone>> asked;
  QStringList connected;
  std::unique_ptr<MirvanFleetHealth> page;

  void open() {
    MvFleetHealthDeps deps;
    deps.loadPeers = [this] {
      ++loads;
      return peers;
    };
    deps.gather = [this](const QString& id, GatherDone done) { asked.append({id, done}); };
    deps.connect = [this](const QString& id) { connected << id; };
    page = std::make_unique<MirvanFleetHealth>(deps);
    page->resize(760, 600);
  }
  void answer(const QString& id, std::optional<Diagnostics> d) {
    const QString error = d ? QString() : QStringLiteral("unreachable");
    for (auto& [peer, done] : asked)
      if (peer == id) return done(std::move(d), error);
  }
  QStringList texts(const char* name) const {
    QStringList out;
    for (auto* t : page->findChildren<MvText*>(name)) out << t->text();
    return out;
  }
  QList<MvBtn*> connects() const { return page->findChildren<MvBtn*>("fleetConnect"); }
  bool has(const char* name) const { return page->findChild<QWidget*>(name) != nullptr; }
};

Diagnostics online() {
  Diagnostics d;
  d.online = d.gatewayReachable = true;
  return d;
}

Finding finding(const char* id, Severity s, const char* title) { return {id, s, title, {}, {}}; }

}  // namespace

class FleetPageTest : public QObject {
  Q_OBJECT

 private slots:
  void idleListAndEmptyCard() {
    Page p;
    p.open();
    QVERIFY(p.has("fleetEmpty"));
    QVERIFY(!p.has("fleetPeers"));

    Page q;
    q.peers = {{"111222333", "Desk", "", "", true},
               {"222333444", "", "mac-mini", "", false},
               {"333444555", "", "", "", false}};
    q.open();
    QVERIFY(q.has("fleetPeers"));
    // IDs are shown grouped, as everywhere else; Connect gets the ID itself.
    QCOMPARE(q.texts("fleetRowLabel"), (QStringList{"Desk", "mac-mini", "333 444 555"}));
    QCOMPARE(q.texts("fleetRowSubtitle"),
             (QStringList{"111 222 333", "222 333 444", "333 444 555"}));
    QCOMPARE(q.connects().size(), 1);
    QTest::mouseClick(q.connects().first(), Qt::LeftButton);
    QCOMPARE(q.connected, QStringList{"111222333"});
  }

  void oneScanAtATimeAndItsResults() {
    Page p;
    p.peers = {{"A", "", "", "", false},
               {"B", "", "", "", true},
               {"C", "", "", "", true},
               {"D", "", "", "", true}};
    p.open();
    QTest::mouseClick(p.page->scanButton(), Qt::LeftButton);
    QVERIFY(p.page->scanning());
    QVERIFY(p.has("fleetEmpty") == false);
    QTest::mouseClick(p.page->scanButton(), Qt::LeftButton);
    p.page->runScan();
    QCOMPARE(p.loads, 2);  // on creation and once for the one scan
    QCOMPARE(p.asked.size(), 3);

    Diagnostics b = online();
    b.disks = {{"/", 99}};
    Diagnostics c = online();
    c.pendingUpdates = 12;
    c.uptimeSeconds = 40 * 86400;
    Diagnostics d;
    d.disabled = true;
    p.answer("C", c);
    p.answer("D", d);
    p.answer("B", b);
    QVERIFY(!p.page->scanning());
    QCOMPARE(p.page->summaryTexts(), (QStringList{"1 critical", "1 healthy", "2 offline"}));
    QCOMPARE(p.texts("fleetRowLabel"), (QStringList{"B", "D", "C", "A"}));
    QCOMPARE(p.texts("fleetRowSubtitle"),
             (QStringList{"Disk almost full", "AI diagnostics disabled on host", "Long uptime",
                          "Offline"}));
    const auto subtitles = p.page->findChildren<MvText*>("fleetRowSubtitle");
    QCOMPARE(subtitles[0]->style().color, QColor(0xDC2626));
    QCOMPARE(subtitles[2]->style().color, QColor(0x6B6862));
    QCOMPARE(p.connects().size(), 3);  // not for the offline one
    QTest::mouseClick(p.connects()[1], Qt::LeftButton);
    QCOMPARE(p.connected, QStringList{"D"});
  }

  void subtitleRules() {
    const FleetDeviceHealth mixed{"1",
                                  "x",
                                  FleetStatus::attention,
                                  {finding("many_updates", Severity::low, "Many pending updates"),
                                   finding("disk_low", Severity::medium, "Low disk space"),
                                   finding("service_down", Severity::medium, "Service stopped")},
                                  {}};
    QCOMPARE(MirvanFleetHealth::subtitle(mixed), "Low disk space");
    QCOMPARE(MirvanFleetHealth::subtitleColor(mixed), QColor(0x6B6862));
    const FleetDeviceHealth clean{"2", "y", FleetStatus::healthy, {}, {}};
    QCOMPARE(MirvanFleetHealth::subtitle(clean), "Healthy");
    const FleetDeviceHealth unknown{"3", "z", FleetStatus::unavailable, {}, {}};
    QCOMPARE(MirvanFleetHealth::subtitle(unknown), "Unavailable");
  }

  void anEmptyPeerListScansToTheEmptyCardAndALateScanIsDropped() {
    Page p;
    p.open();
    p.page->runScan();
    QVERIFY(!p.page->scanning());
    QVERIFY(p.page->results().has_value());
    QVERIFY(p.page->summaryTexts().isEmpty());
    QVERIFY(p.has("fleetEmpty"));

    // The user leaves the page while a scan runs and comes back to a new one: it
    // shows its idle list, whatever the old scan answers meanwhile.
    p.peers = {{"B", "", "", "", true}};
    p.page->runScan();
    QVERIFY(p.page->scanning());
    p.page.reset();
    p.open();
    Diagnostics full = online();
    full.disks = {{"/", 99}};
    p.answer("B", full);
    QVERIFY(!p.page->scanning());
    QVERIFY(!p.page->results().has_value());
    QVERIFY(p.page->summaryTexts().isEmpty());
    QCOMPARE(p.texts("fleetRowSubtitle"), QStringList{"B"});
    QCOMPARE(p.connects().size(), 1);
  }

  // ---------------------------------------------------------------- triage card

  void cardBodiesAndLinks() {
    int closes = 0, retries = 0, runs = 0, slotCalls = 0;
    auto card = [&](TriageState state, std::optional<AiTriageState> ai) {
      MirvanTriageCard::Inputs in{std::move(state),
                                  [&] { ++closes; },
                                  [&] { ++retries; },
                                  std::move(ai),
                                  [&] { ++runs; },
                                  [&](const Finding&) -> QWidget* {
                                    ++slotCalls;
                                    return nullptr;
                                  }};
      return std::make_unique<MirvanTriageCard>(in);
    };
    auto texts = [](QWidget* w, const char* name) {
      QStringList out;
      for (auto* t : w->findChildren<MvText*>(name)) out << t->text();
      return out;
    };
    auto click = [](QWidget* w, const char* name) {
      QWidget* target = w->findChild<QWidget*>(name);
      QVERIFY2(target, name);
      QTest::mouseClick(target, Qt::LeftButton);
    };

    auto unavailable = card(TriageState::unavailable("Diagnostics unavailable on this host"), {});
    QCOMPARE(texts(unavailable.get(), "triageMessage"),
             QStringList{"Diagnostics unavailable on this host"});
    QVERIFY(!unavailable->findChild<QWidget*>("triageRunAi"));
    click(unavailable.get(), "triageRetry");
    click(unavailable.get(), "cardClose");
    QCOMPARE(retries, 1);
    QCOMPARE(closes, 1);

    const QList<Finding> two{finding("disk_low", Severity::medium, "Low disk space"),
                             finding("many_updates", Severity::low, "Many pending updates")};
    auto none = card(TriageState::ready(two), std::nullopt);
    QCOMPARE(slotCalls, 2);
    QCOMPARE(none->findChildren<QWidget*>("triageFinding").size(), 2);
    click(none.get(), "triageRunAi");
    QCOMPARE(runs, 1);

    auto gated =
        card(TriageState::ready({}), AiTriageState::gated("Add an API key in AI settings"));
    QCOMPARE(texts(gated.get(), "triageGate"), QStringList{"Add an API key in AI settings"});

    auto failed =
        card(TriageState::ready(two), AiTriageState::error("AI provider error (HTTP 500)."));
    QCOMPARE(texts(failed.get(), "triageAiError"),
             QStringList{"AI unavailable — showing rule-based findings"});
    click(failed.get(), "triageAiRetry");
    QCOMPARE(runs, 2);

    AiTriageResult r{"Disk nearly full.",
                     {{"Free space",
                       "97% used",
                       {"Empty trash", "Clear caches", "Reboot"},
                       Severity::high,
                       0.875},
                      {"Updates", "", {}, Severity::low, 0.5}},
                     "Back up first."};
    auto ready = card(TriageState::ready(two), AiTriageState::ready(r));
    QCOMPARE(texts(ready.get(), "triageStep"),
             (QStringList{"1. Empty trash", "2. Clear caches", "3. Reboot"}));
    QCOMPARE(texts(ready.get(), "triageConfidence"),
             (QStringList{"confidence: 88%", "confidence: 50%"}));
    QCOMPARE(texts(ready.get(), "triageNotes"), QStringList{"Back up first."});
    QCOMPARE(MirvanTriageCard::confidenceLine(0.125), "confidence: 13%");
    QCOMPARE(ready->width(), 320);
  }
};

MV_QTEST_MAIN(FleetPageTest)
#include "fleet_page_test.moc"
