// The mirvan-agentd program itself: start-up lines, a failed bind and the parent watcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "main/local_config.h"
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

// How long a run may take before the test stops it: generous, since the sanitized
// program starts slowly when the suite runs in parallel on a loaded machine, and a
// program that ends by itself returns as soon as it does.
constexpr std::chrono::seconds kCeiling(60);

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
  const SpawnResult r = run_agentd(state, {"--port", std::to_string(busy.port)}, kCeiling);
  // A status of its own: the App reports the port as taken instead of calling whoever holds it.
  EXPECT_EQ(r.exit_code, kExitPortInUse);
  EXPECT_EQ(r.err, "mirvan-agentd: failed to bind 127.0.0.1:" + std::to_string(busy.port) +
                       ": Address already in use\n");
}

TEST(Program, StartUpLinesAndParentWatcher) {
  TempDir state;
  Occupied probe;  // a port known to be free once closed
  const std::uint16_t port = probe.port;
  ::close(probe.fd);
  probe.fd = -1;
  // A parent that is already gone: the program ends by itself about 3 seconds after
  // start. Only a program that never notices is stopped at the ceiling, without an
  // exit code.
  const pid_t gone = [] {
    const SpawnResult r = run_program({"sh", {"-c", "echo $$"}, kCeiling});
    return static_cast<pid_t>(std::stoi(r.out));
  }();
  const SpawnResult r = run_agentd(
      state, {"--port", std::to_string(port), "--parent-pid", std::to_string(gone)}, kCeiling);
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
  const SpawnResult r = run_agentd(state, {"--port", "0", "--token", "t"}, kCeiling);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, expected);
}

#if defined(__SANITIZE_ADDRESS__)
#define MV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ADDRESS_SANITIZER 1
#endif
#endif

const std::string kProgramPingReply =
    R"({"ok":true,"result":{"agent":"mirvan-agentd","mutating":false,"ok":true,"version":"0.1.0"}})";

std::string read_file_request(const std::string& path, std::uint64_t max_bytes) {
  return rpc_request(R"({"method":"read_file","params":{"max_bytes":)" + std::to_string(max_bytes) +
                         R"(,"path":")" + path + R"("}})",
                     "Authorization: Bearer t\r\n");
}

// A daemon whose address space is capped just above what it uses: a method that needs more
// fails with an error of its own, and the daemon serves on.
TEST(Program, MethodsThatRunOutOfMemoryFailAlone) {
#ifdef MV_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  TempDir state, files;
  const auto ones = files.path() / "ones.dat";
  std::ofstream(ones, std::ios::binary) << std::string(kPayloadCeiling, '\x01');
  AgentdProcess agentd(state.path(), {"--token", "t"});
  ASSERT_EQ(exchange(agentd.port(), rpc_request(R"({"method":"ping"})")).body, kProgramPingReply);
  const rlimit cap{agentd.status_bytes("VmSize") + 32 * 1024 * 1024, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(agentd.pid(), RLIMIT_AS, &cap, nullptr), 0);

  struct Case {
    const char* name;
    std::string request;
    std::string body;
  };
  const Case cases[] = {
      // Reads as size 0 and goes on for hundreds of gigabytes.
      {"huge limit on a kernel file", read_file_request("/proc/self/pagemap", 1ULL << 40),
       R"x({"error":"file too large (8388609 bytes > max 8388608)","ok":false})x"},
      // Escaped, the reply would take 48 MiB.
      {"reply past the memory left", read_file_request(ones.string(), kPayloadCeiling),
       R"({"error":"out of memory","ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(agentd.port(), c.request).body, c.body);
    EXPECT_EQ(exchange(agentd.port(), rpc_request(R"({"method":"ping"})")).body, kProgramPingReply);
  }
}

// Bodies that stall short of their end hold their memory only while they are open.
TEST(Program, StalledBodiesGiveTheirMemoryBack) {
#ifdef MV_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
  TempDir state;
  AgentdProcess agentd(state.path(), {"--token", "t"});
  ASSERT_EQ(exchange(agentd.port(), rpc_request(R"({"method":"ping"})")).body, kProgramPingReply);
  const std::uint64_t before = agentd.status_bytes("VmRSS");
  const std::size_t files_before = agentd.open_files();
  constexpr std::size_t kBody = 1024 * 1024;
  const std::string head = "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kBody) + "\r\n\r\n";
  const std::string most_of_body(kBody - 1, ' ');
  {
    // All of them in flight at once, so the daemon reads them side by side.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 250; ++i) {
      auto& c = *stalled.emplace_back(std::make_unique<RawClient>(agentd.port()));
      if (!c.send(head) || !c.send(most_of_body)) break;  // cut off while the table filled up
    }
  }
  // The daemon reads what was sent before each close, then lets go of the connection; each
  // ping is one more turn of its loop (and may still hold the latest ping's connection).
  for (int turn = 0; turn < 20000 && agentd.open_files() > files_before + 1; ++turn) {
    ASSERT_EQ(exchange(agentd.port(), rpc_request(R"({"method":"ping"})")).body, kProgramPingReply);
  }
  ASSERT_LE(agentd.open_files(), files_before + 1);
  const std::uint64_t after = agentd.status_bytes("VmRSS");
  EXPECT_LT(after, before + 8 * 1024 * 1024) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace mirvan::agentd::testing
