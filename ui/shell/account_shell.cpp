#include "shell/account_shell.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "client/cloud_client.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_session_dialogs.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "models/engine_call.h"
#include "models/window_engine.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "utils/window_host.h"

namespace mirvan {

namespace {

// The account model's reach into its window. Core calls enter the engine
// themselves: they also run from network answers and timers.
class EngineUserModelLink : public UserModelLink {
 public:
  EngineUserModelLink(WindowEngine* engine, ShellWindow* shell)
      : engine_(engine), shell_(shell) {}

  QString accessToken() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetAccessToken();
  }
  void setAccessToken(const QString& token) override {
    WindowEngine::Scope scope(engine_);
    FRB::mainSetAccessToken(token);
  }
  QString myId() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetMyId();
  }
  QString uuid() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetUuid();
  }
  QString localOption(const QString& key) override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetLocalOption(key);
  }
  void setLocalOption(const QString& key, const QString& value,
                      std::function<void()> done) override {
    auto finish = [done] {
      if (done) done();
    };
    try {
      WindowEngine::Scope scope(engine_);
      FRB::mainSetLocalOption(key, value)
          .then(engine_, finish, [finish, key](const core::CoreFailure& e) {
            qDebug().noquote() << "writing " + key + " failed: " + e.text();
            finish();
          });
    } catch (const std::exception& e) {
      qDebug().noquote() << "writing " + key + " failed: " + QString::fromUtf8(e.what());
      QTimer::singleShot(0, finish);
    }
  }
  void siteUrl(QObject* owner, std::function<void(QString)> done) override {
    mvEngineTextCall(engine_, owner, [] { return FRB::mainGetSiteUrl(); }, done, QString());
  }
  CloudClient* cloud() override { return shell_ ? shell_->cloudlink() : nullptr; }
  void rebuildCloudClient() override {
    if (shell_) shell_->initCloudlink();
  }
  quint64 registerEventHandler(const QString& event, const QString& handlerName,
                               std::function<void(const QJsonObject&)> handler) override {
    return engine_
               ? engine_->platformFFI().registerEventHandler(event, handlerName, std::move(handler))
               : 0;
  }
  void unregisterEventHandler(quint64 id) override {
    if (engine_) engine_->platformFFI().unregisterEventHandler(id);
  }
  QString showLoading(const QString& text) override {
    kit::OverlayDialogManager* manager = globalDialogs();
    return manager ? manager->showLoading(text) : QString();
  }
  void dismissLoading(const QString& tag) override {
    if (kit::OverlayDialogManager* manager = globalDialogs()) manager->dismissByTag(tag);
  }
  kit::TimerSource& timers() override { return kit::TimerSource::system(); }

 private:
  kit::OverlayDialogManager* globalDialogs() {
    FFI* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
    if (!global) return nullptr;
    WindowEngine::Scope scope(engine_);
    return mvDialogManagerFor(*global);
  }

  QPointer<WindowEngine> engine_;
  QPointer<ShellWindow> shell_;
};

// Qt ends the App when the last visible window closes. The main window was hidden
// while its account signed out, and Qt does not count the close of a hidden window:
// the same question is asked here, so that the App ends as it does when nobody is
// signed in.
void mvQuitIfNoWindowIsLeft() {
  if (!QGuiApplication::quitOnLastWindowClosed()) return;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (!window->isVisible() || window->transientParent()) continue;
    if (window->type() == Qt::ToolTip || window->type() == Qt::Popup) continue;
    return;
  }
  QCoreApplication::quit();
}

}  // namespace

void registerAccountModels() {
  FFI::setSlotFactory(FFI::Slot::user, [](FFI& session) -> std::unique_ptr<QObject> {
    WindowEngine* engine = WindowEngine::of(&session);
    if (!engine) engine = WindowEngine::current();
    // A session object outside any window (tests of other parts) has no account.
    if (!engine) return nullptr;
    auto link = std::make_shared<EngineUserModelLink>(engine, ShellWindow::ofCurrentEngine());
    return std::make_unique<UserModel>(&session, std::move(link));
  });
}

UserModel* mvGlobalUserModel(ShellWindow* shell) {
  WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
  return mvUserModelOf(engine ? engine->globalSessionAs<FFI>() : nullptr);
}

void installMainWindowSignOut(WindowHost& host, int windowId, ShellWindow* shell) {
  UserModel* user = mvGlobalUserModel(shell);
  if (!user) return;
  QPointer<WindowHost> hostGuard(&host);
  QPointer<UserModel> userGuard(user);
  auto follow = [hostGuard, windowId](const QString& name) {
    if (hostGuard) hostGuard->setPreventClose(windowId, !name.isEmpty());
  };
  follow(user->userName());
  QObject::connect(user, &UserModel::userNameChanged, user, follow);
  auto closing = std::make_shared<bool>(false);
  QObject::connect(&host, &WindowHost::closeRequested, user,
                   [hostGuard, userGuard, windowId, closing](int id) {
                     if (id != windowId || !hostGuard || !userGuard || *closing) return;
                     *closing = true;
                     auto closeNow = [hostGuard, windowId] {
                       if (!hostGuard) return;
                       hostGuard->setPreventClose(windowId, false);
                       hostGuard->close(windowId);
                       mvQuitIfNoWindowIsLeft();
                     };
                     hostGuard->hide(windowId);
                     userGuard->logOut(
                         [closeNow] {
                           qDebug() << "Logged out";
                           closeNow();
                         },
                         kCloseSignOutLimitMs);
                   });
}

}  // namespace mirvan
