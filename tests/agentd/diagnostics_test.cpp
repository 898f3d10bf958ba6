// The diagnostics report: collector parsers on fixtures, and the whole report with fake
// programs on PATH, one of which hangs.
#include <gtest/gtest.h>

#include <chrono>

#include "main/diagnostics.h"
#include "main/dispatch.h"
#include "shared/json_write.h"
#include "test_support.h"

namespace mirvan::agentd::testing {
namespace {

using json = nlohmann::json;

TEST(DiagnosticsParsers, PendingUpdates) {
  struct Case {
    const char* output;
    const char* expected;
  };
  const Case cases[] = {
      {"Software Update Tool\n\nFinding available software\nNo new software available.\n",
       R"({"items":[],"os_count":0})"},
      {"Software Update found the following new or updated software:\n"
       "   * Label: Safari17.5-17.5   \n\tTitle: Safari, Version: 17.5\n* Label:\r\n* Labels: x\n",
       R"({"items":["Safari17.5-17.5",""],"os_count":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(parse_pending_updates(c.output)), c.expected);
}

TEST(DiagnosticsParsers, InstallHistory) {
  json history = json::array();
  for (int i = 1; i <= 40; ++i) {
    history.push_back({{"_name", "item" + std::to_string(i)}, {"install_date", "2024-01-01"}});
  }
  const json parsed = parse_install_history(json{{"SPInstallHistoryDataType", history}}.dump());
  ASSERT_EQ(parsed.size(), 25u);
  EXPECT_EQ(parsed.front()["name"], "item16");
  EXPECT_EQ(parsed.back()["name"], "item40");
  EXPECT_EQ(write_json(parse_install_history(R"({"SPInstallHistoryDataType":[{"_name":5},{}]})")),
            R"([{"installed_at":null,"name":""},{"installed_at":null,"name":""}])");
  EXPECT_EQ(write_json(parse_install_history("not json")), "[]");
  EXPECT_EQ(write_json(parse_install_history("{}")), "[]");
}

TEST(DiagnosticsParsers, LaunchctlList) {
  const std::string output =
      "PID\tStatus\tLabel com.openssh.sshd\n"
      "-\t0\tcom.openssh.sshd\n"
      "412\t0\tcom.apple.WindowServer\n"
      "99  0   com.example.other\n"
      "7\t0\n"
      "8\t-9\tcom.apple.cfprefsd\textra\n"
      "-\t0\tcom.openssh.sshd\n";
  EXPECT_EQ(write_json(parse_launchctl_list(output)),
            R"([{"name":"com.openssh.sshd","status":"stopped"},)"
            R"({"name":"com.apple.WindowServer","status":"running"},)"
            R"({"name":"com.apple.cfprefsd","status":"running"},)"
            R"({"name":"com.openssh.sshd","status":"stopped"}])");
}

TEST(DiagnosticsReport, FakeProgramsOnPath) {
  using namespace std::chrono_literals;
  TempDir bin;
  write_program(bin.path(), "softwareupdate", "sleep 30");  // hangs
  write_program(bin.path(), "system_profiler",
                R"(echo '{"SPInstallHistoryDataType":[{"_name":"Xcode","install_date":"2024-05-01T10:00:00Z"}]}')");
  write_program(bin.path(), "launchctl", "printf 'PID\\tStatus\\tLabel\\n-\\t0\\tcom.openssh.sshd\\n'");
  PathPrepend path(bin.path());

  const auto start = std::chrono::steady_clock::now();
  const json report = gather_diagnostics_report(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  EXPECT_EQ(report["collection_errors"], json::array({"pending_updates: softwareupdate: timeout"}));
  EXPECT_EQ(write_json(report["pending_updates"]), R"({"items":[],"os_count":null})");
  EXPECT_EQ(write_json(report["recently_installed"]),
            R"([{"installed_at":"2024-05-01T10:00:00Z","name":"Xcode"}])");
  EXPECT_EQ(write_json(report["services_of_interest"]),
            R"([{"name":"com.openssh.sshd","status":"stopped"}])");
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_FALSE(report.contains("disabled"));
  EXPECT_EQ(report["network"]["gateway_reachable"], report["network"]["online"]);
  EXPECT_LE(report["top_processes"].size(), 8u);
  EXPECT_GT(report["memory"]["total_mb"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(report["os"]["platform"], "linux");
  EXPECT_EQ(report["recent_crashes"], json::array());
}

TEST(DiagnosticsReport, MissingProgramsAndStub) {
  using namespace std::chrono_literals;
  TempDir empty;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  const json report = gather_diagnostics_report(300ms);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(report["collection_errors"],
            json::array({"pending_updates: spawn softwareupdate: No such file or directory",
                         "recently_installed: spawn system_profiler: No such file or directory",
                         "services_of_interest: spawn launchctl: No such file or directory"}));

  LocalConfig off;
  off.no_diagnostics = true;
  const DispatchResult stub = rpc_gather_diagnostics(off);
  ASSERT_TRUE(stub.ok);
  EXPECT_EQ(write_json(stub.value),
            R"({"collected_at_unix":0,"collection_errors":[],"disabled":true,"disks":[],"memory":{},)"
            R"("network":{"gateway_reachable":false,"interfaces":[],"online":false},"os":{},)"
            R"("pending_updates":{"items":[],"os_count":null},"recent_crashes":[],)"
            R"("recently_installed":[],"schema_version":1,"services_of_interest":[],)"
            R"("top_processes":[],"uptime_seconds":0})");
}

TEST(DiagnosticsReport, Rounding) {
  EXPECT_EQ(round1(12.25), 12.3);
  EXPECT_EQ(round1(-12.25), -12.3);
  EXPECT_EQ(round1(0.04), 0.0);
}

}  // namespace
}  // namespace mirvan::agentd::testing
