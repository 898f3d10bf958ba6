#include "models/ai/device_tunnel.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

#include "generated/frb.h"
#include "models/ffi.h"
#include "models/port_forwards.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// The tunnel's session is known by this, as the engine's registration and in the
// core: under the tunnel window's "pf_" key the two would be one connection.
QString tagOf(const QString& peer) { return QStringLiteral("aibroker_pf_") + peer; }

class EngineTunnelSessions : public MvTunnelSessions {
 public:
  explicit EngineTunnelSessions(WindowEngine* engine) : engine_(engine) {}

  void open(const QString& peer) override {
    if (!engine_) throw std::runtime_error("the window is closed");
    WindowEngine::Scope scope(engine_);
    auto session = std::make_shared<FFI>();
    // Nobody is there to answer its password prompts or connection errors.
    session->setQuiet(true);
    mvRegisterSession(*engine_, tagOf(peer), session);
    session->startPortForward(tagOf(peer));
  }

  // The core saves the forward with the user's tunnels of the peer: it is noted
  // as the assistant's before it exists, and removed again on close.
  void forward(const QString& peer, int localPort) override {
    if (!engine_) throw std::runtime_error("the window is closed");
    WindowEngine::Scope scope(engine_);
    const QString key = tagOf(peer);
    for (int stale : mvTakeStaleAiForwards(peer)) removeForward(key, stale);
    mvNoteAiForward(peer, localPort);
    forwards_.insert(peer, localPort);
    FRB::sessionAddPortForward(key, localPort, QLatin1String(kAiForwardHost), kPeerAgentdPort);
  }

  void close(const QString& peer) override {
    if (!engine_) return;
    WindowEngine::Scope scope(engine_);
    if (forwards_.contains(peer)) {
      const int port = forwards_.take(peer);
      removeForward(tagOf(peer), port);
      mvForgetAiForward(peer, port);
    }
    try {
      if (FFI* session = engine_->services().get<FFI>(tagOf(peer))) session->close();
    } catch (const std::exception&) {
    }
    mvUnregisterSession(*engine_, tagOf(peer));
  }

 private:
  static void removeForward(const QString& key, int port) {
    try {
      FRB::sessionRemovePortForward(key, port);
    } catch (const std::exception& e) {
      qWarning().noquote() << "removing the assistant's forward failed: " +
                                  QString::fromUtf8(e.what());
    }
  }

  QPointer<WindowEngine> engine_;
  QHash<QString, int> forwards_;  // peer -> the local port forwarded to its daemon
};

}  // namespace

std::unique_ptr<MvTunnelSessions> mvEngineTunnelSessions(WindowEngine* engine) {
  return std::make_unique<EngineTunnelSessions>(engine);
}

struct MvDeviceTunnels::Tunnel {
  QString peer;
  int port = 0;
  bool ready = false;
  bool closed = false;
  QList<Done> waiters;
  qint64 firstProbeMs = 0;
  QPointer<QTcpSocket> socket;
  // Separate timers, so that none is replaced from inside its own callback.
  std::unique_ptr<kit::MvTimer> limit;  // the current try's 1 s
  std::unique_ptr<kit::MvTimer> next;   // the pause before the next try
  std::unique_ptr<kit::MvTimer> idle;
};

MvDeviceTunnels::MvDeviceTunnels(std::unique_ptr<MvTunnelSessions> sessions,
                                 kit::TimerSource& timers, QObject* parent)
    : QObject(parent), sessions_(std::move(sessions)), timers_(timers) {}

MvDeviceTunnels::~MvDeviceTunnels() { closeAll(); }

QString MvDeviceTunnels::notEstablished(const QString& peer) {
  return QStringLiteral(
             "tunnel to %1 not established (peer offline, no saved password, or agentd not "
             "running)")
      .arg(peer);
}

int MvDeviceTunnels::readyPort(const QString& peer) const {
  const auto t = tunnels_.value(peer);
  return t && t->ready ? t->port : 0;
}

bool MvDeviceTunnels::opening(const QString& peer) const {
  const auto t = tunnels_.value(peer);
  return t && !t->ready;
}

