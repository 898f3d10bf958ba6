// Tunnels from this machine to the agent daemons of peers: per peer one hidden,
// quiet port-forward session whose forward leads from a local port to the peer's
// 127.0.0.1:21118. Calls for a peer whose tunnel is opening wait for that one
// opening; a connection that fails through a ready tunnel closes it so the next
// call opens it again; a tunnel unused for five minutes closes.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "common/mv_timers.h"

namespace mirvan {

class WindowEngine;

inline constexpr int kPeerAgentdPort = 21118;

// What a tunnel needs of the window's core.
class MvTunnelSessions {
 public:
  virtual ~MvTunnelSessions() = default;
  // Starts the hidden port-forward session "aibroker_pf_<peer>", quiet, under
  // that key in the core and in the engine. Throws when the core refuses.
  virtual void open(const QString& peer) = 0;
  // Forwards `localPort` to the peer's 127.0.0.1:21118. Throws when the core refuses.
  virtual void forward(const QString& peer, int localPort) = 0;
  // Closes the session and removes its registration; failures are ignored.
  virtual void close(const QString& peer) = 0;
};

// The sessions of `engine`'s core.
std::unique_ptr<MvTunnelSessions> mvEngineTunnelSessions(WindowEngine* engine);

class MvDeviceTunnels : public QObject {
  Q_OBJECT
 public:
  static constexpr int kProbeEveryMs = 400;
  static constexpr int kProbeForMs = 8000;
  static constexpr int kProbeConnectMs = 1000;
  static constexpr int kIdleMs = 5 * 60 * 1000;

  MvDeviceTunnels(std::unique_ptr<MvTunnelSessions> sessions, kit::TimerSource& timers,
                  QObject* parent = nullptr);
  ~MvDeviceTunnels() override;

  // The local port that reaches `peer`'s daemon, or the reason there is none.
  using Done = std::function<void(int port, QString error)>;
  void ensure(const QString& peer, Done done);
  // A connection to `port` for `peer` failed: when that is the peer's ready tunnel,
  // it is closed, and the next call opens a new one.
  void connectionFailed(const QString& peer, int port);
  // Closes every tunnel; callers still waiting get the not-established failure.
  void closeAll();

  // The ready tunnel's port, 0 when none is ready.
  int readyPort(const QString& peer) const;
  bool opening(const QString& peer) const;
  // A connection try to the peer's local port is under way.
  bool probing(const QString& peer) const;
  // How many tunnels were opened and how many connection tries were made in all.
  int openings() const { return openings_; }
  int probes() const { return probes_; }

  static QString notEstablished(const QString& peer);

 private:
  struct Tunnel;
  void probe(const std::shared_ptr<Tunnel>& t);
  void finish(const std::shared_ptr<Tunnel>& t, bool ready);
  void close(const std::shared_ptr<Tunnel>& t);
  void armIdle(const std::shared_ptr<Tunnel>& t);

  std::unique_ptr<MvTunnelSessions> sessions_;
  kit::TimerSource& timers_;
  QHash<QString, std::shared_ptr<Tunnel>> tunnels_;
  int openings_ = 0;
  int probes_ = 0;
};

}  // namespace mirvan
