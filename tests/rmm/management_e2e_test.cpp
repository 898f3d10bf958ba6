// mirvan-agentd --rmm against a fake management service on loopback HTTPS
// with a CA made at test time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "fake_cloud_server.h"
#include "rmm/private_file.h"
#include "rmm/verify.h"
#include "test_ca.h"
#include "test_main.h"
#include "test_signing.h"

namespace mirvan::rmm {
namespace {

namespace fs = std::filesystem;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeRoute;
using mirvan::testing::RecordedRequest;
using mirvan::testing::TestCa;
using nlohmann::json;

// How long the agent may take for one step before the test gives up. Waits end
// as soon as the awaited event happens; the ceiling only has to outlast a slow,
// sanitized build on a loaded machine.
constexpr std::chrono::seconds kAgentCeiling(120);

class Agent {
 public:
  Agent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string program = MIRVAN_AGENTD_PATH;
      argv.push_back(program.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Agent() { stop(); }
  // Exit status when the agent ended by itself within the time, else nothing.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

class ManagementEndToEnd : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("mv-rmm-e2e-" + std::to_string(::getpid()));
  TestCa ca;
  FakeCloudServer server;
  testing::TestKey legacy, edition;

  void SetUp() override {
    fs::create_directories(dir / "home");
    auto cert = ca.issueServer();
    ASSERT_TRUE(server.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem}));
    std::ofstream(dir / "ca.pem") << ca.root().certPem.toStdString();
    server.setRoute("POST", "/api/rmm/enroll/", {200, R"({"device_token":"dev-token-1"})"});
    server.setRoute("POST", "/api/rmm/health/", {200, "{}"});
    server.setRoute("POST", "/api/rmm/inventory/", {200, "{}"});
    server.setFallback({200, "{}"});
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string base() const { return server.baseUrl().toStdString(); }
  std::string host_port() const { return base().substr(std::string("https://").size()); }

  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir / "home").string()},
            {"XDG_STATE_HOME", (dir / "state").string()},
            {"MIRVAN_RMM_TEST_CA_FILE", (dir / "ca.pem").string()},
            {"MIRVAN_RMM_TEST_LEGACY_KEY", legacy.public_hex()},
            {"MIRVAN_RMM_TEST_EDITION_KEY", edition.public_hex()},
            {"MIRVAN_RMM_TEST_CLOUD_HOST", host_port()}};
  }

  SignedCommand command(std::int64_t id, const std::string& nonce) const {
    SignedCommand c;
    c.run_id = 1;
    c.server_id = "dev-1";
    c.command_id = id;
    c.nonce = nonce;
    c.params = json::object();
    c.issued_at = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return c;
  }

  // The bodies of result posts by command ID.
  static std::map<std::int64_t, json> results_of(const QList<RecordedRequest>& requests) {
    std::map<std::int64_t, json> out;
    for (const auto& r : requests) {
      std::string path = r.path.toStdString();
      const std::string prefix = "/api/rmm/commands/";
      if (r.method == "POST" && path.rfind(prefix, 0) == 0 && path.size() > prefix.size()) {
        auto id = std::stoll(path.substr(prefix.size()));
        out[id] = json::parse(r.body.toStdString(), nullptr, false);
      }
    }
    return out;
  }
  std::map<std::int64_t, json> results() const { return results_of(server.requests()); }

  // The agent posts each result as it has it; a loaded machine may take long.
  bool wait_for_results(std::size_t count) const {
    return server.waitUntil(
        [count](const QList<RecordedRequest>& all) { return results_of(all).size() >= count; },
        kAgentCeiling.count() * 1000);
  }
};

