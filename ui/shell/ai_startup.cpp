#include "shell/ai_startup.h"

#include "desktop/ai/mv_ai_broker_host.h"
#include "models/ai/ai_stores.h"
#include "models/ai/mirvan_agentd.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "models/window_engine.h"

namespace mirvan {

void mvStartWindowAi(ShellWindow* shell, bool start, std::optional<int> brokerPort) {
  WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
  auto stores = mvShareAiStores(engine);
  if (!stores) return;
  QPointer<ShellWindow> guard(shell);
  MirvanAgentd::LaunchOptions options;
  options.myId = [guard] { return guard ? guard->core().mainGetMyId() : QString(); };
  MirvanAgentd& agentd = mvAgentdOf(*engine);
  agentd.setStores(stores, options);
  // The grant asks the cloud as the signed-in user, at the core's site address.
  std::weak_ptr<MvAiStores> weakStores = stores;
  auto killGrant = [guard, weakStores](const QString& device, const ProcRow& row,
                                       MvKillGrantDone done) {
    if (!guard) return done(std::nullopt, QStringLiteral("window closed"));
    QString token;
    try {
      auto scope = guard->core().enter();
      token = guard->core().mainGetAccessToken();
    } catch (...) {
    }
    guard->siteUrl(guard, [weakStores, token, device, row, done](const QString& site) {
      auto stores = weakStores.lock();
      if (!stores) return done(std::nullopt, QStringLiteral("window closed"));
      MvAiEnv& env = stores->env();
      mvFetchKillGrant(env, token, mvKillGrantBase(site, env.cloudBase()), device, row, done);
    });
  };
  auto* broker = engine->services().put(std::make_shared<MirvanBroker>(
      stores,
      mvWindowBrokerHost(
          engine, &agentd, [guard](const QString& t) { return guard ? guard->translate(t) : t; },
          killGrant)));
  if (!start) return;
  broker->setListenPort(brokerPort);
  broker->startIfEnabled();
  agentd.startIfEnabled();
}

}  // namespace mirvan
