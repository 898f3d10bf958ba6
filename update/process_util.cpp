#include "process_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace mirvan::update {
namespace {

// Output beyond this is dropped: it only goes to the log.
constexpr std::size_t kMaxOutput = 64 * 1024;

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Children start with the default SIGPIPE even when this process ignores it.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// pipe2() is not everywhere; the parent keeps its ends out of every child.
bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, const std::string& input) {
  ProcessOutcome outcome;
  if (argv.empty()) {
    outcome.spawn_error = "no program";
    return outcome;
  }
  int in_pipe[2], out_pipe[2];
  if (!make_pipe(in_pipe)) {
    outcome.spawn_error = std::strerror(errno);
    return outcome;
  }
  if (!make_pipe(out_pipe)) {
    outcome.spawn_error = std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int write_fd = in_pipe[1], read_fd = out_pipe[0];
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    outcome.spawn_error = std::strerror(rc);
    close_fd(write_fd);
    close_fd(read_fd);
    return outcome;
  }

  // Feed the input and drain the output together, so neither side can block the other.
  std::size_t written = 0;
  if (input.empty()) close_fd(write_fd);
  if (write_fd >= 0) ::fcntl(write_fd, F_SETFL, O_NONBLOCK);
  // A child that stops reading must not end this process.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  while (read_fd >= 0) {
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {write_fd, POLLOUT, 0}};
    int count = write_fd >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(write_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close_fd(write_fd);
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      ssize_t n = ::read(read_fd, buffer, sizeof buffer);
      if (n > 0) {
        std::size_t room = kMaxOutput - std::min(kMaxOutput, outcome.output.size());
        outcome.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(read_fd);
      }
    }
  }
  close_fd(write_fd);
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.spawn_error = std::strerror(errno);
      return outcome;
    }
  }
  if (WIFEXITED(status)) {
    outcome.kind = ProcessOutcome::Kind::kExited;
    outcome.exit_code = WEXITSTATUS(status);
  } else {
    outcome.kind = ProcessOutcome::Kind::kSignaled;
  }
  return outcome;
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("no program");
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr.attr, args.data(), environ);
  if (rc != 0) return std::string(std::strerror(rc));
  return std::nullopt;
}

std::optional<std::string> find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::chrono::steady_clock::time_point SystemClock::now() {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool SystemProcessProbe::alive(std::uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // Another user's process is still there.
  return errno == EPERM;
}

void SystemJobReloader::launchctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"launchctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_process(argv);
}

}  // namespace mirvan::update
