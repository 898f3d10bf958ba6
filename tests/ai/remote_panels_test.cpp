// The remote-control page's AI panels on the simulated peer, from the dock's
// buttons: the health card through the broker's tunnel to a stand-in daemon
// behind the relay, the automatic analysis and what holds it back, the report's
// context and card, the translation switch, the screen question, the client
// memory of the session, and answers that come after the window closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "ai_fakes.h"
#include "common/atoms.h"
#include "common/secure_store.h"
#include "desktop/ai/mirvan_remote_ai.h"
#include "desktop/ai/mirvan_report_card.h"
#include "desktop/ai/mirvan_triage_card.h"
#include "desktop/ai/mv_ai_broker_host.h"
#include "desktop/ai/mv_ai_screen_help.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "fake_agentd.h"
#include "fake_cloud_server.h"
#include "held_keychain.h"
#include "models/ai/ai_provider_store.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/broker.h"
#include "models/ai/client_memory.h"
#include "models/ai/device_tunnel.h"
#include "models/ai/option_ledger.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "qt_test_app.h"
#include "sim_controls.h"
#include "sim_window.h"

namespace mirvan::testing {
namespace {

namespace reports = agentd_reports;

constexpr const char* kPanelsPeer = "555000301";
const QByteArray kCompletions = "/openrouter.ai/api/v1/chat/completions";

// The window's broker host, whose tunnels go through the simulated relay, with
// the token the stand-in daemon expects.
class TokenHost : public MvBrokerHost {
 public:
  explicit TokenHost(std::shared_ptr<MvBrokerHost> inner) : inner_(std::move(inner)) {}
  QList<MvBrokerPeer> addressBook() override { return inner_->addressBook(); }
  QList<MvBrokerPeer> favourites() override { return inner_->favourites(); }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    return [] {};
  }
  QString auditPath() override { return audit; }
  QString agentdToken(const QString&) override { return QStringLiteral("t"); }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    inner_->tunnelPort(peer, std::move(done));
  }
  void connectionFailed(const QString& peer, int port) override {
    inner_->connectionFailed(peer, port);
  }
  void closeTunnels() override { inner_->closeTunnels(); }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, QStringLiteral("none"));
  }
  QString audit;

 private:
  std::shared_ptr<MvBrokerHost> inner_;
};

