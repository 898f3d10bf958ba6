#include "desktop/ai/mv_ai_broker_host.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "common/overlay_dialog_manager.h"
#include "desktop/ai/mv_ai_approval.h"
#include "desktop/mv_session_dialogs.h"
#include "generated/frb.h"
#include "models/ai/ai_stores.h"
#include "models/ai/device_tunnel.h"
#include "models/ai/mirvan_agentd.h"
#include "models/ffi.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

QList<MvBrokerPeer> peersFrom(const QJsonArray& list) {
  QList<MvBrokerPeer> out;
  for (const QJsonValue& v : list) {
    const QJsonObject o = v.toObject();
    const QString id = o.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) continue;
    out << MvBrokerPeer{
        id, o.value(QStringLiteral("alias")).toString(),
        o.value(QStringLiteral("hostname")).toString(),
        o.value(QStringLiteral("platform")).toString(),
        o.value(QStringLiteral("online")).toBool() ||
            o.value(QStringLiteral("status")).toString() == QLatin1String("online")};
  }
  return out;
}

class WindowBrokerHost : public MvBrokerHost {
 public:
  WindowBrokerHost(WindowEngine* engine, MirvanAgentd* agentd,
                   std::function<QString(const QString&)> translate, MvKillGrantSource killGrant,
                   MvFleetKeySource fleetKey)
      : engine_(engine),
        agentd_(agentd),
        translate_(std::move(translate)),
        killGrant_(std::move(killGrant)),
        fleetKey_(std::move(fleetKey)) {
    if (!engine) return;
    auto favourites = favourites_;
    engine->platformFFI().registerEventHandler(
        QStringLiteral("load_fav_peers"), QStringLiteral("mirvan-broker-fav"),
        [favourites](const QJsonObject& e) { *favourites = mvBrokerPeersFromEvent(e); });
  }

  QList<MvBrokerPeer> addressBook() override {
    // The address book of the global session; empty until that model exists.
    auto* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
    QObject* ab = global ? global->slot(FFI::Slot::ab) : nullptr;
    if (!ab) return {};
    QJsonArray list;
    for (const QVariant& v : ab->property("peers").toList())
      list << QJsonObject::fromVariantMap(v.toMap());
    return peersFrom(list);
  }
  QList<MvBrokerPeer> favourites() override { return *favourites_; }
  void reloadFavourites() override {
    try {
      WindowEngine::Scope scope(engine_);
      FRB::mainLoadFavPeers();
    } catch (...) {
    }
  }
  std::function<void()> askOperator(const MvApprovalRequest& request,
                                    std::function<void(MvDecision)> done) override {
    auto* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
    if (!global) throw std::runtime_error("no dialog manager");
    return mvShowAiApproval(*mvDialogManagerFor(*global), request, translate_, std::move(done));
  }
  int localAgentdPort() override { return agentd_ ? agentd_->port() : kLocalAgentdPort; }
  QString agentdToken(const QString& device) override {
    if (!agentd_) return {};
    return device == QLatin1String("local") ? agentd_->localAgentdToken() : agentd_->peerToken();
  }
  void fetchKillGrant(const QString& device, const ProcRow& row, MvKillGrantDone done) override {
    if (!killGrant_) return done(std::nullopt, QStringLiteral("window closed"));
    killGrant_(device, row, std::move(done));
  }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    if (MvDeviceTunnels* t = tunnels()) return t->ensure(peer, std::move(done));
    MvBrokerHost::tunnelPort(peer, std::move(done));
  }
  void connectionFailed(const QString& peer, int port) override {
    if (tunnels_) tunnels_->connectionFailed(peer, port);
  }
  void closeTunnels() override {
    if (tunnels_) tunnels_->closeAll();
  }
  void refreshFleetKey(std::function<void()> done) override {
    if (!fleetKey_) return done();
    fleetKey_(std::move(done));
  }

 private:
  QPointer<WindowEngine> engine_;
  QPointer<MirvanAgentd> agentd_;
  std::function<QString(const QString&)> translate_;
  // Made on the first call for a peer, with the timers of the window's AI stores.
  MvDeviceTunnels* tunnels() {
    if (tunnels_) return tunnels_.get();
    tunnelStores_ = mvShareAiStores(engine_);
    if (!tunnelStores_) return nullptr;
    tunnels_ = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(engine_),
                                                 tunnelStores_->env().timers());
    return tunnels_.get();
  }

  MvKillGrantSource killGrant_;
  MvFleetKeySource fleetKey_;
  std::shared_ptr<MvAiStores> tunnelStores_;  // declared before the tunnels: outlives them
  std::unique_ptr<MvDeviceTunnels> tunnels_;
  std::shared_ptr<QList<MvBrokerPeer>> favourites_ = std::make_shared<QList<MvBrokerPeer>>();
};

}  // namespace

QList<MvBrokerPeer> mvBrokerPeersFromEvent(const QJsonObject& event) {
  const QJsonValue peers = event.value(QStringLiteral("peers"));
  if (peers.isArray()) return peersFrom(peers.toArray());
  return peersFrom(QJsonDocument::fromJson(peers.toString().toUtf8()).array());
}

std::shared_ptr<MvBrokerHost> mvWindowBrokerHost(WindowEngine* engine, MirvanAgentd* agentd,
                                                 std::function<QString(const QString&)> translate,
                                                 MvKillGrantSource killGrant,
                                                 MvFleetKeySource fleetKey) {
  return std::make_shared<WindowBrokerHost>(engine, agentd, std::move(translate),
                                            std::move(killGrant), std::move(fleetKey));
}

}  // namespace mirvan
