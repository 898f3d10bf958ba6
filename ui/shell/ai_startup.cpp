#include "shell/ai_startup.h"

#include "desktop/ai/mv_ai_broker_host.h"
#include "models/ai/ai_stores.h"
#include "models/ai/mirvan_agentd.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "models/window_engine.h"

namespace mirvan {

void mvStartWindowAi(ShellWindow* shell, bool start) {
  WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
  auto stores = mvShareAiStores(engine);
  if (!stores) return;
  QPointer<ShellWindow> guard(shell);
  MirvanAgentd::LaunchOptions options;
  options.myId = [guard] { return guard ? guard->core().mainGetMyId() : QString(); };
  MirvanAgentd& agentd = mvAgentdOf(*engine);
  agentd.setStores(stores, options);
  auto* broker = engine->services().put(std::make_shared<MirvanBroker>(
      stores, mvWindowBrokerHost(engine, &agentd, [guard](const QString& t) {
        return guard ? guard->translate(t) : t;
      })));
  if (!start) return;
  broker->startIfEnabled();
  agentd.startIfEnabled();
}

}  // namespace mirvan
