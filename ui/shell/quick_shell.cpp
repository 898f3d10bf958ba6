#include "shell/quick_shell.h"

#include <QPointer>

#include "common.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/quick_run_page.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/window_engine.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "shell/window_pages.h"

namespace mirvan {

void registerQuickSupportPage() {
  registerWindowPage(WindowKind::quick, [](const WindowPageContext& context) -> QWidget* {
    WindowEngine* engine = context.shell ? mvEngineOf(context.shell->core()) : nullptr;
    QPointer<WindowEngine> e(engine);
    QuickRunPage::Options options;
    options.id = [e]() -> QString {
      if (!e) throw std::runtime_error("no core");
      WindowEngine::Scope scope(e);
      return FRB::mainGetMyId();
    };
    options.status = [e]() -> qint64 {
      FFI* global = e ? e->globalSessionAs<FFI>() : nullptr;
      ServerModel* server = global ? global->slotAs<ServerModel>(FFI::Slot::server) : nullptr;
      if (!server) throw std::runtime_error("no server model");
      return server->connectStatus();
    };
    options.close = [] { quitQuick(0); };
    options.attachOverlay = [e](kit::MvOverlay* overlay) {
      FFI* global = e ? e->globalSessionAs<FFI>() : nullptr;
      if (!global) return;
      WindowEngine::Scope scope(e);
      mvDialogManagerFor(*global)->setOverlayState(overlay);
    };
    options.webBase = QString::fromLatin1(build_settings::kCloudAddress);
    options.pollMs = 500;
    return new QuickRunPage(std::move(options));
  });
}

}  // namespace mirvan