QByteArray completion(const QString& content) {
  const QJsonObject message{{"content", content}};
  const QJsonObject choice{{"message", message}};
  return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

class RemotePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureGuiApp();
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_STATE_HOME", config.path().toUtf8());
    window.emplace();
    WindowEngine* engine = window->engine();
    ASSERT_TRUE(provider.start());
    aiEnv = std::make_shared<FakeAiEnv>(aiOptions, &ledger);
    aiEnv->routeBase = provider.baseUrl();
    stores = MvAiStores::create(aiEnv);
    engine->services().put(stores);
    auto host = std::make_shared<TokenHost>(
        mvWindowBrokerHost(engine, nullptr, [](const QString& t) { return t; }, {}));
    host->audit = config.filePath("audit.jsonl");
    engine->services().put(std::make_shared<MirvanBroker>(stores, host));
    sim().scenario(kPanelsPeer, R"({"remembered":true,"hostname":"lab-mac","username":""})");
    sim().peerPort(kPanelsPeer, kPeerAgentdPort, daemon.addPeer(kPanelsPeer));
  }
  void TearDown() override {
    page.reset();
    if (MirvanBroker* broker = mvBrokerOf(window->engine())) broker->stop();
    window.reset();
  }

  void withKey() { aiEnv->secrets["mirvan-ai-key-openrouter"] = "k"; }

  // The page for the peer, as the window's registration builds it, once the
  // session is established.
  void openPage() {
    RemotePageEnv env;
    MirvanRemoteAi::Reach reach;
    reach.engine = window->engine();
    reach.accessToken = [this] { return token(); };
    reach.snack = [this](const QString& text) { snacks << text; };
    if (fakeScreen)
      reach.askScreen = [this](const QString& peer, const QString& question,
                               std::function<void(ScreenHelpState)> done) {
        asked << peer + u' ' + question;
        screenAnswers << done;
      };
    mvAttachRemoteAi(env, kPanelsPeer, reach, [this](MirvanRemoteAi* made) { ai = made; });
    page = std::make_unique<RemotePage>(kPanelsPeer, env);
    page->resize(1280, 800);
    page->show();
    ASSERT_NE(ai.data(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return ai && ai->sessionStart().has_value(); }, 15000));
  }
  void press(const QString& label) {
    MvDockButton* button = page->controlDock()->button(label);
    ASSERT_NE(button, nullptr) << label.toStdString();
    button->click();
  }
  // Presses "Health" and waits for the check's end.
  void health() {
    press("Health");
    ASSERT_TRUE(pumpUntil([&] { return ai->triageState()->kind != TriageKind::loading; }, 15000));
  }
  int daemonCalls(const QString& method) const {
    return int(daemon.calls().filter(QString(kPanelsPeer) + u' ' + method).size());
  }
  std::optional<ClientMemory> storedMemory() const {
    const QString text = aiOptions->local.value(QString(kClientMemoryKeyPrefix) + kPanelsPeer);
    return text.isEmpty() ? std::nullopt : mvParseClientMemory(text);
  }
  // Where a card stands in the canvas.
  QRect inCanvas(QWidget* card) const {
    QWidget* canvas = page->findChild<QWidget*>("remoteCanvas");
    return QRect(card->mapTo(canvas, QPoint(0, 0)), card->size());
  }

  QTemporaryDir config;
  std::optional<SimWindow> window;
  FakeCloudServer provider;
  std::shared_ptr<FakeOptions> aiOptions = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> aiEnv;
  std::shared_ptr<MvAiStores> stores;
  FakeAgentd daemon{"t"};
  std::unique_ptr<RemotePage> page;
  QPointer<MirvanRemoteAi> ai;
  QStringList snacks;
  std::function<QString()> token = [] { return QString(); };
  bool fakeScreen = false;
  QStringList asked;
  QList<std::function<void(ScreenHelpState)>> screenAnswers;
};

// The health card: the peer's findings through the tunnel, hidden and shown
// again without a new check, placed 12 from the left and 8 from the top.
TEST_F(RemotePanelsTest, HealthCardShowsThePeersFindingsAndKeepsThem) {
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(reports::diskAt(98)));
  openPage();
  health();
  ASSERT_EQ(ai->triageState()->kind, TriageKind::ready);
  EXPECT_TRUE(std::any_of(ai->findings().begin(), ai->findings().end(), [](const Finding& f) {
    return f.id == "disk_critical" && f.severity == Severity::high;
  }));
  ASSERT_NE(ai->triageCard(), nullptr);
  EXPECT_EQ(inCanvas(ai->triageCard()).topLeft(), QPoint(12, 8));
  EXPECT_EQ(daemonCalls("gather_diagnostics"), 1);

  press("Health");
  EXPECT_FALSE(ai->triageVisible());
  EXPECT_EQ(ai->triageCard(), nullptr);
  press("Health");
  EXPECT_TRUE(ai->triageVisible());
  EXPECT_EQ(ai->triageState()->kind, TriageKind::ready);
  EXPECT_NE(ai->triageCard(), nullptr);
  EXPECT_EQ(daemonCalls("gather_diagnostics"), 1);
}

// A daemon that fails, and one started without diagnostics: the card says which;
// the next press after a failure asks again.
TEST_F(RemotePanelsTest, HealthCardWhenTheHostCannotAnswer) {
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::error("boom"));
  openPage();
  health();
  EXPECT_EQ(ai->triageState()->kind, TriageKind::unavailable);
  EXPECT_EQ(ai->triageState()->message, "Diagnostics unavailable on this host");

  daemon.script(kPanelsPeer, "gather_diagnostics",
                FakeAgentdReply::result(reports::disabledStub()));
  press("Health");  // hides
  health();
  EXPECT_EQ(daemonCalls("gather_diagnostics"), 2);
  EXPECT_EQ(ai->triageState()->message, "AI diagnostics disabled on this host");
  EXPECT_TRUE(ai->findings().isEmpty());
  EXPECT_NE(ai->triageCard(), nullptr);
}

