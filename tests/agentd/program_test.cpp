// The mirvan-agentd program itself: start-up lines, a failed bind and the parent watcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/spawn.h"
#include "test_support.h"

namespace mirvan::agentd::testing {
namespace {

using namespace std::chrono_literals;

// Listens on an ephemeral loopback port so that the program cannot bind it.
struct Occupied {
  Occupied() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Occupied() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// The program with its state under a temporary directory; `env` entries precede it.
SpawnResult run_agentd(const TempDir& state, std::vector<std::string> args,
                       std::chrono::milliseconds timeout) {
  std::vector<std::string> full = {"XDG_STATE_HOME=" + state.path().string(),
                                   "MIRVAN_AGENTD_TOKEN=", MIRVAN_AGENTD_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  return run_program({"env", full, timeout});
}

TEST(Program, FailedBind) {
  TempDir state;
  Occupied busy;
  const SpawnResult r = run_agentd(state, {"--port", std::to_string(busy.port)}, 5s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "mirvan-agentd: failed to bind 127.0.0.1:" + std::to_string(busy.port) +
                       ": Address already in use\n");
}

TEST(Program, StartUpLinesAndParentWatcher) {
  TempDir state;
  Occupied probe;  // a port known to be free once closed
  const std::uint16_t port = probe.port;
  ::close(probe.fd);
  probe.fd = -1;
  // A parent that is already gone: the program ends by itself about 3 seconds after start.
  const pid_t gone = [] {
    const SpawnResult r = run_program({"sh", {"-c", "echo $$"}, 5s});
    return static_cast<pid_t>(std::stoi(r.out));
  }();
  const auto start = std::chrono::steady_clock::now();
  const SpawnResult r =
      run_agentd(state, {"--port", std::to_string(port), "--parent-pid", std::to_string(gone)}, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(r.exit_code, 0);
  const std::string audit = (state.path() / "Mirvan" / "agentd-audit.jsonl").string();
  EXPECT_EQ(r.err,
            "mirvan-agentd listening on http://127.0.0.1:" + std::to_string(port) +
                "  (mode: read-only, audit: " + audit + ")\n"
                "mirvan-agentd: terminate_process disabled: started without --server-id\n"
                "mirvan-agentd: WARNING \xE2\x80\x94 no usable secret token (default or empty); "
                "ALL requests will be rejected. Pass a real secret via --token (or "
                "MIRVAN_AGENTD_TOKEN) to enable access.\n");
}

TEST(Program, RefusesAStateDirectoryItCannotTrust) {
  TempDir state;
  const auto dir = state.path() / "Mirvan";
  std::string expected;
  if (::geteuid() == 0) {
    // Another user's directory (only root can make one here).
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    expected = "mirvan-agentd: state directory " + dir.string() + " is owned by another user\n";
  } else {
    write_program(state.path(), "Mirvan", "");
    expected = "mirvan-agentd: state directory " + dir.string() + " is not a directory\n";
  }
  const SpawnResult r = run_agentd(state, {"--port", "0", "--token", "t"}, 5s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, expected);
}

}  // namespace
}  // namespace mirvan::agentd::testing
