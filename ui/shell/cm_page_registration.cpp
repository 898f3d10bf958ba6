#include "shell/cm_page_registration.h"

#include "models/ai/mirvan_agentd.h"
#include "desktop/cm/cm_dialogs.h"
#include "desktop/cm/cm_window.h"
#include "desktop/cm/server_page.h"
#include "models/chat_model.h"
#include "models/engine_shell_core.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/session_services.h"
#include "models/shell_window.h"
#include "models/window_engine.h"
#include "shell/window_pages.h"

namespace mirvan {

void registerConnectionManagerPage() {
  static bool registered = false;
  if (registered) return;
  registered = true;

  mvInstallChatModel();
  FFI::setSlotFactory(FFI::Slot::server, [](FFI& ffi) -> std::unique_ptr<QObject> {
    WindowEngine* engine = WindowEngine::current();
    ServerModel::Deps deps;
    deps.core = mvEngineServerCore(engine);
    if (engine) {
      deps.timers = &engine->timers();
      deps.agentd = &mvAgentdOf(*engine);
      QPointer<WindowEngine> e(engine);
      deps.globalSession = [e]() -> FFI* { return e ? e->globalSessionAs<FFI>() : nullptr; };
    }
    auto model = std::make_unique<ServerModel>(&ffi, std::move(deps));
    model->setUi(std::make_unique<CmServerUi>(&ffi));
    return model;
  });
  sessionServices().serverEvent = [](FFI& ffi, const QString& name, const SessionEvent& ev) {
    if (ServerModel* model = mvServerModelOf(ffi)) model->handleEvent(name, ev);
  };

  registerWindowPage(WindowKind::connectionManager, [](const WindowPageContext& ctx) -> QWidget* {
    WindowEngine* engine = ctx.shell ? mvEngineOf(ctx.shell->core()) : nullptr;
    if (!engine || !ctx.host) throw std::runtime_error("the connection manager needs its engine");
    WindowEngine::Scope scope(engine);
    auto* page = new DesktopServerPage(engine, mvHostCmWindow(*ctx.host, kOwnProcessWindow));
    engine->adopt(page);
    return page;
  });
}

}  // namespace mirvan
