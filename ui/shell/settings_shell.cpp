#include "shell/settings_shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QRandomGenerator>

#include "common/secure_store.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "desktop/mv_main_chrome.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/home_page.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/shell_window.h"
#include "models/updater_model.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

QString mvNewPairingToken() {
  QString token;
  QRandomGenerator* random = QRandomGenerator::system();
  for (int i = 0; i < 32; ++i) token += QLatin1Char("0123456789abcdef"[random->bounded(16)]);
  return token;
}

// ---------------------------------------------------------------- AI stand-in

MvSettingsAiStandIn::MvSettingsAiStandIn(std::shared_ptr<MvSettingsCore> core,
                                         MvSecureStore* secrets)
    : core_(std::move(core)), secrets_(secrets) {}

bool MvSettingsAiStandIn::brokerEnabledPref() {
  try {
    return core_->localOption(kEnabledKey) == QLatin1String("Y");
  } catch (const std::exception&) {
    return false;
  }
}

void MvSettingsAiStandIn::setBrokerEnabled(bool on, Done done) {
  core_->setLocalOption(kEnabledKey, on ? QStringLiteral("Y") : QStringLiteral("N"));
  done(QString());
}

int MvSettingsAiStandIn::brokerPort() {
  try {
    bool ok = false;
    const int port = core_->localOption(kPortKey).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : kDefaultPort;
  } catch (const std::exception&) {
    return kDefaultPort;
  }
}

QString MvSettingsAiStandIn::brokerToken() {
  if (secrets_ && !secrets_->get(kTokenKey).isEmpty()) return secrets_->get(kTokenKey);
  if (token_.isEmpty()) return regenerateBrokerToken();
  return token_;
}

QString MvSettingsAiStandIn::regenerateBrokerToken() {
  token_ = mvNewPairingToken();
  if (secrets_) secrets_->set(kTokenKey, token_);
  return token_;
}

bool MvSettingsAiStandIn::rmmEnrolled() {
  try {
    return core_->localOption(kEnrolledKey) == QLatin1String("true");
  } catch (const std::exception&) {
    return false;
  }
}

void MvSettingsAiStandIn::enrollRmm(const QString&, const QString&, const QString&,
                                    std::function<void(bool)> done) {
  // Without the daemon launcher there is nothing to start.
  done(false);
}

void MvSettingsAiStandIn::unenrollRmm(std::function<void(bool)> done) {
  core_->setLocalOption(kEnrolledKey, QString());
  done(true);
}

// ---------------------------------------------------------------- window

MvSettingsDeps mvSettingsDepsFor(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
  ShellWindow* shell = ShellWindow::current();
  MvSettingsDeps deps;
  deps.core = mvSettingsCoreFor(engine);
  deps.ai =
      std::make_shared<MvSettingsAiStandIn>(deps.core, shell ? shell->secureStore() : nullptr);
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
  return deps;
}

QWidget* mvBuildSettingsPage(WindowEngine* engine, std::optional<QString> initialTab) {
  return new MirvanSettings(std::move(initialTab), mvSettingsDepsFor(engine));
}

void registerSettingsPage() {
  mvSetNavPageFactory(kit::MvNavItem::settings,
                      [](WindowEngine* engine) { return mvBuildSettingsPage(engine, std::nullopt); });
  mvSetNavPageFactory(kit::MvNavItem::account, [](WindowEngine* engine) {
    return mvBuildSettingsPage(engine, QStringLiteral("account"));
  });
}

}  // namespace mirvan
