#include "shell/ai_startup.h"

#include "desktop/ai/mv_ai_broker_host.h"
#include "models/ai/ai_stores.h"
#include "models/ai/fleet.h"
#include "models/ai/mirvan_agentd.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// The signed-in account's access token (empty when signed out or the core fails)
// and the cloud's base address, as the window's core reports them.
void withCloudAccount(QPointer<ShellWindow> window, std::weak_ptr<MvAiStores> weakStores,
                      std::function<void(MvAiEnv* env, QString token, QString base)> use) {
  if (!window) return use(nullptr, {}, {});
  QString token;
  try {
    auto scope = window->core().enter();
    token = window->core().mainGetAccessToken();
  } catch (...) {
  }
  window->siteUrl(window, [weakStores, token, use](const QString& site) {
    auto stores = weakStores.lock();
    if (!stores) return use(nullptr, {}, {});
    MvAiEnv& env = stores->env();
    use(&env, token, mvKillGrantBase(site, env.cloudBase()));
  });
}

}  // namespace

void mvStartWindowAi(ShellWindow* shell, bool start, std::optional<int> brokerPort) {
  WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
  auto stores = mvShareAiStores(engine);
  if (!stores) return;
  QPointer<ShellWindow> guard(shell);
  std::weak_ptr<MvAiStores> weakStores = stores;
  // The key lands in the secret store, where the daemon's token choice reads it.
  auto fleetKey = [guard, weakStores](std::function<void()> done) {
    withCloudAccount(guard, weakStores, [done](MvAiEnv* env, QString token, QString base) {
      if (!env) return done();
      MirvanAiFleetKey::fetch(*env, token, base, [done](const std::optional<QString>&) { done(); });
    });
  };
  MirvanAgentd::LaunchOptions options;
  options.myId = [guard] { return guard ? guard->core().mainGetMyId() : QString(); };
  options.refreshFleetKey = fleetKey;
  MirvanAgentd& agentd = mvAgentdOf(*engine);
  agentd.setStores(stores, options);
  // The grant asks the cloud as the signed-in user, at the core's site address.
  auto killGrant = [guard, weakStores](const QString& device, const ProcRow& row,
                                       MvKillGrantDone done) {
    withCloudAccount(guard, weakStores,
                     [device, row, done](MvAiEnv* env, QString token, QString base) {
                       if (!env) return done(std::nullopt, QStringLiteral("window closed"));
                       mvFetchKillGrant(*env, token, base, device, row, done);
                     });
  };
  auto* broker = engine->services().put(std::make_shared<MirvanBroker>(
      stores,
      mvWindowBrokerHost(
          engine, &agentd, [guard](const QString& t) { return guard ? guard->translate(t) : t; },
          killGrant, fleetKey)));
  if (!start) return;
  broker->setListenPort(brokerPort);
  broker->startIfEnabled();
  agentd.startIfEnabled();
}

}  // namespace mirvan