// The automatic analysis follows a check only for a high or medium finding, with
// the switch on and a key for the active provider.
TEST_F(RemotePanelsTest, AutomaticAnalysisOnlyWhenItQualifies) {
  struct Case {
    const char* name;
    QByteArray report;
    bool key;
    QString autoSwitch;  // the stored option
    bool analysed;
  };
  const QList<Case> cases = {
      {"high finding", reports::diskAt(98), true, "", true},
      {"low findings only", reports::manyUpdates(), true, "", false},
      {"no key", reports::diskAt(98), false, "", false},
      {"switch off", reports::diskAt(98), true, "N", false},
  };
  provider.setRoute("POST", kCompletions,
                    FakeRoute{200, completion(R"({"summary":"The disk is full.","issues":[]})")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aiEnv->secrets.clear();
    if (c.key) withKey();
    aiOptions->local[kAiAutoTriageKey] = c.autoSwitch;
    daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(c.report));
    const int before = int(provider.requests().size());
    openPage();
    health();
    ASSERT_EQ(ai->triageState()->kind, TriageKind::ready);
    if (c.analysed) {
      ASSERT_TRUE(
          pumpUntil([&] { return ai->aiState() && ai->aiState()->kind != AiKind::loading; }));
      EXPECT_EQ(ai->aiState()->kind, AiKind::ready);
      EXPECT_EQ(ai->aiState()->result->summary, "The disk is full.");
    } else {
      EXPECT_FALSE(ai->aiState().has_value());
    }
    EXPECT_EQ(int(provider.requests().size()) - before, c.analysed ? 1 : 0);
    page.reset();
  }
}

