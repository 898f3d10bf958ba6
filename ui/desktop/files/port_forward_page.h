// The port-forward window's page: the peer's saved TCP tunnels, adding and
// removing them, or (the RDP variant) one button that opens an RDP tunnel.
// The page owns the window's port-forward session ("pf_" + peer id).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "models/ffi.h"

class QLineEdit;
class QVBoxLayout;

namespace mirvan {

class FFI;
class WindowEngine;
class DisplayKeepAwake;

struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
};

// The tunnels of a peer's configuration ("port_forwards": [[local, host, remote]]);
// nullopt when the text is no such list.
std::optional<std::vector<PortForward>> mvParsePortForwards(const QString& peerJson);
// A port field's whole text as a port (1..65535, no leading zeros); nullopt otherwise.
std::optional<int> mvParsePort(const QString& text);

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(QString id, bool isRdp, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  FFI* ffi() const { return ffi_; }
  const std::vector<PortForward>& tunnels() const { return tunnels_; }
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* hostField() const { return host_; }
  QLineEdit* remotePortField() const { return remotePort_; }

  // "Add": refused with a toast (fields kept) for bad ports or a used local port.
  void add();
  void removeTunnel(int localPort);
  void newRdp();
  void refreshTunnelConfig();

 private:
  void rebuild();
  void toast(const QString& text);

  QString id_;
  bool isRdp_;
  QPointer<WindowEngine> engine_;
  QPointer<FFI> ffi_;
  std::vector<PortForward> tunnels_;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QWidget* banner_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::unique_ptr<DisplayKeepAwake> keepAwake_;
};

}  // namespace mirvan
