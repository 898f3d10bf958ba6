// The real mirvan-agentd as a child of the test on a free loopback port, its
// state (audit file) in a folder of its own; killed with the object.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace mirvan::testing {

class RealAgentd {
 public:
  // `binary`: the daemon's path; `env` adds to (or replaces in) the test's environment.
  explicit RealAgentd(QString binary, QProcessEnvironment env = {});
  ~RealAgentd();
  RealAgentd(const RealAgentd&) = delete;
  RealAgentd& operator=(const RealAgentd&) = delete;

  // Starts it with `--port <free port> --token <token>`, `args` and the test as its
  // parent process, and waits until it listens; false when it does not.
  bool start(const QString& token, const QStringList& args);
  int port() const { return port_; }

 private:
  QString binary_;
  QProcessEnvironment env_;
  QTemporaryDir state_;
  QProcess process_;
  int port_ = 0;
};

// Whether something accepts connections on 127.0.0.1:`port`.
bool acceptsOnLoopback(int port);
// A loopback port that was free a moment ago, for a program that takes its
// port only by number (another process may take it in between), chosen outside
// the range of ports the kernel gives outgoing connections.
int freeLoopbackPort();

}  // namespace mirvan::testing
