#include "desktop/mv_session_dialogs.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/input_model.h"
#include "models/input_session.h"
#include "models/install_funnel.h"
#include "models/session_services.h"
#include "models/shell_window.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::KitScope;
using kit::OverlayDialogManager;

namespace {

// The shown top-level window that belongs to the engine, else the active one.
QWidget* windowOf(WindowEngine* engine) {
  if (engine) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && WindowEngine::of(w) == engine) return w;
  }
  return QApplication::activeWindow();
}

}  // namespace

OverlayDialogManager* mvDialogManagerFor(FFI& ffi, QWidget* anchor) {
  OverlayDialogManager& manager = ffi.dialogManager();
  if (!manager.scope()) {
    WindowEngine* engine = WindowEngine::of(&ffi);
    if (!engine) engine = WindowEngine::current();
    QWidget* window = anchor ? anchor : windowOf(engine);
    if (window) manager.setScope(KitScope::attach(window));
  }
  if (manager.sessionHooks().closeConnection) return &manager;
  kit::DialogSessionHooks hooks;
  QPointer<FFI> owner(&ffi);
  hooks.closeConnection = [owner] {
    auto& close = sessionServices().closeConnection;
    if (owner && close) {
      close(*owner);
    } else if (auto* sw = ShellWindow::current()) {
      sw->closeConnection();
    }
  };
  hooks.loadRecentPeers = [] {
    try {
      FRB::mainLoadRecentPeers();
    } catch (const std::exception& e) {
      qDebug().noquote() << "load recent peers: " + QString::fromUtf8(e.what());
    }
  };
  hooks.openLink = [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); };
  QPointer<FFI> session(&ffi);
  hooks.mobileAction = [session](const QString& action) {
    InputModel* input = session ? mvInputModelOf(*session) : nullptr;
    if (!input) return;
    if (action == "right_tap") {
      input->tap(MouseButtons::right);
    } else if (action == "wheel_tap") {
      input->tap(MouseButtons::wheel);
    } else if (action == "wheel_down") {
      input->sendMouse("down", MouseButtons::wheel);
    } else if (action == "wheel_up") {
      input->sendMouse("up", MouseButtons::wheel);
    }
  };
  hooks.mobileActionsBar = [](QPoint position, QSize size, kit::MobileActions actions) {
    return new kit::DraggableMobileActions(position, size, std::move(actions));
  };
  manager.setSessionHooks(std::move(hooks));
  return &manager;
}

void registerKitSessionServices() {
  SessionServices& s = sessionServices();
  if (!s.showLoading)
    s.showLoading = [](FFI& ffi, const QString& text) {
      kit::OverlayDialogManager* dialogs = mvDialogManagerFor(ffi);
      auto close = dialogs->sessionHooks().closeConnection;
      dialogs->showLoading(text, close);
    };
  if (!s.dismissAll) s.dismissAll = [](FFI& ffi) { mvDialogManagerFor(ffi)->dismissAll(); };
  if (!s.dismissAllExcept)
    s.dismissAllExcept = [](FFI& ffi) { mvDialogManagerFor(ffi)->dismissAllExcept(); };
  if (!s.showMobileActionsOverlay)
    s.showMobileActionsOverlay = [](FFI& ffi) {
      mvDialogManagerFor(ffi)->showMobileActionsOverlay();
    };
  if (!s.showToast)
    s.showToast = [](const QString& text, int timeoutMs) {
      if (QWidget* w = windowOf(WindowEngine::current())) kit::showToast(w, text, timeoutMs);
    };
  if (!s.installFirstSession) s.installFirstSession = [] { mvInstallFirstSession(); };
}

}  // namespace mirvan
