// The main window's "Fleet Health" page: the machines the AI broker knows, a scan
// of their diagnostics (four at a time), and the results worst first with a count
// of each status and a Connect button per machine.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/atoms.h"
#include "models/ai/fleet_scan.h"

class QVBoxLayout;

namespace mirvan {

struct MvFleetHealthDeps {
  // The broker's known peers; may throw (the page then lists none).
  std::function<QList<MvBrokerPeer>()> loadPeers;
  MvGatherDiagnostics gather;
  // Opens a remote-control session with the peer.
  std::function<void(const QString& peerId)> connect;
};

class MirvanFleetHealth : public QWidget {
  Q_OBJECT
 public:
  explicit MirvanFleetHealth(MvFleetHealthDeps deps, QWidget* parent = nullptr);

  // "Scan fleet": nothing while a scan runs.
  void runScan();

  bool scanning() const { return scanning_; }
  const std::optional<QList<FleetDeviceHealth>>& results() const { return results_; }
  const std::optional<QString>& error() const { return error_; }
  const QList<MvBrokerPeer>& peers() const { return peers_; }
  kit::MvBtn* scanButton() const { return scanButton_; }

  // The summary chips' texts, in order (for tests).
  QStringList summaryTexts() const;
  // The subtitle a result row shows and its colour.
  static QString subtitle(const FleetDeviceHealth& r);
  static QColor subtitleColor(const FleetDeviceHealth& r);
  static std::optional<Finding> worstFinding(const QList<Finding>& findings);
  static QColor statusColor(FleetStatus status);

 private:
  void loadPeers();
  void rebuild();
  // Each shown count's text and colour.
  QList<QPair<QString, QColor>> summary() const;
  QWidget* buildBody();
  QWidget* buildSummary();
  QWidget* buildResults();
  QWidget* buildIdleList();
  QWidget* buildEmptyCard();

  MvFleetHealthDeps deps_;
  bool scanning_ = false;
  std::optional<QList<FleetDeviceHealth>> results_;
  std::optional<QString> error_;
  QList<MvBrokerPeer> peers_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> body_;
  QPointer<kit::MvBtn> scanButton_;
};

}  // namespace mirvan
