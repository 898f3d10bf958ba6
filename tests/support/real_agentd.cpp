#include "real_agentd.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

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
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool acceptsOnLoopback(int port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  return s.waitForConnected(200);
}

}  // namespace mirvan::testing
