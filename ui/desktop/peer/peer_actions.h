#pragma once
// The one road from a page to a peer: opens the remote-control, file-transfer or
// port-forward window for a peer ID, and wakes a sleeping machine on the local
// network. Every row action passes the record's own ID.
//
//   PeerActions::connect(this, peer.id);                       // remote control
//   PeerActions::connect(this, peer.id, {.isFileTransfer = true});
//   PeerActions::wakeOnLan(this, peer.id);

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace mirvan {

class WindowEngine;

struct PeerConnectFlags {
  bool isFileTransfer = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
};

// What the actions reach of their window; mvPeerActionDeps builds the real one.
struct PeerActionDeps {
  std::function<bool()> canAddToAb;
  std::function<bool()> saveRecentToAb;  // "enable-save-recent-to-ab"
  std::function<void(const QString& id)> addToAb;
  std::function<void(const QString& id)> openRemoteDesktop;
  std::function<void(const QString& id)> openFileTransfer;
  std::function<void(const QString& id, bool isRdp)> openPortForward;
  std::function<void()> updateLanPeers;
  std::function<QMap<QString, QJsonObject>()> lanPeers;
  std::function<QStringList()> localIpv4;
  std::function<void(const QString& id, const QStringList& ips)> wol;  // main_wol
  std::function<void()> showWolNote;  // the dialog: Wake-on-LAN needs a first connection
  std::function<void(const QString& text)> toast;  // 5 seconds
  std::function<QString(const QString&)> translate;
};

// The deps of the window that holds `context` (its engine and shell).
PeerActionDeps mvPeerActionDeps(QWidget* context);

// Every IPv4 address of this machine's interfaces that is not loopback, in order
// (logging each interface and address).
QStringList mvLocalIpv4Addresses();

class PeerActions {
 public:
  static void connect(QWidget* context, const QString& id, PeerConnectFlags flags = {});
  static void wakeOnLan(QWidget* context, const QString& id);

  // The same with given deps (tests, other windows).
  static void connect(const PeerActionDeps& deps, QWidget* context, const QString& id,
                      PeerConnectFlags flags = {});
  static void wakeOnLan(const PeerActionDeps& deps, const QString& id);
};

// The remote system monitor, which the remote-control feature registers; until it
// does, no page offers it.
struct MvSystemMonitorHook {
  std::function<bool(const QString& platformLabel)> available;
  std::function<void(QWidget* context, const QString& id)> show;
};
void mvSetSystemMonitorHook(MvSystemMonitorHook hook);
// True when a machine of that platform can be watched.
bool mvSystemMonitorOffered(const QString& platformLabel);
void mvShowSystemMonitor(QWidget* context, const QString& id);

// The Wake-on-LAN button beside an offline machine.
class MvWolButton : public QWidget {
  Q_OBJECT
 public:
  explicit MvWolButton(QString id, QWidget* parent = nullptr);
  const QString& id() const { return id_; }

 private:
  QString id_;
};

}  // namespace mirvan
