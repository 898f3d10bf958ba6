#include "shell/fleet_shell.h"

#include <QPointer>
#include <stdexcept>

#include "desktop/pages/home_page.h"
#include "desktop/peer/peer_actions.h"
#include "models/ai/broker.h"
#include "models/window_engine.h"

namespace mirvan {

MvFleetHealthDeps mvFleetHealthDepsFor(WindowEngine* engine,
                                       std::shared_ptr<QPointer<QWidget>> context) {
  QPointer<WindowEngine> e(engine);
  MvFleetHealthDeps deps;
  deps.loadPeers = [e] {
    MirvanBroker* broker = mvBrokerOf(e);
    if (!broker) throw std::runtime_error("no AI broker in this window");
    return broker->knownPeers();
  };
  deps.gather = [e](const QString& device,
                    std::function<void(std::optional<Diagnostics>, QString)> done) {
    MirvanBroker* broker = mvBrokerOf(e);
    if (!broker) return done(std::nullopt, QStringLiteral("broker closed"));
    broker->gatherDiagnostics(device, std::move(done));
  };
  deps.connect = [context](const QString& id) {
    if (*context) PeerActions::connect(*context, id);
  };
  return deps;
}

QWidget* mvBuildFleetHealthPage(WindowEngine* engine) {
  auto context = std::make_shared<QPointer<QWidget>>();
  auto* page = new MirvanFleetHealth(mvFleetHealthDepsFor(engine, context));
  *context = page;
  return page;
}

void registerFleetHealthPage() {
  mvSetNavPageFactory(kit::MvNavItem::fleet, mvBuildFleetHealthPage);
}

}  // namespace mirvan
