// The methods behind the dispatcher: read-only methods, the guarded mutating ones and the
// signed kill grant.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "main/dispatch.h"
#include "rmm/signed_command.h"
#include "shared/json_write.h"
#include "shared/system_info.h"
#include "test_support.h"

extern char** environ;

namespace mirvan::agentd::testing {
namespace {

using json = nlohmann::json;
constexpr std::int64_t kMethodsNow = 1'700'000'000;

class Methods : public ::testing::Test {
 protected:
  Methods() : now_(std::make_shared<std::atomic<std::int64_t>>(kMethodsNow)) {
    config_ = test_config(state_.path(), now_);
  }
  DispatchResult call(const std::string& method, const json& params) {
    return dispatch_rpc(method, params, config_);
  }
  // The error text, or the compact result.
  std::string outcome(const std::string& method, const json& params) {
    const DispatchResult r = call(method, params);
    return r.ok ? write_json(r.value) : "error: " + r.error;
  }

  TempDir state_, files_;
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  LocalConfig config_;
};

TEST_F(Methods, ReadOnly) {
  const auto dir = files_.path();
  {
    std::ofstream(dir / "small.txt") << "hello";
    std::ofstream(dir / "big.txt") << std::string(65537, 'x');
    std::ofstream(dir / "bin.dat", std::ios::binary) << std::string("a\xFF" "b", 3);
    std::ofstream(dir / "past_ceiling.dat", std::ios::binary) << std::string(kPayloadCeiling + 1, 'x');
  }
  ::mkfifo((dir / "fifo").c_str(), 0600);
  const std::string p = dir.string();
  struct Case {
    const char* name;
    const char* method;
    json params;
    std::string expected;
  };
  const Case cases[] = {
      {"ping", "ping", nullptr, R"({"agent":"mirvan-agentd","mutating":false,"ok":true,"version":"0.1.0"})"},
      {"unknown", "Ping", json::object(), "error: unknown method: Ping"},
      {"read", "read_file", {{"path", p + "/small.txt"}},
       R"({"bytes":5,"content":"hello","path":")" + p + R"(/small.txt"})"},
      {"binary", "read_file", {{"path", p + "/bin.dat"}},
       "{\"bytes\":3,\"content\":\"a\xEF\xBF\xBD" "b\",\"path\":\"" + p + "/bin.dat\"}"},
      {"default limit", "read_file", {{"path", p + "/big.txt"}},
       "error: file too large (65537 bytes > max 65536)"},
      {"raised limit", "read_file", {{"path", p + "/small.txt"}, {"max_bytes", 5}},
       R"({"bytes":5,"content":"hello","path":")" + p + R"(/small.txt"})"},
      {"limit below size", "read_file", {{"path", p + "/small.txt"}, {"max_bytes", 4}},
       "error: file too large (5 bytes > max 4)"},
      // Whatever the caller asks for, one reply carries at most the payload ceiling.
      {"limit above the ceiling", "read_file",
       {{"path", p + "/past_ceiling.dat"}, {"max_bytes", 1ULL << 40}},
       "error: file too large (8388609 bytes > max 8388608)"},
      // Kernel files report size 0 and read on far past any limit.
      {"size reads as 0", "read_file", {{"path", "/proc/self/pagemap"}, {"max_bytes", 1ULL << 40}},
       "error: file too large (8388609 bytes > max 8388608)"},
      {"missing", "read_file", {{"path", p + "/none"}},
       "error: stat failed: No such file or directory"},
      {"fifo never hangs", "read_file", {{"path", p + "/fifo"}}, "error: read failed: not a regular file"},
      {"device never hangs", "read_file", {{"path", "/dev/zero"}, {"max_bytes", 10}},
       "error: read failed: not a regular file"},
      {"directory", "read_file", {{"path", p}}, "error: read failed: not a regular file"},
      {"path not a string", "read_file", {{"path", 7}}, "error: missing param: path"},
      {"params not an object", "read_file", json::array({p}), "error: missing param: path"},
      {"traversal", "read_file", {{"path", p + "/../x"}}, "error: path refused (traversal)"},
      {"sensitive", "list_dir", {{"path", "/home/a/.ssh"}}, "error: path refused (sensitive)"},
      {"list missing dir", "list_dir", {{"path", p + "/none"}},
       "error: read_dir failed: No such file or directory"},
      {"ui_tree here", "ui_tree", nullptr, "error: CGWindowListCopyWindowInfo returned null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.method, c.params), c.expected);
  }
}

TEST_F(Methods, ListDirDoesNotFollowLinks) {
  const auto dir = files_.path();
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  std::ofstream(dir / "f") << "abc";
  const DispatchResult r = call("list_dir", {{"path", dir.string()}});
  ASSERT_TRUE(r.ok) << r.error;
  std::map<std::string, json> by_name;
  for (const auto& e : r.value["entries"]) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["link"]["is_dir"], false);
  EXPECT_EQ(by_name["f"]["size"], 3);
  EXPECT_EQ(r.value["path"], dir.string());
}

TEST_F(Methods, ListProcesses) {
  struct Case {
    json params;
    std::size_t max_rows;
  };
  const Case cases[] = {{{{"limit", 0}}, 1}, {{{"limit", -5}}, 100}, {{{"limit", "3"}}, 100},
                        {{{"limit", 2}, {"sort", "mem"}}, 2}};
  for (const auto& c : cases) {
    const DispatchResult r = call("list_processes", c.params);
    ASSERT_TRUE(r.ok);
    const auto& rows = r.value["processes"];
    EXPECT_GE(rows.size(), 1u);
    EXPECT_LE(rows.size(), c.max_rows);
    EXPECT_GE(r.value["total"]["proc_count"].get<std::uint64_t>(), rows.size());
    for (const auto& row : rows) {
      EXPECT_GE(row["cpu"].get<double>(), 0.0);
      EXPECT_LE(row["cpu"].get<double>(), 100.0);
      EXPECT_EQ(row.size(), 5u);
    }
  }
  const DispatchResult by_mem = call("list_processes", {{"limit", 50}, {"sort", "mem"}});
  const auto& rows = by_mem.value["processes"];
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(rows[i - 1]["mem_bytes"].get<std::uint64_t>(), rows[i]["mem_bytes"].get<std::uint64_t>());
  }
}

TEST(ProcessRows, CpuFigure) {
  struct Case {
    float percent;
    unsigned cores;
    const char* written;
  };
  const Case cases[] = {{98.4f, 8, "12.300000190734863"}, {250.0f, 1, "100.0"},
                        {-3.0f, 1, "0.0"},                 {std::nanf(""), 4, "0.0"},
                        {0.25f, 1, "0.30000001192092896"}, {10.0f, 0, "10.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(json(static_cast<double>(row_cpu(c.percent, c.cores)))), c.written);
  }
}

TEST_F(Methods, ExecDisabledBeforeParams) {
  const std::pair<const char*, const char*> cases[] = {
      {"run_command", "run_command is disabled (read-only mode; start with --allow-exec)"},
      {"write_file", "write_file is disabled (read-only mode; start with --allow-exec)"},
      {"kill_process", "kill_process is disabled (read-only mode; start with --allow-exec)"},
  };
  for (const auto& [method, text] : cases) EXPECT_EQ(outcome(method, nullptr), std::string("error: ") + text);
}

TEST_F(Methods, RunCommand) {
  config_.allow_exec = true;
  config_.command_output_cap = 1000;
  struct Case {
    const char* name;
    json params;
    std::string expected;
  };
  const Case cases[] = {
      {"echo", {{"command", "echo hello"}}, R"({"exit_code":0,"stderr":"","stdout":"hello\n"})"},
      {"failing command is a success", {{"command", "echo e >&2; exit 4"}},
       R"({"exit_code":4,"stderr":"e\n","stdout":""})"},
      {"signal", {{"command", "kill -9 $$"}}, R"({"exit_code":null,"stderr":"","stdout":""})"},
      {"invalid UTF-8", {{"command", "printf 'a\\377'"}},
       "{\"exit_code\":0,\"stderr\":\"\",\"stdout\":\"a\xEF\xBF\xBD\"}"},
      {"denylist in capitals", {{"command", "RM -RF /tmp/x"}},
       "error: command refused by safety denylist (matched: rm -rf /)"},
      {"substring match", {{"command", "echo shutdownx"}},
       "error: command refused by safety denylist (matched: shutdown)"},
      {"missing", {{"cmd", "ls"}}, "error: missing param: command"},
      {"output cap", {{"command", "head -c 5000 /dev/zero | tr '\\0' x"}},
       R"({"exit_code":0,"stderr":"","stdout":")" + std::string(1000, 'x') + R"(","stdout_truncated":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome("run_command", c.params), c.expected);
  }
  config_.command_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(outcome("run_command", {{"command", "sleep 30"}}),
            R"({"exit_code":null,"stderr":"","stdout":"","timed_out":true})");
}

TEST_F(Methods, WriteFile) {
  config_.allow_exec = true;
  const std::string p = files_.path().string();
  struct Case {
    const char* name;
    json params;
    std::string expected;
  };
  const Case cases[] = {
      {"write", {{"path", p + "/out.txt"}, {"content", "h\xC3\xA9"}},
       R"({"bytes_written":3,"path":")" + p + R"(/out.txt"})"},
      {"content missing before guards", {{"path", "~/.zshrc"}}, "error: missing param: content"},
      {"path missing first", {{"content", "x"}}, "error: missing param: path"},
      {"protected", {{"path", "~/.ZSHRC"}, {"content", "x"}}, "error: write refused (protected location)"},
      {"sensitive first", {{"path", "/Users/a/.ssh/config"}, {"content", "x"}},
       "error: path refused (sensitive)"},
      {"traversal", {{"path", "/tmp/../etc/x"}, {"content", "x"}}, "error: path refused (traversal)"},
      {"no parent created", {{"path", p + "/no/dir/x"}, {"content", "x"}},
       "error: write failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome("write_file", c.params), c.expected);
  }
  EXPECT_EQ(read_text(files_.path() / "out.txt"), "h\xC3\xA9");
}

pid_t start_sleeper() {
  pid_t pid = -1;
  char sleep_name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_name, seconds, nullptr};
  posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
  return pid;
}

bool reaped_by_kill(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(Methods, KillProcess) {
  config_.allow_exec = true;
  const std::pair<json, std::string> refusals[] = {
      {{{"pid", "42"}}, "error: missing param: pid"},
      {{{"pid", -1}}, "error: missing param: pid"},
      {{{"pid", 0}}, "error: no such process: 0"},
      {{{"pid", 4294967297ULL}}, "error: no such process: 4294967297"},
      {{{"pid", 2147483648ULL}}, "error: no such process: 2147483648"},
  };
  for (const auto& [params, expected] : refusals) EXPECT_EQ(outcome("kill_process", params), expected);

  const pid_t child = start_sleeper();
  ASSERT_GT(child, 0);
  EXPECT_EQ(outcome("kill_process", {{"pid", child}}),
            R"({"killed":true,"pid":)" + std::to_string(child) + "}");
  EXPECT_TRUE(reaped_by_kill(child));
}

// Signs kill grants the way the cabinet does, with keys made for the test.
class KillGrants : public Methods {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(legacy_pk_, legacy_sk_);
    crypto_sign_keypair(edition_pk_, edition_sk_);
    rmm::BuiltInTrust trust;
    trust.own_cloud_host = "cabinet.test";
    trust.own_edition_key = hex(edition_pk_, 32);
    trust.second_cloud_host = "other.test";
    trust.second_edition_key = hex(edition_pk_, 32);
    trust.legacy_key = hex(legacy_pk_, 32);
    config_.trust = trust;
    config_.cabinet_url = "https://cabinet.test";
    config_.server_id = "srv-1";
  }

  static std::string hex(const unsigned char* data, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, n);
    out.pop_back();
    return out;
  }

  // A grant signed with the legacy pair for `action`.
  json grant(const std::string& nonce, const std::string& action, const json& params,
             std::int64_t issued_at = kMethodsNow, const std::string& server = "srv-1") {
    json g = {{"run_id", 1},        {"server_id", server}, {"command_id", 7}, {"nonce", nonce},
              {"action", action},   {"params", params},    {"issued_at", issued_at},
              {"signature", ""}};
    const auto cmd = rmm::parse_signed_command(g);
    const std::string msg = rmm::canonical_bytes(cmd.value(), action);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()),
                         msg.size(), legacy_sk_);
    g["signature"] = hex(sig, sizeof sig);
    return g;
  }

