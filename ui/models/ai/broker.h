// The local AI broker: a small HTTP server on 127.0.0.1 through which the
// assistant's tool calls (and an external tool bridge) reach the agent daemons of
// this machine and of the user's machines. Each call is authenticated, checked,
// approved by the operator when it changes something, forwarded and audited. One
// broker per window engine; only the main window serves HTTP, but every window can
// use its in-process operations.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/ai/agentd_caller.h"
#include "models/ai/broker_gate.h"
#include "models/ai/daemon_records.h"
#include "models/ai/kill_grant.h"

class QTcpServer;

namespace mirvan {

class MvAiStores;
class WindowEngine;

struct MvBrokerPeer {
  QString id;
  QString alias;
  QString hostname;
  QString platform;
  bool online = false;
};

struct MvApprovalRequest {
  QString device;
  QString method;
  QString detail;   // the argument summary as text; empty for none
  QString content;  // write_file's content, shown so nothing unseen is approved
};

// What the broker reaches in its window.
class MvBrokerHost {
 public:
  virtual ~MvBrokerHost() = default;
  // The address book of the window's global session, and the favourite peers.
  virtual QList<MvBrokerPeer> addressBook() = 0;
  virtual QList<MvBrokerPeer> favourites() = 0;
  // Asks the core to send the favourites again; failures are ignored.
  virtual void reloadFavourites() = 0;
  // Opens the approval dialog. `done` gets the operator's first answer; the returned
  // function closes the dialog (the broker's 120-second limit, a caller gone). The
  // broker asks one at a time. Throws when no dialog can be shown.
  virtual std::function<void()> askOperator(const MvApprovalRequest& request,
                                            std::function<void(MvDecision)> done) = 0;
  virtual QString auditPath() { return mvBrokerAuditPath(); }
  // The port of this machine's daemon.
  virtual int localAgentdPort() { return kLocalAgentdPort; }
  // The token for a daemon of `device` ("local": the launched daemon's; a peer: the fleet
  // key, or empty for none).
  virtual QString agentdToken(const QString& device) = 0;
  // The local port that reaches a peer's daemon, or the reason there is none.
  virtual void tunnelPort(const QString& peer, std::function<void(int port, QString error)> done) {
    done(0, QStringLiteral("tunnel to %1 not established (peer offline, no saved password, or "
                           "agentd not running)")
                .arg(peer));
  }
  // A connection through `peer`'s tunnel at `port` failed: that tunnel is closed,
  // so the next call opens a new one instead of failing until the broker restarts.
  virtual void connectionFailed(const QString& peer, int port) {
    Q_UNUSED(peer);
    Q_UNUSED(port);
  }
  // Closes every tunnel (the broker stops or goes away with its engine).
  virtual void closeTunnels() {}
  // Fetches the account's fleet key into the secret store; `done` runs when over,
  // whatever the outcome.
  virtual void refreshFleetKey(std::function<void()> done) { done(); }
  // The cloud service's grant to end `row` on `device`, or why there is none
  // (mvKillGrantRefusalText for the service's refusals).
  virtual void fetchKillGrant(const QString& device, const ProcRow& row, MvKillGrantDone done) = 0;
};

inline constexpr int kBrokerDefaultPort = 7700;
// How long the operator has to answer an approval, counted from the request's arrival
// (waiting in line included); unanswered, it is denied.
inline constexpr int kApprovalLimitMs = 120'000;
inline constexpr qint64 kBrokerBodyLimit = 1024 * 1024;
// A connection's request, head and body, must be whole within this time of the
// connection's start or of its previous answer.
inline constexpr int kBrokerRequestMs = 30'000;
inline constexpr int kBrokerMaxConnections = 32;

// A new 40-character pairing token from the unambiguous alphabet.
QString mvNewBrokerToken();
// "127.0.0.1", "localhost" or "[::1]", with any port or none.
bool mvIsLoopbackHost(const QByteArray& host);

class MirvanBroker : public QObject {
  Q_OBJECT
 public:
  MirvanBroker(std::shared_ptr<MvAiStores> stores, std::shared_ptr<MvBrokerHost> host,
               QObject* parent = nullptr);
  ~MirvanBroker() override;

