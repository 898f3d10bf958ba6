#include "other_user.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

namespace mirvan::testing {

namespace {

// Only system calls from here on: the child of a threaded process may not allocate.
void say(int fd, const char* text, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}
void say(int fd, const char* text) { say(fd, text, std::strlen(text)); }

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Everything `from` sends goes to the report, until it closes (or resets).
void relayUntilClosed(int from, int report) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    say(report, buffer, static_cast<size_t>(n));
  }
  say(report, "<closed>\n");
}

[[noreturn]] void serve(int port, int report) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
    say(report, "port 0\n");
    ::_exit(1);
  }
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  char line[32];
  const int n = std::snprintf(line, sizeof line, "port %d\n", ntohs(a.sin_port));
  say(report, line, static_cast<size_t>(n));
  for (;;) {
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    relayUntilClosed(c, report);
    ::close(c);
  }
}

[[noreturn]] void dial(int port, const char* bytes, size_t size, int report) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    say(report, "<refused>\n");
    ::_exit(0);
  }
  say(report, "<connected>\n");
  while (size > 0) {
    // A connection closed at once must not end the child before it reports.
    const ssize_t w = ::send(s, bytes, size, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    bytes += w;
    size -= static_cast<size_t>(w);
  }
  relayUntilClosed(s, report);
  ::_exit(0);
}

}  // namespace

bool OtherUser::available() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

namespace {

// Forks a child that becomes "nobody" and runs `body` with the report's end of a pipe.
// The parent gets the child's pid and the pipe's reading end, or -1.
std::pair<int, int> forkAsNobody(const std::function<void(int report)>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) return {-1, -1};
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the test's sockets stays open in the child.
    const int report = fds[1];
    if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(2);
    body(report);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {-1, -1};
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return {pid, fds[0]};
}

}  // namespace

std::unique_ptr<OtherUser> OtherUser::listen(int port) {
  std::unique_ptr<OtherUser> u(new OtherUser);
  std::tie(u->pid_, u->pipe_) = forkAsNobody([port](int report) { serve(port, report); });
  if (u->pid_ > 0) u->readPort();
  return u;
}

std::unique_ptr<OtherUser> OtherUser::connect(int port, const QByteArray& bytes) {
  std::unique_ptr<OtherUser> u(new OtherUser);
  const char* data = bytes.constData();
  const size_t size = static_cast<size_t>(bytes.size());
  std::tie(u->pid_, u->pipe_) =
      forkAsNobody([port, data, size](int report) { dial(port, data, size, report); });
  return u;
}

bool OtherUser::readPort() {
  // The child says its port at once: waiting for that line is waiting for a listen().
  pollfd p{pipe_, POLLIN, 0};
  QByteArray line;
  while (!line.endsWith('\n') && ::poll(&p, 1, 10'000) > 0) {
    char c;
    const ssize_t n = ::read(pipe_, &c, 1);
    if (n <= 0) break;
    line += c;
  }
  port_ = line.startsWith("port ") ? line.mid(5).trimmed().toInt() : 0;
  return port_ > 0;
}

QByteArray OtherUser::report() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = pipe_ >= 0 ? ::read(pipe_, buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    report_.append(buffer, n);
  }
  return report_;
}

OtherUser::~OtherUser() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pipe_ >= 0) ::close(pipe_);
}

}  // namespace mirvan::testing