// The report: its context from the session (memory line before the analysis,
// findings, chat newest first without empty messages, the author's ID when it has
// no name), the card at the top right, the summary kept in the client memory, and
// the webhook action only once a webhook is set.
TEST_F(RemotePanelsTest, ReportContextAndCard) {
  withKey();
  aiOptions->local[QString(kClientMemoryKeyPrefix) + kPanelsPeer] = QString::fromUtf8(
      mvClientMemoryLocalJson({kPanelsPeer, 1000, 2, "Replaced the printer driver.", {}}));
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(reports::diskAt(98)));
  provider.queueRoute("POST", kCompletions,
                      FakeRoute{200, completion(R"({"summary":"Disk full.","issues":[]})")});
  provider.setRoute("POST", kCompletions, FakeRoute{200, completion(" # Session report \n")});
  openPage();
  // The memory read before this session was counted.
  ASSERT_TRUE(ai->clientMemory().has_value());
  EXPECT_EQ(ai->clientMemory()->sessions, 2);
  ASSERT_TRUE(pumpUntil([&] { return storedMemory() && storedMemory()->sessions == 3; }));
  health();
  ASSERT_TRUE(pumpUntil([&] { return ai->aiState() && ai->aiState()->kind == AiKind::ready; }));

  ChatModel* chat = mvChatModelOf(*page->ffi());
  ASSERT_NE(chat, nullptr);
  const QDateTime at = QDateTime::currentDateTime();
  chat->insertLocal({"Is the printer on?", {"me", "Tech"}, at});
  chat->insertLocal({"", {"me", "Tech"}, at});
  chat->insertLocal({"Yes", {"555000301", ""}, at});
  aiEnv->clock.advance(65'000);

  press("Report");
  ASSERT_TRUE(ai->reportContext().has_value());
  const SessionReportContext& c = *ai->reportContext();
  EXPECT_EQ(c.host, "lab-mac");
  EXPECT_FALSE(c.platform.isEmpty());
  EXPECT_EQ(c.durationSeconds, 65);
  EXPECT_EQ(c.startedUnix, ai->sessionStart()->toSecsSinceEpoch());
  EXPECT_EQ(c.triageSummary,
            "Prior support history for this machine: 2 past session(s). Last summary: Replaced "
            "the printer driver.\nDisk full.");
  ASSERT_EQ(c.findings.size(), ai->findings().size());
  EXPECT_EQ(c.findings.filter(QRegularExpression("^high: Disk almost full — .+")).size(), 1)
      << c.findings.join(" | ").toStdString();
  EXPECT_EQ(c.chatLines, QStringList({"555000301: Yes", "Tech: Is the printer on?"}));
  EXPECT_EQ(ai->reportState()->kind, ReportKind::loading);

  ASSERT_TRUE(pumpUntil([&] { return ai->reportState()->kind != ReportKind::loading; }));
  EXPECT_EQ(ai->reportState()->kind, ReportKind::ready);
  EXPECT_EQ(ai->reportState()->markdown, "# Session report");
  ASSERT_TRUE(pumpUntil([&] { return storedMemory()->lastSummary == "# Session report"; }));
  MirvanReportCard* card = ai->reportCard();
  ASSERT_NE(card, nullptr);
  QWidget* canvas = page->findChild<QWidget*>("remoteCanvas");
  const QRect at8 = inCanvas(card);
  EXPECT_EQ(at8.top(), 8);
  EXPECT_EQ(canvas->width() - at8.right() - 1, 12);
  EXPECT_EQ(card->findChild<QWidget*>("reportWebhook"), nullptr);

  aiOptions->local[kReportWebhookUrlKey] = "https://tickets.example/hook";
  press("Report");
  ASSERT_TRUE(pumpUntil([&] { return ai->reportState()->kind == ReportKind::ready; }));
  ASSERT_NE(ai->reportCard(), nullptr);
  EXPECT_NE(ai->reportCard()->findChild<QWidget*>("reportWebhook"), nullptr);
}

// A hostile peer's daemon sends figures no machine has: the card and the triage
// prompt show them held within their range.
TEST_F(RemotePanelsTest, HostileFiguresAreHeldBeforeTheCardAndThePrompt) {
  withKey();
  provider.setRoute("POST", kCompletions,
                    FakeRoute{200, completion(R"({"summary":"Full.","issues":[]})")});
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(R"({
    "uptime_seconds": -1e300,
    "memory": {"total_mb": 8192, "available_mb": -1e300, "percent_used": 1e300},
    "disks": [{"mount": "/", "percent_used": 1e300}],
    "pending_updates": {"os_count": -7},
    "network": {"online": true, "gateway_reachable": true}})"));
  openPage();
  health();
  ASSERT_EQ(ai->triageState()->kind, TriageKind::ready);
  QStringList shown;
  for (auto* t : ai->triageCard()->findChildren<kit::MvText*>()) shown << t->text();
  EXPECT_TRUE(shown.contains("/ 100% used")) << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.contains("0 MB free of 8192 MB")) << shown.join(" | ").toStdString();

  ASSERT_TRUE(pumpUntil([&] { return ai->aiState() && ai->aiState()->kind == AiKind::ready; }));
  ASSERT_EQ(provider.requests().size(), 1);
  const QString prompt = QString::fromUtf8(provider.requests()[0].body);
  EXPECT_TRUE(prompt.contains("uptime_seconds: 0")) << prompt.toStdString();
  EXPECT_TRUE(prompt.contains("memory: 0MB free of 8192MB (100.0% used)")) << prompt.toStdString();
  EXPECT_TRUE(prompt.contains("disks: / 100%")) << prompt.toStdString();
  EXPECT_TRUE(prompt.contains("pending_updates: 0")) << prompt.toStdString();
  EXPECT_TRUE(prompt.contains("(/ 100% used)")) << prompt.toStdString();
}