  json target(pid_t pid, std::int64_t start_offset = 0, const std::string& name = "sleep") {
    SystemReader reader;
    reader.refresh_processes();
    for (const auto& p : reader.processes()) {
      if (p.pid == static_cast<std::uint32_t>(pid)) {
        return {{"pid", pid}, {"name", name}, {"start_time", p.start_time + start_offset}};
      }
    }
    ADD_FAILURE() << "no such child";
    return nullptr;
  }

  std::string terminate(const json& g) { return outcome("terminate_process", g); }

  unsigned char legacy_pk_[32], legacy_sk_[64], edition_pk_[32], edition_sk_[64];
};

TEST_F(KillGrants, Outcomes) {
  const pid_t child = start_sleeper();
  ASSERT_GT(child, 0);
  const json good = grant("n-good", "catalog:kill_process", target(child));
  const json list = grant("n-list", "catalog:list_processes", json::object());
  const json guarded = grant("n-prot", "catalog:kill_process", {{"pid", 1}, {"name", "launchd"}, {"start_time", 0}});
  const json mismatch = grant("n-mis", "catalog:kill_process", target(child, 1));
  const json stale = grant("n-old", "catalog:kill_process", target(child), kMethodsNow - 601);
  const json elsewhere =
      grant("n-dev", "catalog:kill_process", target(child), kMethodsNow, "srv-2");
  json tampered = good;
  tampered["params"]["pid"] = 1234;
  json repeated = good;

  struct Case {
    const char* name;
    json grant;
    std::string expected;
  };
  const Case cases[] = {
      {"not a kill grant keeps its nonce", list, "error: bad_request: not a kill grant"},
      {"the same nonce still works for its own grant", list,
       "error: bad_request: not a kill grant"},
      {"wrong device", elsewhere, "error: wrong_device"},
      {"tampered", tampered, "error: signature: signature verify failed: "},
      {"stale", stale,
       "error: command outside freshness window: issued_at=" + std::to_string(kMethodsNow - 601) +
           " now=" + std::to_string(kMethodsNow)},
      {"protected uses its nonce", guarded, "error: protected"},
      {"protected again", guarded, "error: replayed nonce"},
      {"start time one second off", mismatch, "error: pid_mismatch"},
      {"kill", good, R"({"terminated":true})"},
      {"replayed", good, "error: replayed nonce"},
      {"not a record", json{{"run_id", "x"}}, "error: bad_request: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = terminate(c.grant);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
  EXPECT_TRUE(reaped_by_kill(child));

  // The store is on disk: a fresh daemon state still refuses the used nonce.
  EXPECT_NE(read_text(state_.path() / "procmon-nonces").find("n-good "), std::string::npos);
}

TEST_F(KillGrants, DeviceAndRecordChecks) {
  const json g = grant("n-1", "catalog:kill_process", {{"pid", 999999}, {"name", "x"}, {"start_time", 0}});
  config_.server_id.reset();
  EXPECT_EQ(terminate(g), "error: wrong_device");
  config_.server_id = "srv-1";
  EXPECT_EQ(terminate(g), "error: not_found");

  // A field named twice in the grant is refused when the request body is known.
  const std::string body = R"({"method":"terminate_process","params":{"run_id":1,"run_id":1,)"
                           R"("server_id":"srv-1","command_id":7,"nonce":"n","action":"a",)"
                           R"("params":{},"issued_at":1,"signature":""}})";
  const auto parsed = nlohmann::json::parse(body);
  const DispatchResult r = dispatch_rpc("terminate_process", parsed["params"], config_, &body);
  EXPECT_EQ(r.error, "bad_request: duplicate field `run_id`");
}

TEST_F(Methods, ScreenshotWithFakeCapture) {
  TempDir bin;
  // A PNG header of 100 x 50 written to the path given last.
  write_program(bin.path(), "capture-ok",
                R"(for last; do :; done; printf '\211PNG\r\n\032\n\000\000\000\rIHDR\000\000\000d\000\000\0002xx' > "$last")");
  write_program(bin.path(), "capture-short", R"(for last; do :; done; printf 'tiny' > "$last")");
  write_program(bin.path(), "capture-denied", R"(for last; do :; done; printf 'x' > "$last"; exit 1)");
  struct Case {
    const char* program;
    std::string expected;
  };
  const Case cases[] = {
      {"capture-ok", R"({"base64":"iVBORw0KGgoAAAANSUhEUgAAAGQAAAAyeHg=","bytes":26,"format":"png","height":50,"width":100})"},
      {"capture-short", R"({"base64":"dGlueQ==","bytes":4,"format":"png","height":0,"width":0})"},
      {"capture-denied",
       "error: screencapture failed - grant Mirvan 'Screen Recording' in System Settings > Privacy & Security"},
      {"capture-missing", "error: screencapture spawn failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    config_.screencapture_program = (bin.path() / c.program).string();
    EXPECT_EQ(outcome("screenshot", nullptr), c.expected);
    // No capture file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(state_.path())) {
      EXPECT_EQ(e.path().filename().string().rfind("mirvan-shot-", 0), std::string::npos);
    }
  }
  config_.no_diagnostics = true;
  EXPECT_EQ(outcome("screenshot", nullptr), std::string("error: ") + kDiagnosticsDisabled);
  EXPECT_EQ(outcome("ui_tree", nullptr), std::string("error: ") + kDiagnosticsDisabled);
}

}  // namespace
}  // namespace mirvan::agentd::testing
