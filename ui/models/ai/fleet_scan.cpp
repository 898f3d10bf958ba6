#include "models/ai/fleet_scan.h"

#include <algorithm>
#include <memory>

#include "common.h"

namespace mirvan {

namespace {

struct Scan {
  QList<MvBrokerPeer> queue;                        // the online peers, in list order
  QList<qsizetype> queueAt;                         // each one's index in the peer list
  QList<std::optional<FleetDeviceHealth>> results;  // by index in the peer list
  qsizetype next = 0;
  int running = 0;
  MvGatherDiagnostics gather;
  std::function<void(QList<FleetDeviceHealth>)> done;
};

FleetDeviceHealth judged(const MvBrokerPeer& peer, const std::optional<Diagnostics>& report) {
  const QString label = fleetPeerLabel(peer);
  if (!report) return {peer.id, label, FleetStatus::unavailable, {}, QStringLiteral("unreachable")};
  if (report->disabled)
    return {peer.id,
            label,
            FleetStatus::unavailable,
            {},
            QStringLiteral("AI diagnostics disabled on host")};
  QList<Finding> findings = evaluateRules(*report);
  const FleetStatus status = statusFromFindings(findings);
  return {peer.id, label, status, std::move(findings), {}};
}

void finish(Scan& scan) {
  QList<FleetDeviceHealth> out;
  out.reserve(scan.results.size());
  for (auto& r : scan.results) out << std::move(*r);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return fleetRank(a.status) < fleetRank(b.status);
  });
  auto done = std::move(scan.done);
  done(std::move(out));
}

// One worker: takes the next queued peer until none is left. Answers may come
// at once (a failing tunnel) or later; each continues its own worker only.
void work(const std::shared_ptr<Scan>& scan) {
  if (scan->next >= scan->queue.size()) {
    if (--scan->running == 0) finish(*scan);
    return;
  }
  const qsizetype i = scan->next++;
  const MvBrokerPeer peer = scan->queue.at(i);
  const qsizetype at = scan->queueAt.at(i);
  scan->gather(peer.id, [scan, peer, at](std::optional<Diagnostics> report, const QString&) {
    scan->results[at] = judged(peer, report);
    work(scan);
  });
}

}  // namespace

FleetStatus statusFromFindings(const QList<Finding>& findings) {
  bool medium = false;
  for (const Finding& f : findings) {
    if (f.severity == Severity::high) return FleetStatus::critical;
    medium = medium || f.severity == Severity::medium;
  }
  return medium ? FleetStatus::attention : FleetStatus::healthy;
}

int fleetRank(FleetStatus status) {
  switch (status) {
    case FleetStatus::critical:
      return 0;
    case FleetStatus::attention:
      return 1;
    case FleetStatus::unavailable:
      return 2;
    case FleetStatus::healthy:
      return 3;
    case FleetStatus::offline:
      break;
  }
  return 4;
}

QString fleetPeerLabel(const MvBrokerPeer& peer) {
  if (!peer.alias.isEmpty()) return peer.alias;
  if (!peer.hostname.isEmpty()) return peer.hostname;
  return formatID(peer.id);
}

void scanFleet(const QList<MvBrokerPeer>& peers, MvGatherDiagnostics gather,
               std::function<void(QList<FleetDeviceHealth>)> done) {
  auto scan = std::make_shared<Scan>();
  scan->gather = std::move(gather);
  scan->done = std::move(done);
  scan->results.resize(peers.size());
  for (qsizetype i = 0; i < peers.size(); ++i) {
    const MvBrokerPeer& p = peers.at(i);
    if (p.online) {
      scan->queue << p;
      scan->queueAt << i;
    } else {
      scan->results[i] = FleetDeviceHealth{p.id, fleetPeerLabel(p), FleetStatus::offline, {}, {}};
    }
  }
  scan->running = kFleetWorkers;
  for (int w = 0; w < kFleetWorkers; ++w) work(scan);
}

}  // namespace mirvan