// A report and an analysis asked before the keychain answered wait for it: the key
// is there, only not read yet.
TEST_F(RemotePanelsTest, ReportAndAnalysisAskedEarlyWaitForTheKeychain) {
  auto items = std::make_shared<HeldKeychain::Items>();
  items->values[mvAiKeySecretName("openrouter")] = "k";
  MvSecureStore keychain(std::make_unique<HeldKeychain>(items), LegacySecretCopies{});
  keychain.migrateAll();
  aiEnv->keychain = &keychain;
  aiOptions->local[kAiAutoTriageKey] = "N";
  provider.queueRoute("POST", kCompletions,
                      FakeRoute{200, completion(R"({"summary":"Disk full.","issues":[]})")});
  provider.queueRoute("POST", kCompletions, FakeRoute{200, completion("# Report")});
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(reports::diskAt(98)));
  openPage();
  health();
  QWidget* runAi = ai->triageCard()->findChild<QWidget*>("triageRunAi");
  ASSERT_NE(runAi, nullptr);
  QTest::mouseClick(runAi, Qt::LeftButton);
  press("Report");
  EXPECT_EQ(ai->aiState()->kind, AiKind::loading);
  EXPECT_EQ(ai->reportState()->kind, ReportKind::loading);

  items->release();
  ASSERT_TRUE(pumpUntil([&] {
    return ai->aiState()->kind != AiKind::loading && ai->reportState()->kind != ReportKind::loading;
  }));
  EXPECT_EQ(ai->aiState()->kind, AiKind::ready) << ai->aiState()->message.toStdString();
  EXPECT_EQ(ai->reportState()->kind, ReportKind::ready) << ai->reportState()->message.toStdString();
  EXPECT_EQ(provider.requests().size(), 2);
  page.reset();
  aiEnv->keychain = nullptr;
}

// "Save to Mirvan" while the core cannot tell the account's token: not signed in,
// said in the card, and nothing sent.
TEST_F(RemotePanelsTest, SaveWhenTheTokenCannotBeReadSaysSignIn) {
  withKey();
  token = []() -> QString { throw std::runtime_error("the core is not initialised"); };
  provider.setRoute("POST", kCompletions, FakeRoute{200, completion("# Report")});
  openPage();
  press("Report");
  ASSERT_TRUE(pumpUntil([&] { return ai->reportState()->kind == ReportKind::ready; }));
  QWidget* save = ai->reportCard()->findChild<QWidget*>("reportSave");
  ASSERT_NE(save, nullptr);
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(ai->reportCard()->statusText(), "Sign in on this machine to save reports");
  for (const RecordedRequest& r : provider.requests())
    EXPECT_FALSE(r.path.contains("/api/reports/")) << r.path.toStdString();
}

// Without a key the report card shows the gate, and closing it keeps the state.
TEST_F(RemotePanelsTest, ReportWithoutAKeyIsGated) {
  openPage();
  press("Report");
  EXPECT_EQ(ai->reportState()->kind, ReportKind::gated);
  EXPECT_EQ(ai->reportState()->message, "Add an API key in AI settings");
  EXPECT_TRUE(ai->reportContext()->triageSummary.isEmpty());
  ASSERT_NE(ai->reportCard(), nullptr);
  EXPECT_TRUE(provider.requests().isEmpty());
}

