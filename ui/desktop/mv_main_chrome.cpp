#include "desktop/mv_main_chrome.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QWindow>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

#include "client/cloud_client.h"
#include "common.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/home_page.h"
#include "desktop/widgets/mv_main_window_shell.h"
#include "desktop/widgets/mv_update_banner.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "generated/frb.h"
#include "models/engine_shell_core.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/shell_window.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

// ---------------------------------------------------------------- core adapters

UpdaterCore mvFrbUpdaterCore(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  UpdaterCore c;
  // updater_check carries the build's version itself.
  c.check = [e](const QString&) {
    WindowEngine::Scope scope(e);
    FRB::updaterCheck();
  };
  c.state = [e] {
    WindowEngine::Scope scope(e);
    return FRB::updaterState();
  };
  c.applyAndRestart = [e] {
    WindowEngine::Scope scope(e);
    FRB::updaterApplyAndRestart();
  };
  c.getLocalOption = [e](const QString& k) {
    WindowEngine::Scope scope(e);
    return FRB::mainGetLocalOption(k);
  };
  c.setLocalOption = [e](const QString& k, const QString& v) {
    WindowEngine::Scope scope(e);
    FRB::mainSetLocalOption(k, v);
  };
  return c;
}

InstallFunnelDeps mvFrbInstallFunnelDeps(WindowEngine* engine, CloudClient* client) {
  QPointer<WindowEngine> e(engine);
  InstallFunnelDeps d;
  auto* owner = qApp;
  d.getOption = [e](const QString& k) {
    WindowEngine::Scope scope(e);
    return FRB::mainGetOption(k);
  };
  d.setOption = [e, owner](const QString& k, const QString& v, std::function<void()> done) {
    WindowEngine::Scope scope(e);
    FRB::mainSetOption(k, v).then(owner, [done] { done(); },
                                  [done](const core::CoreFailure&) { done(); });
  };
  d.myId = [e] {
    WindowEngine::Scope scope(e);
    return FRB::mainGetMyId();
  };
  d.onlineStatus = [e, owner](std::function<void(qint64)> done) {
    WindowEngine::Scope scope(e);
    FRB::mainGetOnlineStatue().then(owner, [done](const qint64& s) { done(s); },
                                    [done](const core::CoreFailure&) { done(0); });
  };
  d.postStep = mvCloudInstallStepPoster(client);
  d.osVersionText = [] { return QSysInfo::prettyProductName(); };
  d.readFile = [](const QString& path) -> std::optional<QString> {
    QFile f(path);
    if (!f.exists()) return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable attribution file");
    return QString::fromUtf8(f.readAll());
  };
  return d;
}

// ---------------------------------------------------------------- clients

MvServerSlotClients::MvServerSlotClients(QObject* serverModel, QObject* parent)
    : MvClientSource(parent), model_(qobject_cast<ServerModel*>(serverModel)) {
  if (model_) connect(model_, &ServerModel::changed, this, &MvClientSource::changed);
}

QList<QJsonObject> MvServerSlotClients::clients() const {
  QList<QJsonObject> out;
  if (!model_) return out;
  for (const auto& c : model_->clients()) {
    out << QJsonObject{{"id", c->id},
                       {"authorized", c->authorized},
                       {"is_file_transfer", c->isFileTransfer},
                       {"name", c->name},
                       {"peer_id", c->peerId},
                       {"disconnected", c->disconnected}};
  }
  return out;
}

