// The shell on real window engines over the simulated core, with the real Secret
// Service (runs under scripts/with-keyring) and a fake cloud on loopback.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QtTest>

#include "common/atoms.h"
#include "common/mv_text.h"
#include "common/secure_store.h"
#include "desktop/ai/mirvan_ai_providers_panel.h"
#include "desktop/ai/mv_mobile_ai_settings.h"
#include "desktop/pages/home_page.h"
#include "desktop/pages/mirvan_settings.h"
#include "desktop/widgets/voice_mic_button.h"
#include "fake_cloud_account.h"
#include "fake_cloud_server.h"
#include "generated/frb.h"
#include "models/ai/ai_stores.h"
#include "models/ai/session_report.h"
#include "models/engine_shell_core.h"
#include "models/mv_application.h"
#include "models/window_engine.h"
#include "models/user_model.h"
#include "shell/account_shell.h"
#include "shell/app.h"
#include "shell/main_window_shell.h"
#include "shell/window_pages.h"
#include "test_main.h"

using namespace mirvan;

namespace {

QString coreLib() { return qEnvironmentVariable("MIRVAN_CORE_LIB"); }

// The simulated core's own test control.
bool simSet(const char* key, const char* json) {
  void* lib = dlopen(coreLib().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) lib = dlopen(coreLib().toLocal8Bit().constData(), RTLD_NOW);
  auto set = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(lib, "mirvan_sim_set"));
  return set && set(key, json);
}

// Sets options through an engine of its own, as another window would; false
// when the core did not confirm every one.
[[nodiscard]] bool setOptions(const QMap<QString, QString>& core,
                              const QMap<QString, QString>& local) {
  WindowEngine engine(coreLib());
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  QObject owner;
  int pending = core.size() + local.size();
  for (auto it = core.cbegin(); it != core.cend(); ++it) {
    FRB::mainSetOption(it.key(), it.value()).then(&owner, [&] { --pending; });
  }
  for (auto it = local.cbegin(); it != local.cend(); ++it) {
    FRB::mainSetLocalOption(it.key(), it.value()).then(&owner, [&] { --pending; });
  }
  return QTest::qWaitFor([&] { return pending == 0; }, 10000);
}

// Whether a shared library whose file name starts with `name` is loaded.
bool loaded(const QString& name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1));
    if (QFileInfo(path).fileName().startsWith(name)) return true;
  }
  return false;
}

QString accessToken() {
  WindowEngine engine(coreLib());
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  return FRB::mainGetAccessToken();
}

QString localOption(const QString& key) {
  WindowEngine engine(coreLib());
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  return FRB::mainGetLocalOption(key);
}

}  // namespace

class EngineStartTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<MirvanApp> app_;
  QList<int> exits_;

  void start(const QStringList& args) {
    host_ = std::make_unique<WindowHost>();
    MirvanApp::Options o;
    o.makeCore = mvEngineShellCoreFactory({});
    o.window.preferencesPath = dir_.path() + "/prefs.ini";
    o.window.keychain = [] { return mvSystemKeychain("MirvanEngineTest"); };
    o.env = [this](const char*) { return dir_.path(); };
    o.exit = [this](int code) { exits_ << code; };
    app_ = std::make_unique<MirvanApp>(*host_, o);
    app_->main(args);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(!coreLib().isEmpty(), "MIRVAN_CORE_LIB names the simulated core");
    chmod(dir_.path().toLocal8Bit().constData(), 0700);
    // The simulated core keeps its option file here, not in the user's own config folder.
    qputenv("MIRVAN_SIM_CONFIG_DIR", (dir_.path() + "/core").toUtf8());
    registerMainWindowShellPage();
  }
  void cleanup() {
    app_.reset();
    host_.reset();
    exits_.clear();
  }

  void mainWindowUsesSiteUrlAndMigratesSecrets() {
    mirvan::testing::FakeCloudServer cloud;
    QVERIFY(cloud.start());
    QVERIFY(setOptions({{"api-server", cloud.baseUrl() + "/"}},
                       {{"mirvan-ai-key-openai", "sk-legacy"}}));
    start({});
    QTRY_VERIFY(app_->shell(0));
    ShellWindow* shell = app_->shell(0);
    QTRY_VERIFY(host_->window(0)->findChild<MvMainWindowShell*>());
    // The secret moved into the keychain and its plaintext copy went away.
    QTRY_COMPARE(shell->secureStore()->get("mirvan-ai-key-openai"), QString("sk-legacy"));
    QTRY_COMPARE(localOption("mirvan-ai-key-openai"), QString());
    // The cloud client follows the core's site URL, without its final "/".
    QTRY_COMPARE(shell->cloudlink()->baseAddress(), cloud.baseUrl());
    std::optional<CloudResponse> got;
    shell->cloudlink()->send(CloudRequest{"GET", "/api/ping"}, shell,
                             [&](const CloudResponse& r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QCOMPARE(got->status, 404);  // every status reaches the caller
    QCOMPARE(cloud.requests().first().path, QByteArray("/api/ping"));
    bool cleared = false;
    shell->secureStore()->set("mirvan-ai-key-openai", "", [&](bool, const QString&) {
      cleared = true;
    });
    QTRY_VERIFY(cleared);
    QVERIFY(setOptions({{"api-server", ""}}, {}));
  }

  // Closing the main window while signed in signs the account out with the cloud
  // first, the window already hidden; then it closes.
  void closingTheMainWindowSignsOut() {
    registerAccountModels();
    mirvan::testing::FakeCloudServer server;
    mirvan::testing::FakeCloudAccount account;
    account.addUser({"anna@example.test", "pw", "Anna Petrova", "anna", {}, {}});
    QVERIFY(server.start());
    account.serveOn(server);
    const QString token = account.issueToken("anna@example.test");
    QVERIFY(setOptions({{"api-server", server.baseUrl()}, {"access_token", token}}, {}));
    start({});
    QTRY_VERIFY(app_->shell(0));
    QTRY_VERIFY(mvGlobalUserModel(app_->shell(0)) && mvGlobalUserModel(app_->shell(0))->loggedIn());
    QCOMPARE(mvGlobalUserModel(app_->shell(0))->userName(), QString("Anna Petrova"));
    QSignalSpy closed(host_.get(), &WindowHost::windowClosed);
    account.setAnswerDelayMs(300);  // the sign-out's answer takes a moment
    host_->window(0)->close();
    QTRY_VERIFY(!host_->window(0)->isVisible());
    QVERIFY(closed.isEmpty());
    QTRY_COMPARE(closed.size(), 1);
    QVERIFY(!account.tokenValid(token));
    QCOMPARE(accessToken(), QString());
    QCOMPARE(localOption("user_info"), QString());
    QVERIFY(setOptions({{"api-server", ""}}, {}));
  }

  void connectOpensRemoteWindowOnItsOwnEngine() {
    start({"--connect", "123456789"});
    QTRY_COMPARE(host_->subWindowIds().size(), 1);
    const int id = host_->subWindowIds().first();
    QTRY_VERIFY(app_->shell(id));
    ShellWindow* sub = app_->shell(id);
    QVERIFY(mvEngineOf(sub->core()) != mvEngineOf(app_->shell(0)->core()));
    QTRY_VERIFY(sub->secureStore());
    {
      auto scope = sub->core().enter();
      QCOMPARE(ShellWindow::current(), sub);
    }
    {
      auto scope = app_->shell(0)->core().enter();
      QCOMPARE(ShellWindow::current(), app_->shell(0));
    }
  }

  // The sound and speech libraries come with the voice module when the voice
  // question first records or speaks: the main window and a remote window with
  // its microphone button start without them.
  void windowsStartWithoutTheSoundLibraries() {
    registerWindowPages();
    QVERIFY(setOptions({}, {{"mv_onboarding_seen", "Y"}}));
    start({"--connect", "123456789"});
    QTRY_VERIFY(host_->window(0)->findChild<MvMainWindowShell*>());
    QTRY_COMPARE(host_->subWindowIds().size(), 1);
    QWidget* remote = host_->window(host_->subWindowIds().first());
    QTRY_VERIFY_WITH_TIMEOUT(remote->findChild<VoiceMicButton*>(), 20000);
    for (const char* library : {"libQt6Multimedia.", "libQt6TextToSpeech.", "libpulse.",
                                "libmirvan_voice."})
      QVERIFY2(!loaded(QString::fromLatin1(library)), library);
  }

  // The settings page of a real main window hosts the AI panel and the phone
  // assistant page, which keep their secrets in the Secret Service, and its
  // "Activity log" opens the AI activity log.
  void settingsPageHostsTheAiPagesAndOpensTheActivityLog() {
    registerWindowPages();
    QVERIFY(setOptions({}, {{"mv_onboarding_seen", "Y"}}));
    start({});
    QTRY_VERIFY(host_->window(0)->findChild<MvMainWindowShell*>());
    ShellWindow* shell = app_->shell(0);
    QTRY_VERIFY(shell->aiStores() && shell->secureStore()->isReady());
    QWidget* window = host_->window(0);
    mvSetActiveNav(mvEngineOf(shell->core()), kit::MvNavItem::settings);
    QTRY_VERIFY(window->findChild<MirvanSettings*>());
    MirvanSettings* settings = window->findChild<MirvanSettings*>();
    settings->selectTab(MvSettingsTab::aiControl);
    QTRY_VERIFY(settings->findChild<MirvanAiProvidersPanel*>());
    auto* panel = settings->findChild<MirvanAiProvidersPanel*>();
    QTRY_VERIFY(panel->loaded());

    // The webhook secret goes to the keychain as it is typed.
    QTest::keyClicks(panel->webhookSecretField()->field(), "hook-secret");
    auto readKeychain = [](const QString& key) {
      std::optional<QString> got;
      auto keychain = mvSystemKeychain("MirvanEngineTest");
      keychain->read(key, [&](const KeychainBackend::Result& r) { got = r.ok ? r.value : "!"; });
      [&] { QTRY_VERIFY(got.has_value()); }();
      return got.value_or(QString());
    };
    QTRY_COMPARE(readKeychain(kReportWebhookSecretKey), QString("hook-secret"));

    kit::MvBtn* log = nullptr;
    for (auto* b : settings->findChildren<kit::MvBtn*>())
      if (b->label() == "Activity log" && b->isVisible()) log = b;
    QVERIFY(log);
    QTest::mouseClick(log, Qt::LeftButton);
    auto logShown = [&] {
      for (auto* t : window->findChildren<kit::MvText*>())
        if (t->text().endsWith("AI — Activity log") && t->isVisible()) return true;
      return false;
    };
    QTRY_VERIFY(logShown());

    // The phone page saves a key in the keychain too.
    settings->selectTab(MvSettingsTab::aiAssistant);
    QTRY_VERIFY(settings->findChild<MvMobileAiSettings*>());
    auto* phone = settings->findChild<MvMobileAiSettings*>();
    phone->keyField()->setText("sk-or-phone");
    phone->saveKey();
    QTRY_COMPARE(phone->status(), std::optional<QString>("Key saved"));
    QTRY_COMPARE(readKeychain("mirvan-ai-key-" + phone->selectedProvider()),
                 QString("sk-or-phone"));

    bool cleared = false;
    shell->secureStore()->set(kReportWebhookSecretKey, "", [&](bool, const QString&) {
      shell->secureStore()->set("mirvan-ai-key-" + phone->selectedProvider(), "",
                                [&](bool, const QString&) { cleared = true; });
    });
    QTRY_VERIFY(cleared);
    QVERIFY(setOptions({}, {{"mv_onboarding_seen", ""}}));
  }

  // Each window has its own AI stores; both write the one option store of the
  // process, and records made at once from both windows all arrive.
  void aiStoresOfTwoWindowsLoseNoRecord() {
    start({"--connect", "123456789"});
    QTRY_COMPARE(host_->subWindowIds().size(), 1);
    const int id = host_->subWindowIds().first();
    QTRY_VERIFY(app_->shell(id) && app_->shell(id)->aiStores());
    QTRY_VERIFY(app_->shell(0) && app_->shell(0)->aiStores());
    MvAiStores* mainAi = app_->shell(0)->aiStores();
    MvAiStores* subAi = app_->shell(id)->aiStores();
    QVERIFY(mainAi != subAi);
    QCOMPARE(mvAiStoresOf(mvEngineOf(app_->shell(id)->core())), subAi);
    int written = 0;
    auto count = [&](const QString&) { ++written; };
    for (int i = 0; i < 3; ++i) {
      mainAi->usage().record("agent", 10, true, count);
      subAi->usage().record("agent", 10, false, count);
    }
    QTRY_COMPARE(written, 6);
    const MvAiUsageMap stats = mvDecodeUsage(localOption(kAiUsageKey));
    QCOMPARE(stats.value("agent").calls, qint64(6));
    QCOMPARE(stats.value("agent").failures, qint64(3));
    QVERIFY(setOptions({}, {{kAiUsageKey, ""}}));
  }

  void quickSupportExitsWithoutQuickMode() {
    QVERIFY(simSet("quick_mode", "false"));
    start({"--quick"});
    QTRY_COMPARE(exits_, QList<int>{6});
  }
};

MV_TEST_MAIN(argc, argv) {
  MvApplication app(argc, argv);
  EngineStartTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "engine_start_test.moc"
