#include "shell/settings_shell.h"

#include <QDesktopServices>
#include <QFileDialog>

#include "desktop/ai/mirvan_ai_providers_panel.h"
#include "desktop/ai/mv_ai_audit.h"
#include "desktop/ai/mv_mobile_ai_settings.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "desktop/mv_main_chrome.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/home_page.h"
#include "desktop/pages/mirvan_settings_ai.h"
#include "generated/frb.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/mirvan_agentd.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/updater_model.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

MvSettingsDeps mvSettingsDepsFor(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
  MvSettingsDeps deps;
  deps.core = mvSettingsCoreFor(engine);
  // A window without AI services (not a main window) has no broker to drive.
  if (MirvanBroker* broker = mvBrokerOf(engine))
    deps.ai = std::make_shared<MvBrokerSettingsAi>(broker, &mvAgentdOf(*engine), [e] {
      if (e) showMirvanAiAudit(e);
    });
  if (auto stores = mvShareAiStores(engine)) {
    MvAiPanelDeps ai;
    ai.stores = stores;
    ai.agentd = &mvAgentdOf(*engine);
    ai.accessToken = [e]() -> QString {
      if (!e) return {};
      try {
        WindowEngine::Scope scope(e);
        return FRB::mainGetAccessToken();
      } catch (...) {
        return {};
      }
    };
    deps.aiProvidersPanel = [ai] { return new MirvanAiProvidersPanel(ai); };
    deps.aiAssistantSettings = [ai] { return new MvMobileAiSettings(ai); };
  }
  QPointer<FFI> globalGuard(global);
  deps.dialogs = [globalGuard]() -> kit::OverlayDialogManager* {
    return globalGuard ? mvDialogManagerFor(*globalGuard) : nullptr;
  };
  deps.user = mvUserModelOf(global);
  deps.server = global ? mvServerModelOf(*global) : nullptr;
  deps.makeUpdater = [e](QObject* owner) -> UpdaterModel* {
    return new UpdaterModel(mvFrbUpdaterCore(e), kit::TimerSource::system(), MIRVAN_VERSION, owner);
  };
  deps.setPassword = mvSetPasswordDepsFor(engine);
  deps.tfa = mvTfaCoreOperations(engine);
  deps.signIn = [e](std::function<void(bool)> done) {
    if (e) showMirvanSignInDialog(e, std::move(done));
  };
  deps.pickFolder = [](QWidget* parent, const QString& start, std::function<void(QString)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!start.isEmpty()) dialog->setDirectory(start);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done, answered](const QString& path) {
                       *answered = true;
                       done(path);
                     });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
      if (!*answered) done(QString());
    });
    dialog->open();
  };
  deps.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  deps.openAiPage = [e] {
    if (e) mvSetActiveNav(e, kit::MvNavItem::ai);
  };
  deps.timers = engine ? &engine->timers() : nullptr;
  return deps;
}

QWidget* mvBuildSettingsPage(WindowEngine* engine, std::optional<QString> initialTab) {
  return new MirvanSettings(std::move(initialTab), mvSettingsDepsFor(engine));
}

void registerSettingsPage() {
  mvSetNavPageFactory(kit::MvNavItem::settings, [](WindowEngine* engine) {
    return mvBuildSettingsPage(engine, std::nullopt);
  });
  mvSetNavPageFactory(kit::MvNavItem::account, [](WindowEngine* engine) {
    return mvBuildSettingsPage(engine, QStringLiteral("account"));
  });
}

}  // namespace mirvan