  bool enabledPref() const;
  int portPref() const;
  QString tokenPref();
  QString regenerateToken();
  void setEnabled(bool on);

  // Listens on `port` instead of the stored preference; 0 takes a free port, which
  // port() then tells. Lets several brokers (tests) run side by side.
  void setListenPort(std::optional<int> port) { listenPort_ = port; }

  // The empty text, or why the server could not start.
  QString start();
  void stop();
  QString restart();
  // Starts when enabled, once the window's secrets are in (the stored token must
  // be read, not replaced); a failure is only logged.
  void startIfEnabled();

  bool isRunning() const;
  int port() const { return port_; }
  QString token() const { return token_; }

  // The gate of one call (POST /v1/rpc). Answers the call's withdrawal, for a caller
  // that goes away while the operator is asked: the approval then ends as denied, its
  // dialog closes and nothing is forwarded. Empty, or of no effect once the operator
  // answered.
  std::function<void()> dispatchRpc(const std::optional<QString>& device,
                                    const std::optional<QString>& method, const MvJson& params,
                                    std::function<void(const MvRpcOutcome&)> done);
  // Devices as GET /v1/devices lists them.
  MvJson devicesJson();
  // The address book's peers, then the favourites not already listed, one per ID.
  QList<MvBrokerPeer> knownPeers();

  // In-process operations: straight to the daemon, no approval.
  void captureScreenshot(const QString& device,
                         std::function<void(QString png, QString error)> done);
  void callDaemon(const QString& device, const QString& method, const MvJson& params,
                  MvAgentdDone done);
  void agentdSupportsExec(const QString& device, std::function<void(bool)> done);
  // Up to 100 of the device's processes, the busiest first.
  void listProcesses(const QString& device,
                     std::function<void(std::optional<ProcSnapshot>, QString error)> done);
  // The device's diagnostics report; a report that is no object, or has members of
  // the wrong type, fails like an unreachable daemon.
  void gatherDiagnostics(const QString& device,
                         std::function<void(std::optional<Diagnostics>, QString error)> done);
  // Ends `row`'s process with a kill grant of the cloud service, which the daemon
  // checks; `done` gets the empty text once the process was ended.
  void terminateProcess(const QString& device, const ProcRow& row,
                        std::function<void(QString error)> done);
  struct RemediationResult {
    std::optional<qint64> exitCode;
    QString stdoutText;
    QString stderrText;
  };
  void runRemediationCommand(
      const QString& device, const QString& command,
      std::function<void(std::optional<RemediationResult>, QString error)> done);

  void setCaller(std::shared_ptr<MvAgentdCaller> caller) { caller_ = std::move(caller); }
  MvAgentdCaller& caller();
  MvBrokerHost& host() { return *host_; }
  void setPlatformName(const QString& name) { platform_ = name; }

 private:
  class Connection;
  friend class Connection;
  struct PendingApproval;
  void accept();
  // Closes the connection that has waited longest without a whole request, so that
  // idle or stalled connections of one local user cannot lock everybody else out;
  // false when every connection is being answered.
  bool evictLongestWaiting();
  void openAudit();
  void audit(MvJson line);
  std::function<void()> approve(const QString& device, const QString& method, const MvJson& params,
                                std::function<void(MvDecision)> done);
  void askOperator(const std::shared_ptr<PendingApproval>& pending);
  void askNextOperator();

  std::shared_ptr<MvAiStores> stores_;
  std::shared_ptr<MvBrokerHost> host_;
  std::shared_ptr<MvAgentdCaller> caller_;
  QPointer<QTcpServer> server_;
  int port_ = kBrokerDefaultPort;
  std::optional<int> listenPort_;
  QString token_;
  QSet<QString> alwaysAllow_;
  std::unique_ptr<MvAuditSink> audit_;
  QString platform_;
  QSet<Connection*> connections_;
  quint64 arrivals_ = 0;  // orders the connections by when they began to wait
  // Approvals waiting for the operator in arrival order, the first one shown;
  // answered ones leave at once.
  std::vector<std::shared_ptr<PendingApproval>> approvals_;
};

// The engine's broker (nullptr before the shell made it).
MirvanBroker* mvBrokerOf(WindowEngine* engine);

}  // namespace mirvan
