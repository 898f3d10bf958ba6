#include "desktop/peer/peer_actions.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QNetworkInterface>

#include "common.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/mirvan_square_button.h"
#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/home_models.h"
#include "models/peer_model.h"
#include "models/shell_window.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kWolIcon = 0xF00B8;

QString familyName(QAbstractSocket::NetworkLayerProtocol p) {
  switch (p) {
    case QAbstractSocket::IPv4Protocol:
      return "IPv4";
    case QAbstractSocket::IPv6Protocol:
      return "IPv6";
    case QAbstractSocket::AnyIPProtocol:
      return "ANY";
    default:
      return "Unix";
  }
}

void openResult(const OpenResult& r) {
  if (!r.ok) qDebug().noquote() << "opening the window failed: " + r.error;
}

}  // namespace

QStringList mvLocalIpv4Addresses() {
  QStringList ips;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    qDebug().noquote() << "== Interface: " + iface.name() + " ==";
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      const QHostAddress a = entry.ip();
      qDebug().noquote() << a.toString() + " lo: " + (a.isLoopback() ? "true" : "false") + " " +
                                familyName(a.protocol());
      if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) ips << a.toString();
    }
  }
  return ips;
}

PeerActionDeps mvPeerActionDeps(QWidget* context) {
  QPointer<WindowEngine> engine(context ? WindowEngine::of(context) : nullptr);
  if (!engine) engine = WindowEngine::current();
  QPointer<QWidget> anchor(context);
  auto global = [engine]() -> FFI* { return engine ? engine->globalSessionAs<FFI>() : nullptr; };
  auto shell = [engine]() -> ShellWindow* {
    WindowEngine::Scope scope(engine);
    return ShellWindow::current();
  };
  PeerActionDeps d;
  d.canAddToAb = [global] {
    UserModel* user = mvUserModelOf(global());
    return user && user->canAddToAb();
  };
  d.saveRecentToAb = [engine] {
    WindowEngine::Scope scope(engine);
    return optionToBool("enable-save-recent-to-ab", FRB::mainGetOption("enable-save-recent-to-ab"));
  };
  d.addToAb = [global](const QString& id) {
    if (AbModel* ab = mvAbModelOf(global())) ab->addId(id);
  };
  d.openRemoteDesktop = [shell](const QString& id) {
    if (ShellWindow* s = shell()) s->windows().newRemoteDesktop(id, openResult);
  };
  d.openFileTransfer = [shell](const QString& id) {
    if (ShellWindow* s = shell()) s->windows().newFileTransfer(id, openResult);
  };
  d.openPortForward = [shell](const QString& id, bool rdp) {
    if (ShellWindow* s = shell()) s->windows().newPortForward(id, rdp, openResult);
  };
  d.updateLanPeers = [global] {
    if (PeersModel* peers = mvPeersModelOf(global())) peers->updateLanPeers();
  };
  d.lanPeers = [global] {
    PeersModel* peers = mvPeersModelOf(global());
    return peers ? peers->lanPeers() : QMap<QString, QJsonObject>();
  };
  d.localIpv4 = mvLocalIpv4Addresses;
  d.wol = [engine](const QString& id, const QStringList& ips) {
    WindowEngine::Scope scope(engine);
    FRB::mainWol(id, ips);
  };
  d.showWolNote = [engine, global] {
    FFI* g = global();
    if (!g) return;
    WindowEngine::Scope scope(engine);
    if (OverlayDialogManager* manager = mvDialogManagerFor(*g)) mvShowWolMacDialog(*manager);
  };
  d.toast = [anchor](const QString& text) {
    if (anchor) showToast(anchor, text, 5000);
  };
  d.translate = [](const QString& text) { return mvKitTr(text); };
  return d;
}

void PeerActions::connect(QWidget* context, const QString& id, PeerConnectFlags flags) {
  connect(mvPeerActionDeps(context), context, id, flags);
}

void PeerActions::wakeOnLan(QWidget* context, const QString& id) {
  wakeOnLan(mvPeerActionDeps(context), id);
}

void PeerActions::connect(const PeerActionDeps& d, QWidget* context, const QString& id,
                          PeerConnectFlags flags) {
  if (id.isEmpty()) return;
  QString clean = id;
  clean.remove(QLatin1Char(' '));
  if (d.canAddToAb && d.canAddToAb() && d.saveRecentToAb && d.saveRecentToAb() && d.addToAb)
    d.addToAb(clean);
  if (flags.isFileTransfer) {
    if (d.openFileTransfer) d.openFileTransfer(clean);
  } else if (flags.isTcpTunneling || flags.isRDP) {
    if (d.openPortForward) d.openPortForward(clean, flags.isRDP);
  } else if (d.openRemoteDesktop) {
    d.openRemoteDesktop(clean);
  }
  // The field the ID was typed into gives up the keyboard.
  if (context) {
    if (QWidget* focused = context->window()->focusWidget()) focused->clearFocus();
  }
}

void PeerActions::wakeOnLan(const PeerActionDeps& d, const QString& id) {
  if (d.updateLanPeers) d.updateLanPeers();
  const QMap<QString, QJsonObject> lan = d.lanPeers ? d.lanPeers() : QMap<QString, QJsonObject>();
  QStringList shown;
  for (auto it = lan.cbegin(); it != lan.cend(); ++it) shown << it.key();
  qDebug().noquote() << "lanPeers in button:" << shown;
  const QStringList ips = d.localIpv4 ? d.localIpv4() : QStringList();
  qDebug().noquote() << "ips: " << ips;
  if (!lan.contains(id)) {
    if (d.showWolNote) d.showWolNote();
    return;
  }
  if (d.wol) d.wol(id, ips);
  QStringList entries;
  const QJsonObject ipMac = lan.value(id);
  for (auto it = ipMac.constBegin(); it != ipMac.constEnd(); ++it)
    entries << it.key() + " (" + it.value().toString() + ")";
  const QString head = d.translate ? d.translate("android_sending_wol") : "android_sending_wol";
  if (d.toast) d.toast(head + entries.join(","));
}

namespace {
MvSystemMonitorHook& systemMonitorHook() {
  static MvSystemMonitorHook hook;
  return hook;
}
}  // namespace

void mvSetSystemMonitorHook(MvSystemMonitorHook hook) { systemMonitorHook() = std::move(hook); }

bool mvSystemMonitorOffered(const QString& platformLabel) {
  const MvSystemMonitorHook& hook = systemMonitorHook();
  return hook.available && hook.show && hook.available(platformLabel);
}

void mvShowSystemMonitor(QWidget* context, const QString& id) {
  if (const auto& show = systemMonitorHook().show) show(context, id);
}

MvWolButton::MvWolButton(QString id, QWidget* parent) : QWidget(parent), id_(std::move(id)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<MvWolButton> self(this);
  auto* square = new MvSquareIconButton(kWolIcon, mvKitTr("WOL"), [self] {
    if (self) PeerActions::wakeOnLan(self, self->id_);
  });
  square->setObjectName("mv-wol");
  layout->addWidget(square);
  setFixedSize(28, 28);
}

}  // namespace mirvan
