// The broker's reach in a real main window: the global session's address book and
// favourites, the approval dialog on the global session's dialog manager, and the
// daemon tokens of the launcher.
#pragma once

#include <memory>

#include "models/ai/broker.h"

namespace mirvan {

class WindowEngine;
class MirvanAgentdLauncher;

// Peers of a core peer-list event ("peers": a JSON text or array of records).
QList<MvBrokerPeer> mvBrokerPeersFromEvent(const QJsonObject& event);

std::shared_ptr<MvBrokerHost> mvWindowBrokerHost(WindowEngine* engine, MirvanAgentdLauncher* launcher,
                                                 std::function<QString(const QString&)> translate);

}  // namespace mirvan
