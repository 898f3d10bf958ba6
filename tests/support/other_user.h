// Another local user on this machine, played by a child process that runs as the
// unprivileged "nobody" (the tests run as root): it takes a loopback port before the
// App's daemon does, or connects to a port of the App's. What it got comes back
// through a pipe that the test reads without blocking its event loop.
#pragma once

#include <QByteArray>
#include <memory>

namespace mirvan::testing {

class OtherUser {
 public:
  // Whether another user can be played here (root, and a "nobody" to become).
  static bool available();

  // Listens on 127.0.0.1:`port` (0: a free one) and takes one connection after the
  // other. Reports every byte a connection sends, then "<closed>\n" when its sender
  // closed it.
  static std::unique_ptr<OtherUser> listen(int port = 0);
  // Connects to 127.0.0.1:`port` and sends `bytes`. Reports "<connected>\n", then
  // every byte that comes back, then "<closed>\n" once the other side closed; or
  // "<refused>\n".
  static std::unique_ptr<OtherUser> connect(int port, const QByteArray& bytes);

  ~OtherUser();  // ends the process
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // The port it listens on; 0 when listening failed.
  int port() const { return port_; }
  // Everything reported so far (the port line of a listener excepted).
  QByteArray report();

 private:
  OtherUser() = default;
  bool readPort();
  int pid_ = -1;
  int pipe_ = -1;
  int port_ = 0;
  QByteArray report_;
};

}  // namespace mirvan::testing