TEST_F(ManagementEndToEnd, EnrollsReportsAndRunsOnlyVerifiedCommands) {
  const fs::path marker = dir / "ran.txt";
  const std::string body = "echo run >> '" + marker.string() + "'; echo done";

  // A script bound to its interpreter, signed through the edition pair after `before_signing`.
  auto bash_script = [&](std::int64_t id, const char* nonce,
                         const std::function<void(SignedCommand&)>& before_signing) {
    SignedCommand c = command(id, nonce);
    before_signing(c);
    c.interpreter = "bash";
    c.body = body;
    c.edition_action = "script2:bash:" + sha256_hex(body);
    testing::sign_edition(c, edition);
    return c;
  };
  const auto as_is = [](SignedCommand&) {};

  // 1: a script bound to its interpreter, edition pair.
  SignedCommand script = bash_script(1, "n-script", as_is);
  // 2: the same command again: a replay.
  SignedCommand replay = script;
  replay.command_id = 2;  // the id is covered by the signature, so re-sign as the cabinet did
  testing::sign_edition(replay, edition);
  replay.nonce = "n-script";
  // 3: tampered body after signing.
  SignedCommand tampered = bash_script(3, "n-tampered", as_is);
  tampered.params = json{{"x", 1}};
  // 4: expired.
  SignedCommand expired = bash_script(4, "n-expired", [](SignedCommand& c) { c.issued_at -= 601; });
  // 5: another device.
  SignedCommand other = bash_script(5, "n-other", [](SignedCommand& c) { c.server_id = "dev-2"; });
  // 6: unsigned.
  SignedCommand unsigned_cmd = command(6, "n-unsigned");
  unsigned_cmd.interpreter = "bash";
  unsigned_cmd.body = body;
  unsigned_cmd.action = "script:" + sha256_hex(body);
  // 7: a catalogue action through the legacy pair.
  SignedCommand inventory = command(7, "n-inventory");
  inventory.action = "catalog:collect_inventory_now";
  testing::sign_legacy(inventory, legacy);

  json poll = {{"commands", json::array()}, {"next_poll_s", 30}};
  for (const auto* c : {&script, &replay, &tampered, &expired, &other, &unsigned_cmd, &inventory}) {
    poll["commands"].push_back(testing::to_json(*c));
  }
  server.setRoute("GET", "/api/rmm/commands/poll/", {200, QByteArray::fromStdString(poll.dump())});

  auto e = env();
  e["MIRVAN_RMM_ENROLL_TOKEN"] = "enroll-secret";
  Agent agent({"--rmm", "--cabinet-url", base() + "/", "--server-id", "dev-1", "--uuid", "u-1"}, e);
  ASSERT_TRUE(wait_for_results(7));
  agent.stop();

  auto r = results();
  EXPECT_EQ(r[1], (json{{"error_message", ""}, {"exit_code", 0}, {"output", "done\n"}}));
  EXPECT_EQ(r[2]["error_message"], "replayed nonce");
  EXPECT_EQ(r[3]["error_message"].get<std::string>().rfind("signature (edition key): ", 0), 0u);
  EXPECT_EQ(r[4]["error_message"].get<std::string>().rfind("command outside freshness window: issued_at=", 0), 0u);
  EXPECT_EQ(r[5]["error_message"], "wrong_device");
  EXPECT_EQ(r[6]["error_message"], "no acceptable signature: no edition pair came and no legacy pair came");
  EXPECT_EQ(r[7], (json{{"error_message", ""}, {"exit_code", 0}, {"output", "inventory refresh requested"}}));
  for (std::int64_t id = 2; id <= 6; ++id) {
    EXPECT_EQ(r[id]["exit_code"], -1) << id;
    EXPECT_EQ(r[id]["output"], "") << id;
  }
  std::string ran;
  ASSERT_TRUE(read_whole_file(marker.string(), ran));
  EXPECT_EQ(ran, "run\n");  // executed once

  // Enrollment without Authorization, everything after it with the device token.
  bool enrolled = false, health = false, inventory_posts = false;
  for (const auto& req : server.requests()) {
    const std::string path = req.path.toStdString();
    if (path == "/api/rmm/enroll/") {
      enrolled = true;
      EXPECT_TRUE(req.header("authorization").isEmpty());
      EXPECT_EQ(json::parse(req.body.toStdString()),
                (json{{"enroll_token", "enroll-secret"}, {"server_id", "dev-1"}, {"uuid", "u-1"}}));
    } else {
      EXPECT_EQ(req.header("authorization").toStdString(), "Device dev-token-1") << path;
    }
    if (path == "/api/rmm/health/") {
      health = true;
      auto report = json::parse(req.body.toStdString());
      EXPECT_EQ(report["online"], true);
      EXPECT_EQ(report["raw"]["rmm_trust"],
                (json{{"edition_key", true}, {"legacy_accepted", true}, {"own_id_known", true}}));
      EXPECT_EQ(req.body.toStdString().rfind("{\"cpu_percent\":", 0), 0u);
    }
    if (path == "/api/rmm/inventory/") {
      inventory_posts = true;
      EXPECT_EQ(json::parse(req.body.toStdString())["agent_version"], "0.16.78");
    }
  }
  EXPECT_TRUE(enrolled);
  EXPECT_TRUE(health);
  EXPECT_TRUE(inventory_posts);

  const fs::path token_file = dir / "state" / "Mirvan" / "mirvan-rmm-device-token.txt";
  std::string token;
  ASSERT_TRUE(read_whole_file(token_file.string(), token));
  EXPECT_EQ(token, "dev-token-1");
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string plist;
  ASSERT_TRUE(read_whole_file(
      (dir / "home" / "Library" / "LaunchAgents" / "com.mirvan.agent.rmm.plist").string(), plist));
  EXPECT_NE(plist.find("<string>--server-id</string>\n    <string>dev-1</string>"),
            std::string::npos);
}

TEST_F(ManagementEndToEnd, StartFailuresEndTheAgent) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string enroll_route_body;
  } cases[] = {
      {"no_token", {"--rmm"}, ""},
      {"cleartext", {"--rmm", "--cabinet-url", "http://localhost:80@evil.example/", "--device-token", "t"}, ""},
      {"empty_enrolled_token", {"--rmm", "--enroll-token", "e"}, R"({"device_token":""})"},
  };
  for (auto& tc : cases) {
    if (!tc.enroll_route_body.empty()) {
      server.setRoute("POST", "/api/rmm/enroll/", {200, QByteArray::fromStdString(tc.enroll_route_body)});
      tc.args.push_back("--cabinet-url");
      tc.args.push_back(base());
    }
    tc.args.push_back("--token-path");
    tc.args.push_back((dir / tc.name / "token.txt").string());
    Agent agent(tc.args, env());
    EXPECT_EQ(agent.wait_exit(kAgentCeiling), std::optional<int>(1)) << tc.name;
  }
}

TEST_F(ManagementEndToEnd, UntrustedServerCertificateIsRefused) {
  // A server whose certificate no trusted CA signed: the poll never succeeds.
  FakeCloudServer stranger;
  auto self = TestCa::selfSignedServer();
  ASSERT_TRUE(stranger.start(FakeCloudServer::TlsIdentity{self.certPem, self.keyPem}));
  Agent agent({"--rmm", "--cabinet-url", stranger.baseUrl().toStdString(), "--enroll-token", "e",
               "--token-path", (dir / "t" / "token.txt").string()},
              env());
  EXPECT_EQ(agent.wait_exit(kAgentCeiling), std::optional<int>(1));
  EXPECT_TRUE(stranger.requests().isEmpty());
}

}  // namespace
}  // namespace mirvan::rmm

// The fake service runs Qt networking on its own thread, which needs an
// application object. The program's main has read the Google Test options and chosen
// this source's cases.
MV_TEST_MAIN(argc, argv) {
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