// The translate button flips the switch and tells which way, for two seconds;
// the button itself reads pressed for as long as translation is on, also when
// it was switched in another window.
TEST_F(RemotePanelsTest, TranslateTogglesTheSwitchAndReadsPressedWhileOn) {
  aiOptions->local[kLiveTranslateTargetKey] = "Spanish";
  openPage();
  MvDockButton* translate = page->controlDock()->button("Translate");
  ASSERT_NE(translate, nullptr);
  // What the user sees: the pressed face behind the icon, and what the button
  // says of itself.
  auto look = [&] {
    const QImage face = translate->grab().toImage();
    const bool filled = face.pixel(face.width() / 2, 2) == 0xFFDDD8CE;
    return QString(filled ? "filled" : "flat") +
           (translate->check() == MvDockCheck::pressed ? ", pressed" : ", not pressed");
  };
  const QString pressed = "filled, pressed", plain = "flat, not pressed";
  EXPECT_EQ(look(), plain);
  QTest::mouseClick(translate, Qt::LeftButton);
  EXPECT_EQ(aiOptions->local.value(kLiveTranslateKey), "Y");
  EXPECT_EQ(look(), pressed);
  ASSERT_TRUE(pumpUntil([&] { return !ledger.pending(kLiveTranslateKey); }));
  EXPECT_EQ(look(), pressed);
  QTest::mouseClick(translate, Qt::LeftButton);
  EXPECT_FALSE(aiOptions->local.contains(kLiveTranslateKey));
  EXPECT_EQ(look(), plain);
  EXPECT_EQ(snacks, QStringList({"Translate chat ON — target: Spanish", "Translate chat OFF"}));
  ASSERT_TRUE(pumpUntil([&] { return !ledger.pending(kLiveTranslateKey); }));

  // Another window switches it on; this one shows it once it is in front again.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  aiOptions->local[kLiveTranslateKey] = "Y";
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  EXPECT_EQ(look(), pressed);
  page.reset();

  // A window opened while it is on starts pressed.
  openPage();
  translate = page->controlDock()->button("Translate");
  EXPECT_EQ(look(), pressed);
}

// The screen question without a key answers with the gate text and asks nothing.
TEST_F(RemotePanelsTest, ScreenQuestionWithoutAKey) {
  openPage();
  press("Ask AI");
  auto* panel = page->findChild<MirvanAskScreenPanel*>();
  ASSERT_NE(panel, nullptr);
  panel->field()->setText("what is shown?");
  panel->submit();
  ASSERT_TRUE(pumpUntil([&] { return !panel->busy(); }));
  EXPECT_EQ(panel->error(), "Add an API key in AI settings");
  EXPECT_TRUE(provider.requests().isEmpty());
  EXPECT_EQ(daemonCalls("screenshot"), 0);
}

// Answers of the health check, the analysis, the report and the screen question
// that arrive after the window closed change nothing and reach nothing.
TEST_F(RemotePanelsTest, LateAnswersAfterTheWindowClosedAreDropped) {
  withKey();
  fakeScreen = true;
  daemon.script(kPanelsPeer, "gather_diagnostics", FakeAgentdReply::result(reports::diskAt(98)));
  openPage();
  daemon.setHolding(true);
  press("Health");
  ASSERT_TRUE(pumpUntil([&] { return daemon.held() == 1; }));
  press("Ask AI");
  auto* panel = page->findChild<MirvanAskScreenPanel*>();
  ASSERT_NE(panel, nullptr);
  panel->field()->setText("what is shown?");
  panel->submit();
  ASSERT_EQ(asked, QStringList({QString(kPanelsPeer) + " what is shown?"}));

  // The provider answers the report only once the window is gone.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto reached = std::make_shared<std::atomic<bool>>(false);
  provider.setHandler([released, reached](const RecordedRequest&) -> std::optional<FakeRoute> {
    *reached = true;
    released.wait();
    return FakeRoute{200, completion("Late report")};
  });
  press("Report");
  ASSERT_TRUE(pumpUntil([&] { return reached->load(); }));

  page.reset();
  EXPECT_TRUE(ai.isNull());
  release->set_value();
  daemon.releaseAll();
  screenAnswers[0](ScreenHelpState::ready("late"));
  ASSERT_TRUE(pumpUntil([&] { return stores->usage().snapshot().contains("report"); }));
  ASSERT_TRUE(pumpUntil([&] { return daemon.inFlight() == 0; }));
  // The report's summary never reached the client memory.
  EXPECT_TRUE(storedMemory()->lastSummary.isEmpty());
}

}  // namespace
}  // namespace mirvan::testing
