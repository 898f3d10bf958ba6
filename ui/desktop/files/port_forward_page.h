// The port-forward window's page: the peer's saved TCP tunnels, adding and
// removing them, or (the RDP variant) one button that opens an RDP tunnel.
// The page owns the window's port-forward session ("pf_" + peer id). The
// assistant's own forwards to the peer's daemon are not the user's: the page
// leaves them out.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "models/ffi.h"
#include "models/port_forwards.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace mirvan {

class FFI;
class WindowEngine;
class DisplayKeepAwake;

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(QString id, bool isRdp, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  FFI* ffi() const { return ffi_; }
  // The tunnels the table lists.
  const std::vector<PortForward>& tunnels() const { return tunnels_; }
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* hostField() const { return host_; }
  QLineEdit* remotePortField() const { return remotePort_; }
  // What the page last refused, as the user reads it; empty when nothing was.
  QString refusal() const;
  // The title of the window that shows the page.
  static QString titleKey(bool isRdp);

 private:
  // "Add": refused, with the reason shown and the fields kept, for a missing
  // port, a port field left over from a refused edit, a host of blanks or a
  // local port already used.
  void add();
  void removeTunnel(int localPort);
  void newRdp();
  void refreshTunnelConfig();
  void rebuild();
  void refuse(const QString& text);
  static QString notAPort(const QString& typed);
  QWidget* buildHeader();
  QLineEdit* portField(const QString& name);

  QString id_;
  bool isRdp_;
  QPointer<WindowEngine> engine_;
  QPointer<FFI> ffi_;
  std::vector<PortForward> tunnels_;
  // Every saved tunnel, the assistant's too: a local port is used once.
  std::vector<PortForward> saved_;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  // Port fields whose text is what a refused edit left, with what was typed.
  QHash<QLineEdit*, QString> refusedPorts_;
  QLabel* note_ = nullptr;
  QWidget* banner_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::unique_ptr<DisplayKeepAwake> keepAwake_;
};

}  // namespace mirvan
