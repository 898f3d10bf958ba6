#include "shell/home_shell.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_session_dialogs.h"
#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/home_models.h"
#include "models/peer_model.h"
#include "models/session_services.h"
#include "models/shell_window.h"
#include "models/user_model.h"
#include "models/engine_call.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

using namespace kit;

// The address book's reach into its window. Core calls enter the engine
// themselves: they also run from network answers.
class EngineAbModelLink : public AbModelLink {
 public:
  EngineAbModelLink(WindowEngine* engine, ShellWindow* shell) : engine_(engine), shell_(shell) {}

  QString accessToken() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetAccessToken();
  }
  void version(QObject* owner, std::function<void(QString)> done) override {
    mvEngineTextCall(engine_, owner, [] { return FRB::mainGetVersion(); }, done, QString());
  }
  CloudClient* cloud() override { return shell_ ? shell_->cloudlink() : nullptr; }
  QString userName() override {
    UserModel* user = engine_ ? mvUserModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
    return user ? user->userName() : QString();
  }
  void showError(const QString& message) override {
    FFI* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
    if (!global) return;
    WindowEngine::Scope scope(engine_);
    OverlayDialogManager* manager = mvDialogManagerFor(*global);
    if (!manager) return;
    manager->show([message](const OverlayDialogManager::Close& close) -> QWidget* {
      CustomAlertDialog::Options o;
      o.title = new MvText(mvKitTr("Error"), MyTheme::titleSmall());
      auto* text = new MvText(message, MyTheme::bodyMedium());
      text->setWrap(true);
      o.content = text;
      o.contentMaxWidth = 500;
      o.actions = {dialogButton(mvKitTr("OK"), [close] { close(true); })};
      o.onSubmit = [close] { close(true); };
      o.onCancel = [close] { close(false); };
      return new CustomAlertDialog(std::move(o));
    });
  }
  QString translate(const QString& text) override { return mvKitTr(text); }

 private:
  QPointer<WindowEngine> engine_;
  QPointer<ShellWindow> shell_;
};

WindowEngine* engineOf(FFI& session) {
  WindowEngine* engine = WindowEngine::of(&session);
  return engine ? engine : WindowEngine::current();
}

}  // namespace

void registerHomeModels() {
  // The row actions' icons by their design code points; the packaged font has them
  // elsewhere or not at all.
  mvRegisterIconAlias(0xF00B8, 0xE8AC);  // Wake-on-LAN (power)
  mvRegisterIconAlias(0xF00D, 0xE3C9);   // edit
  mvRegisterIconAlias(0xF090, 0xE8D4);   // file transfer (swap)
  mvRegisterIconAlias(0xE1BB, 0xE872);   // remove (delete)
  mvRegisterIconAlias(0xF0623, 0xEB84);  // forget the password (key off)
  FFI::setSlotFactory(FFI::Slot::ab, [](FFI& session) -> std::unique_ptr<QObject> {
    WindowEngine* engine = engineOf(session);
    if (!engine) return nullptr;
    return std::make_unique<AbModel>(
        std::make_shared<EngineAbModelLink>(engine, ShellWindow::ofCurrentEngine()));
  });
  FFI::setSlotFactory(FFI::Slot::peers, [](FFI& session) -> std::unique_ptr<QObject> {
    QPointer<WindowEngine> engine(engineOf(session));
    if (!engine) return nullptr;
    return std::make_unique<PeersModel>([engine] {
      WindowEngine::Scope scope(engine);
      return FRB::mainGetLanPeers();
    });
  });
  FFI::setSlotFactory(FFI::Slot::ldap, [](FFI&) -> std::unique_ptr<QObject> {
    return std::make_unique<LdapModel>();
  });
  sessionServices().updateLanPeers = [] {
    WindowEngine* engine = WindowEngine::current();
    if (PeersModel* peers = mvPeersModelOf(engine ? engine->globalSessionAs<FFI>() : nullptr))
      peers->updateLanPeers();
  };
}

}  // namespace mirvan
