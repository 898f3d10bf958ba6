// The main window's fleet side-bar entry: the fleet-health page over the window's
// AI broker.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "desktop/ai/mirvan_fleet_health.h"

namespace mirvan {

class WindowEngine;

// What the page needs of `engine`'s main window: its broker's known peers and
// diagnostics, and the peer actions' connect from `context` once it is set.
MvFleetHealthDeps mvFleetHealthDepsFor(WindowEngine* engine,
                                       std::shared_ptr<QPointer<QWidget>> context);
QWidget* mvBuildFleetHealthPage(WindowEngine* engine);
void registerFleetHealthPage();

}  // namespace mirvan
