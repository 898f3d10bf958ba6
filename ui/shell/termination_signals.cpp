#include "shell/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mirvan {

namespace {

// Written by the handler, read on the UI thread: a signal handler may do
// nothing but async-signal-safe calls, so it only passes the number on.
int gWakeFd = -1;

void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gWakeFd, &number, 1);
  errno = savedErrno;
}

}  // namespace

bool mvQuitOnTerminationSignals() {
  if (gWakeFd >= 0 || !QCoreApplication::instance()) return false;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    qWarning().noquote() << "termination signals: no socket pair:" << strerror(errno);
    return false;
  }
  auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd = fds[1]] {
    unsigned char number = 0;
    bool asked = false;
    while (::read(fd, &number, 1) == 1) {
      qDebug().noquote() << "quitting on signal" << int(number);
      asked = true;
    }
    // exit() rather than quit(): quit() first asks each window
    // to close, and one that asks the user would keep us running.
    if (asked) QCoreApplication::exit(0);
  });
  gWakeFd = fds[0];

  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  bool ok = true;
  for (int signal : {SIGTERM, SIGINT}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace mirvan
