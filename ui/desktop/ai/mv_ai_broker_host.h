// The broker's reach in a real main window: the global session's address book and
// favourites, the approval dialog on the global session's dialog manager, the
// daemon tokens of the window's MirvanAgentd, tunnels to peers' daemons, and the
// cloud's kill grants and fleet key.
#pragma once

#include <memory>

#include "models/ai/broker.h"

namespace mirvan {

class WindowEngine;
class MirvanAgentd;

// Peers of a core peer-list event ("peers": a JSON text or array of records).
QList<MvBrokerPeer> mvBrokerPeersFromEvent(const QJsonObject& event);

// The window's way to the cloud service's kill grant.
using MvKillGrantSource =
    std::function<void(const QString& device, const ProcRow& row, MvKillGrantDone done)>;

// The window's fetch of the account's fleet key into the secret store.
using MvFleetKeySource = std::function<void(std::function<void()> done)>;

// Peers' daemons are reached through the engine's hidden port-forward tunnels.
std::shared_ptr<MvBrokerHost> mvWindowBrokerHost(WindowEngine* engine, MirvanAgentd* agentd,
                                                 std::function<QString(const QString&)> translate,
                                                 MvKillGrantSource killGrant,
                                                 MvFleetKeySource fleetKey = {});

}  // namespace mirvan
