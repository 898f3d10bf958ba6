// The fleet-health scan: every online machine the broker knows is asked for its
// diagnostics report by a pool of four workers, the health rules judge each
// report, and the machines come back worst first. Offline machines are never
// asked; one machine failing never fails the scan.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "models/ai/broker.h"
#include "models/ai/health_rules.h"

namespace mirvan {

enum class FleetStatus { healthy, attention, critical, offline, unavailable };

struct FleetDeviceHealth {
  QString peerId;
  QString label;
  FleetStatus status = FleetStatus::healthy;
  QList<Finding> findings;  // only when a report was read
  QString error;            // "AI diagnostics disabled on host", "unreachable", or empty

  bool operator==(const FleetDeviceHealth&) const = default;
};

inline constexpr int kFleetWorkers = 4;

// Critical with any high finding, attention with any medium one, else healthy.
FleetStatus statusFromFindings(const QList<Finding>& findings);
// Sort rank, smallest first: critical, attention, unavailable, healthy, offline.
int fleetRank(FleetStatus status);
// The alias, else the host name, else the ID.
QString fleetPeerLabel(const MvBrokerPeer& peer);

// One device's diagnostics report, or the failure text (MirvanBroker::gatherDiagnostics).
using MvGatherDiagnostics = std::function<void(
    const QString& device, std::function<void(std::optional<Diagnostics>, QString error)> done)>;

// One result per peer, sorted by rank; machines of equal rank keep the order of
// `peers`, so a scan lists them the same way each time. `done` runs once, on the
// caller's thread, after the last answer.
void scanFleet(const QList<MvBrokerPeer>& peers, MvGatherDiagnostics gather,
               std::function<void(QList<FleetDeviceHealth>)> done);

}  // namespace mirvan