bool MvDeviceTunnels::probing(const QString& peer) const {
  const auto t = tunnels_.value(peer);
  return t && t->socket;
}

void MvDeviceTunnels::ensure(const QString& peer, Done done) {
  if (const auto t = tunnels_.value(peer)) {
    if (t->ready) {
      armIdle(t);
      return done(t->port, {});
    }
    t->waiters << std::move(done);
    return;
  }
  auto t = std::make_shared<Tunnel>();
  t->peer = peer;
  t->waiters << std::move(done);
  // The core takes a port number, so the port is chosen by binding and letting go.
  {
    QTcpServer chooser;
    if (!chooser.listen(QHostAddress::LocalHost, 0)) {
      tunnels_.insert(peer, t);
      return finish(t, false);
    }
    t->port = chooser.serverPort();
  }
  tunnels_.insert(peer, t);
  ++openings_;
  try {
    sessions_->open(peer);
    sessions_->forward(peer, t->port);
  } catch (const std::exception&) {
    return finish(t, false);
  }
  t->firstProbeMs = timers_.nowUtc().toMSecsSinceEpoch();
  probe(t);
}

void MvDeviceTunnels::probe(const std::shared_ptr<Tunnel>& t) {
  if (t->closed || t->ready) return;
  ++probes_;
  auto* socket = new QTcpSocket(this);
  t->socket = socket;
  std::weak_ptr<Tunnel> weak = t;
  auto failed = [this, weak, socket] {
    auto t = weak.lock();
    if (!t || t->closed || t->ready || t->socket != socket) return;
    if (t->limit) t->limit->cancel();
    t->socket = nullptr;
    socket->abort();
    socket->deleteLater();
    const qint64 nextTry = timers_.nowUtc().toMSecsSinceEpoch() + kProbeEveryMs;
    if (nextTry - t->firstProbeMs >= kProbeForMs) return finish(t, false);
    t->next = timers_.singleShot(kProbeEveryMs, [this, weak] {
      if (auto t = weak.lock()) probe(t);
    });
  };
  connect(socket, &QTcpSocket::connected, this, [this, weak, socket] {
    auto t = weak.lock();
    if (!t || t->closed || t->socket != socket) return;
    if (t->limit) t->limit->cancel();
    t->socket = nullptr;
    socket->abort();
    socket->deleteLater();
    finish(t, true);
  });
  connect(socket, &QTcpSocket::errorOccurred, this,
          [failed](QAbstractSocket::SocketError) { failed(); });
  t->limit = timers_.singleShot(kProbeConnectMs, failed);
  socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(t->port));
}

void MvDeviceTunnels::finish(const std::shared_ptr<Tunnel>& t, bool ready) {
  if (ready) {
    t->ready = true;
    armIdle(t);
  } else {
    close(t);
  }
  const QList<Done> waiters = std::exchange(t->waiters, {});
  for (const Done& done : waiters) {
    if (ready) {
      done(t->port, {});
    } else {
      done(0, notEstablished(t->peer));
    }
  }
}

void MvDeviceTunnels::close(const std::shared_ptr<Tunnel>& t) {
  if (t->closed) return;
  t->closed = true;
  t->ready = false;
  for (auto* timer : {t->limit.get(), t->next.get(), t->idle.get()})
    if (timer) timer->cancel();
  if (t->socket) {
    t->socket->abort();
    t->socket->deleteLater();
    t->socket = nullptr;
  }
  if (t->port) sessions_->close(t->peer);
  if (tunnels_.value(t->peer) == t) tunnels_.remove(t->peer);
}

void MvDeviceTunnels::armIdle(const std::shared_ptr<Tunnel>& t) {
  std::weak_ptr<Tunnel> weak = t;
  t->idle = timers_.singleShot(kIdleMs, [this, weak] {
    if (auto t = weak.lock()) close(t);
  });
}

void MvDeviceTunnels::connectionFailed(const QString& peer, int port) {
  const auto t = tunnels_.value(peer);
  if (t && t->ready && t->port == port) close(t);
}

void MvDeviceTunnels::closeAll() {
  const auto open = tunnels_.values();
  for (const auto& t : open) finish(t, false);
  tunnels_.clear();
}

}  // namespace mirvan
