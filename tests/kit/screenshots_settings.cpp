// Pictures of the settings page on the simulated core: every tab at a wide and a
// narrow width, the relay endpoint dialog and the toast of a refused change.
#include "screenshots_settings.h"

#include <dlfcn.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/pages/mirvan_settings.h"
#include "models/window_engine.h"
#include "shell/settings_shell.h"

namespace mirvan {

namespace {

void runFor(int ms) {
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
            kit::MvNavItem item, QSize size) {
  auto holder = std::make_shared<QPointer<kit::OverlayDialogManager>>();
  MvSettingsDeps deps = mvSettingsDepsFor(engine);
  deps.dialogs = [holder]() -> kit::OverlayDialogManager* { return *holder; };
  Shot shot;
  shot.page = new MirvanSettings(std::move(tab), deps);
  shot.window = frame(shot.page, item, size);
  shot.dialogs = new kit::OverlayDialogManager(kit::KitScope::of(shot.window), shot.window);
  shot.dialogs->setOverlayState(kit::KitScope::of(shot.window)->rootOverlay());
  *holder = shot.dialogs;
  return shot;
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
      runFor(250);
      save(shot.window, QStringLiteral("settings-") + mvSettingsTabInfo(tab).name + s.suffix);
      delete shot.window;
    }
    Shot account =
        framed(engine, frame, QStringLiteral("account"), kit::MvNavItem::account, s.size);
    runFor(100);
    save(account.window, QStringLiteral("settings-account") + s.suffix);
    delete account.window;
  }

  // The relay endpoint dialog, then a change whose administrator prompt was cancelled.
  Shot shot = framed(engine, frame, std::nullopt, kit::MvNavItem::settings, {1100, 760});
  shot.page->showRelayDialog();
  runFor(250);
  save(shot.window, "settings-relay-dialog");
  shot.dialogs->dismissAll();
  void* core = ::dlopen(coreLib.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  using SetCode = void (*)(const char*, const char*);
  auto setCode =
      core ? reinterpret_cast<SetCode>(::dlsym(core, "mirvan_sim_set_result_code")) : nullptr;
  if (setCode) setCode("main_set_option_checked", "cancelled");
  shot.page->setApproveMode(true);
  waitFor([&] { return kit::KitScope::of(shot.window)->liveToasts() > 0; });
  runFor(100);
  save(shot.window, "settings-refused-change");
  if (setCode) setCode("main_set_option_checked", nullptr);
  if (core) ::dlclose(core);
  delete shot.window;
}

}  // namespace mirvan
