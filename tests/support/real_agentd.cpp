#include "real_agentd.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <random>

#include "pump_until.h"

namespace mirvan::testing {

RealAgentd::RealAgentd(QString binary, QProcessEnvironment env)
    : binary_(std::move(binary)), env_(std::move(env)) {}

RealAgentd::~RealAgentd() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished();
}

bool RealAgentd::start(const QString& token, const QStringList& args) {
  if (!state_.isValid()) return false;
  port_ = freeLoopbackPort();
  if (port_ == 0) return false;

  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("XDG_STATE_HOME", state_.filePath("state"));
  for (const QString& key : env_.keys()) e.insert(key, env_.value(key));
  process_.setProcessEnvironment(e);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(binary_, QStringList{"--port", QString::number(port_), "--token", token} + args +
                              QStringList{"--parent-pid",
                                          QString::number(QCoreApplication::applicationPid())});
  if (!process_.waitForStarted()) return false;
  return pumpUntil([this] {
           return process_.state() != QProcess::Running || acceptsOnLoopback(port_);
         }) &&
         process_.state() == QProcess::Running;
}

int freeLoopbackPort() {
  // Not one of the ports the kernel picks for outgoing connections: a daemon
  // restarted on its port would now and then find it taken, between the old
  // one's exit and the new one's bind, by some other test's connection, and
  // exit. The daemon's real port lies below that range as well.
  int ephemeralLow = 32768;
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (range.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const int low = range.readAll().simplified().split(' ').value(0).toInt(&ok);
    if (ok) ephemeralLow = low;
  }
  constexpr int kLowest = 10000;
  if (ephemeralLow > kLowest + 1000) {
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> port(kLowest, ephemeralLow - 1);
    for (int tries = 0; tries < 100; ++tries) {
      const int p = port(pick);
      QTcpServer probe;
      if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(p))) return p;
    }
  }
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool acceptsOnLoopback(int port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  return s.waitForConnected(200);
}

}  // namespace mirvan::testing
