#include "shared/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "shared/text.h"

extern char** environ;

namespace mirvan::agentd {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

bool make_pipe(Pipe& p) { return ::pipe2(p.fd, O_CLOEXEC) == 0; }

// Reads what is available; returns false at end of stream.
bool drain(int fd, std::string& into, std::size_t cap, bool& truncated) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = into.size() < cap ? cap - into.size() : 0;
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      into.append(buf, take);
      if (take < static_cast<std::size_t>(n)) truncated = true;
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

SpawnResult run_program(const SpawnRequest& request) {
  SpawnResult result;
  Pipe out_pipe, err_pipe;
  if (!make_pipe(out_pipe) || (request.capture_stderr && !make_pipe(err_pipe))) {
    result.spawn_error = errno_text(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  if (request.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe.fd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a time-out also kills whatever the program started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.spawn_error = errno_text(rc);
    return result;
  }
  out_pipe.close_end(1);
  err_pipe.close_end(1);
  for (int fd : {out_pipe.fd[0], err_pipe.fd[0]}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.timeout;
  bool out_open = true, err_open = request.capture_stderr;
  int status = 0;
  int idle_ms = 1;  // back-off while only the exit is awaited
  for (;;) {
    int wait_ms = 50;
    if (request.timeout.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
    }
    if (out_open || err_open) {
      pollfd fds[2];
      nfds_t n = 0;
      if (out_open) fds[n++] = {out_pipe.fd[0], POLLIN, 0};
      if (err_open) fds[n++] = {err_pipe.fd[0], POLLIN, 0};
      ::poll(fds, n, wait_ms);
      for (nfds_t i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (fds[i].fd == out_pipe.fd[0]) {
          out_open = drain(fds[i].fd, result.out, request.output_cap, result.out_truncated);
        } else {
          err_open = drain(fds[i].fd, result.err, request.output_cap, result.err_truncated);
        }
      }
    } else {
      ::poll(nullptr, 0, std::min(wait_ms, idle_ms));
      idle_ms = std::min(idle_ms * 2, 50);
    }
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      status = 0;  // no such child any more; nothing left to wait for
      break;
    }
  }
  if (!result.timed_out) {
    // Output written just before the exit is still in the pipes. Background children that
    // keep the pipes open are not waited for.
    if (out_open) drain(out_pipe.fd[0], result.out, request.output_cap, result.out_truncated);
    if (err_open) drain(err_pipe.fd[0], result.err, request.output_cap, result.err_truncated);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  } else {
    result.term_signal = SIGKILL;
  }
  return result;
}

}  // namespace mirvan::agentd
