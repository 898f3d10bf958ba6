// Pictures of the settings page on the simulated core: every tab at a wide and a
// narrow width, the relay endpoint dialog, the toast of a refused change, and the
// AI panel without a key and with a keyed active provider and key tests.
#include "screenshots_settings.h"

#include <dlfcn.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include "ai_fakes.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/ai/mirvan_ai_providers_panel.h"
#include "desktop/ai/mv_mobile_ai_settings.h"
#include "desktop/pages/mirvan_settings.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/window_engine.h"
#include "shell/settings_shell.h"

namespace mirvan {

namespace {

void runSettingsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The page with its dialogs in the window `frame` makes.
struct Shot {
  QWidget* window = nullptr;
  MirvanSettings* page = nullptr;
  kit::OverlayDialogManager* dialogs = nullptr;
};

Shot framed(WindowEngine* engine, const MvShotFrame& frame, std::optional<QString> tab,
            kit::MvNavItem item, QSize size,
            const std::function<void(MvSettingsDeps&)>& adjust = {}) {
  auto holder = std::make_shared<QPointer<kit::OverlayDialogManager>>();
  MvSettingsDeps deps = mvSettingsDepsFor(engine);
  if (adjust) adjust(deps);
  deps.dialogs = [holder]() -> kit::OverlayDialogManager* { return *holder; };
  Shot shot;
  shot.page = new MirvanSettings(std::move(tab), deps);
  shot.window = frame(shot.page, item, size);
  shot.dialogs = new kit::OverlayDialogManager(kit::KitScope::of(shot.window), shot.window);
  shot.dialogs->setOverlayState(kit::KitScope::of(shot.window)->rootOverlay());
  *holder = shot.dialogs;
  return shot;
}

// The AI control tab, tall enough for the whole panel, over stores of its own whose
// provider requests go to a loopback stand-in.
void aiSettingsShots(WindowEngine* engine, const MvShotFrame& frame,
                     const std::function<void(QWidget*, const QString&)>& save) {
  testing::FakeCloudServer provider;
  if (!provider.start()) return;
  testing::FakeRoute models;
  models.body = R"({"data":[{"id":"claude-sonnet-4-6"},{"id":"claude-opus-4-8"}]})";
  provider.setRoute("GET", "/api.anthropic.com/v1/models", models);
  testing::FakeRoute refused;
  refused.status = 401;
  refused.body = "{}";
  provider.setRoute("GET", "/api.openai.com/v1/models", refused);
  struct Case {
    const char* name;
    bool keyed;
  };
  for (const Case& c :
       {Case{"settings-ai-panel-no-key", false}, Case{"settings-ai-panel-keyed", true}}) {
    auto options = std::make_shared<testing::FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<testing::FakeAiEnv>(options, &ledger);
    env->routeBase = provider.baseUrl();
    auto stores = MvAiStores::create(env);
    if (c.keyed) {
      env->secrets[mvAiKeySecretName("anthropic")] = "sk-ant-picture";
      options->local[kAiActiveProviderKey] = "anthropic";
      options->local[kAiActiveModelKey] = "claude-sonnet-4-6";
    }
    QPointer<MirvanAiProvidersPanel> panel;
    Shot shot = framed(engine, frame, std::nullopt, kit::MvNavItem::settings, {1100, 4300},
                       [&](MvSettingsDeps& deps) {
                         deps.aiProvidersPanel = [&panel, stores] {
                           panel = new MirvanAiProvidersPanel(MvAiPanelDeps{stores, {}, {}});
                           return panel.data();
                         };
                       });
    shot.page->selectTab(MvSettingsTab::aiControl);
    waitFor([&] { return panel && panel->loaded(); });
    if (c.keyed && panel) {
      panel->runTest("anthropic");
      if (auto* field = panel->findChild<kit::MvInput*>("key-openai")) field->setText("sk-wrong");
      panel->runTest("openai");
      waitFor([&] { return panel->card("anthropic")->result && panel->card("openai")->result; });
    }
    runSettingsFor(250);
    save(shot.window, QString::fromLatin1(c.name));
    delete shot.window;
    if (!c.keyed) continue;

    // The phone assistant page after a key check.
    QPointer<MvMobileAiSettings> phone;
    Shot phoneShot = framed(engine, frame, std::nullopt, kit::MvNavItem::settings, {1100, 1500},
                            [&](MvSettingsDeps& deps) {
                              deps.aiAssistantSettings = [&phone, stores] {
                                phone = new MvMobileAiSettings(MvAiPanelDeps{stores, {}, {}});
                                return phone.data();
                              };
                            });
    phoneShot.page->selectTab(MvSettingsTab::aiAssistant);
    waitFor([&] { return bool(phone); });
    if (phone) {
      phone->testKey();
      waitFor([&] { return phone->status().has_value() && !phone->busy(); });
    }
    runSettingsFor(250);
    save(phoneShot.window, QStringLiteral("settings-ai-phone"));
    delete phoneShot.window;
  }
}

}  // namespace

void settingsScreenshots(WindowEngine* engine, const QString& coreLib, MvShotFrame frame,
                         std::function<void(QWidget*, const QString&)> save) {
  struct Size {
    const char* suffix;
    QSize size;
  };
  const Size sizes[] = {{"", {1100, 760}}, {"-narrow", {800, 900}}};
  for (const Size& s : sizes) {
    for (MvSettingsTab tab : mvSettingsRailTabs()) {
      Shot shot = framed(engine, frame, std::nullopt, kit::MvNavItem::settings, s.size);
      shot.page->selectTab(tab);
      if (tab == MvSettingsTab::security) waitFor([&] { return shot.page->tfaLoaded(); });
      if (tab == MvSettingsTab::about)
        waitFor([&] { return shot.page->coreVersion() != QLatin1String("1.4.6"); });
      runSettingsFor(250);
      save(shot.window, QStringLiteral("settings-") + mvSettingsTabInfo(tab).name + s.suffix);
      delete shot.window;
    }
    Shot account =
        framed(engine, frame, QStringLiteral("account"), kit::MvNavItem::account, s.size);
    runSettingsFor(100);
    save(account.window, QStringLiteral("settings-account") + s.suffix);
    delete account.window;
  }

  aiSettingsShots(engine, frame, save);

  // The relay endpoint dialog, then a change whose administrator prompt was cancelled.
  Shot shot = framed(engine, frame, std::nullopt, kit::MvNavItem::settings, {1100, 760});
  shot.page->showRelayDialog();
  runSettingsFor(250);
  save(shot.window, "settings-relay-dialog");
  shot.dialogs->dismissAll();
  void* core = ::dlopen(coreLib.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  using SetCode = void (*)(const char*, const char*);
  auto setCode =
      core ? reinterpret_cast<SetCode>(::dlsym(core, "mirvan_sim_set_result_code")) : nullptr;
  if (setCode) setCode("main_set_option_checked", "cancelled");
  shot.page->setApproveMode(true);
  waitFor([&] { return kit::KitScope::of(shot.window)->liveToasts() > 0; });
  runSettingsFor(100);
  save(shot.window, "settings-refused-change");
  if (setCode) setCode("main_set_option_checked", nullptr);
  if (core) ::dlclose(core);
  delete shot.window;
}

}  // namespace mirvan
