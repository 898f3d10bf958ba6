// Start-up: the App from exec to its main window fully painted, against a bare
// Qt Widgets window of the same Qt from exec to its first paint, each started
// as a fresh process (offscreen platform), in turn. Both say "main window
// painted" on stderr once their first paint has gone through.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../common/ratio.h"

extern char** environ;

namespace mirvan::bench {
namespace {

constexpr std::string_view kPainted = "main window painted";

// Milliseconds from spawning `argv` until it prints the painted line; nullopt
// when it exits or stays silent for 30 s. The process and what it started are
// killed either way.
std::optional<double> timeToPaint(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own: the App starts helpers (the daemon), which go with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  std::optional<double> ms;
  if (spawned == 0) {
    std::string seen;
    char buf[4096];
    pollfd pfd{out[0], POLLIN, 0};
    while (::poll(&pfd, 1, 30000) > 0) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(kPainted) != std::string::npos) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        break;
      }
      // Keep only a tail long enough to hold a line cut in two.
      if (seen.size() > 4096) seen.erase(0, seen.size() - 256);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  return ms;
}

std::vector<std::string> environmentFor(const QTemporaryDir& home) {
  const std::string dir = home.path().toStdString();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // The user's own folders and display stay out of it.
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("TMPDIR=") ||
        v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("DISPLAY=") ||
        v.starts_with("MIRVAN_")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + dir);
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  env.push_back("TMPDIR=" + dir);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("MIRVAN_DEBUG=1");  // the App's diagnostics go to stderr
  return env;
}

void BM_StartUpToFirstPaint(benchmark::State& state) {
  QTemporaryDir home;
  const auto env = environmentFor(home);
  const std::vector<std::string> app{MIRVAN_BENCH_APP,
                                     std::string("--core-lib=") + MIRVAN_BENCH_CORE_LIB};
  const std::vector<std::string> bare{MIRVAN_BENCH_BARE};
  // The first start of each makes its settings and warms the disk cache.
  if (!timeToPaint(app, env) || !timeToPaint(bare, env)) {
    state.SkipWithError("a program did not report its first paint");
    return;
  }
  std::vector<double> appMs, bareMs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      const auto b = timeToPaint(bare, env);
      const auto a = timeToPaint(app, env);
      if (!a || !b) {
        state.SkipWithError("a program did not report its first paint");
        return;
      }
      appMs.push_back(*a);
      bareMs.push_back(*b);
      ratios.push_back(*a / *b);
    }
  }
  state.counters["app_ms"] = median(appMs);
  state.counters["bare_ms"] = median(bareMs);
  // The median of the paired ratios: each pair ran under the same load.
  state.counters["startup_ratio"] = median(ratios);
  state.counters["startup_limit"] = 1.5;
  state.counters["startup_ratio_to_limit"] = median(ratios) / 1.5;
}
BENCHMARK(BM_StartUpToFirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvan::bench

BENCHMARK_MAIN();