void MvServerSlotClients::closeConnection(int id) {
  if (!model_) return;
  try {
    // On the engine of the model's session object, whichever window is current.
    model_->core().closeConnection(id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "close connection failed: " + QString::fromUtf8(e.what());
  }
}

// ---------------------------------------------------------------- chrome

namespace {

// Resolves the top-level window when the title bar is first shown: the page
// is built before the window host adopts it.
class LateWindowControl : public MvWindowControl {
 public:
  // Follows the window that holds bar from its first show on.
  void bind(QWidget* bar) {
    bar_ = bar;
    setParent(bar);
    bar->installEventFilter(this);
  }
  void isMaximized(std::function<void(bool)> a) override { a(win() && win()->isMaximized()); }
  void maximize() override {
    if (win()) win()->showMaximized();
  }
  void unmaximize() override {
    if (win()) win()->showNormal();
  }
  void minimize() override {
    if (win()) win()->showMinimized();
  }
  void close() override {
    if (win()) win()->close();
  }
  void startDragging() override {
    if (win() && win()->windowHandle()) win()->windowHandle()->startSystemMove();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == bar_ && e->type() == QEvent::Show && !watching_) {
      watching_ = bar_->window();
      watching_->installEventFilter(this);
      wasMax_ = watching_->isMaximized();
      makeFrameless(watching_);
    }
    if (watched == watching_ && e->type() == QEvent::WindowStateChange) {
      const bool now = watching_->isMaximized();
      if (now != wasMax_) {
        wasMax_ = now;
        if (now) {
          emit maximized();
        } else {
          emit unmaximized();
        }
      }
    }
    if (watched == watching_ && e->type() == QEvent::WindowActivate) emit focused();
    return false;
  }

 private:
  static void makeFrameless(QWidget* w) {
    if (w->windowFlags() & Qt::FramelessWindowHint) return;
    QPointer<QWidget> guard(w);
    // Changing the flags re-creates the native window; do it outside the
    // show event that is running now.
    QTimer::singleShot(0, w, [guard] {
      if (!guard) return;
      guard->setWindowFlag(Qt::FramelessWindowHint, true);
      guard->show();
    });
  }
  QWidget* win() const { return bar_ ? bar_->window() : nullptr; }
  QPointer<QWidget> bar_;
  QPointer<QWidget> watching_;
  bool wasMax_ = false;
};

}  // namespace

void mvBuildMainChrome(MvMainWindowShell& shell) {
  ShellWindow* sw = shell.context().shell;
  WindowEngine* engine = sw ? mvEngineOf(sw->core()) : nullptr;
  if (!engine) engine = WindowEngine::current();
  KitScope::attach(&shell);

  // Title bar.
  QPointer<ShellWindow> swGuard(sw);
  auto token = [swGuard] { return swGuard ? swGuard->core().mainGetAccessToken() : QString(); };
  auto* control = new LateWindowControl;
  QPointer<WindowEngine> engineGuard(engine);
  auto* bar = new MirvanTitlebar("Mirvan", control, token, [engineGuard] {
    if (!engineGuard) return;
    if (UserModel* user = mvUserModelOf(engineGuard->globalSessionAs<FFI>()))
      user->refreshCurrentUser();
  });
  control->bind(bar);
  shell.setTitleBar(bar);

  // Pages, one per side-bar item.
  UpdaterModel* updater = nullptr;
  try {
    updater = startDesktopUpdater(&shell, [engine] { return mvFrbUpdaterCore(engine); },
                                  TimerSource::system());
    updater->watch();
  } catch (const std::exception& e) {
    qDebug().noquote() << "updater unavailable: " + QString::fromUtf8(e.what());
  }
  // Side bar and pages: the root decides between the first-run page and the shell,
  // and builds each page while it is shown.
  auto* sidebarHolder = new QWidget;
  auto* holderLayout = new QVBoxLayout(sidebarHolder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(new MirvanSidebar({}, sidebarHolder));
  sidebarHolder->setFixedWidth(220);
  shell.setSideBar(sidebarHolder);
  new HomePage(shell, engine, updater);

  // Install attribution: once per process, from the main window.
  static bool funnelStarted = false;
  if (!funnelStarted && sw) {
    funnelStarted = true;
    QPointer<WindowEngine> e(engine);
    static auto* tokenless = new CloudClient(QString(), [e] {
      try {
        WindowEngine::Scope scope(e);
        const auto der = FRB::configGetRootsDer();
        return std::vector<QByteArray>(der.begin(), der.end());
      } catch (...) {
        return std::vector<QByteArray>{};
      }
    });
    auto deps = mvFrbInstallFunnelDeps(engine, tokenless);
    InstallFunnel::configure(std::move(deps));
    mvInstallFunnelStart(false);
  }
}

}  // namespace mirvan
