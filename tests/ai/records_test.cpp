// How the App reads the agent daemon's diagnostics report and process list:
// defaults for what is missing, whole numbers cut toward zero, skipped list
// members, and a wrongly typed member refusing the whole report.
#include <gtest/gtest.h>

#include <limits>

#include "models/ai/daemon_records.h"

namespace mirvan {
namespace {

MvJson parse(const char* text) { return MvJson::parse(text); }

TEST(DiagnosticsRecord, ReadsTheKeysItUsesWithTheirDefaults) {
  const Diagnostics d = Diagnostics::fromJson(parse(R"({
    "schema_version": 1, "disabled": false, "collected_at_unix": 5,
    "os": {"platform": "linux", "uptime_seconds": 7},
    "uptime_seconds": 86399.9,
    "memory": {"total_mb": 8192.7, "percent_used": 41.5},
    "disks": [{"mount": "/"}, 3, {"mount": "/home", "percent_used": 97.5}],
    "recent_crashes": [{"app": "  Mail  "}, {"app": ""}, {}, 5, {"app": "Mail"}],
    "pending_updates": {"items": [], "os_count": 3},
    "network": {"online": true, "gateway_reachable": true, "interfaces": []},
    "services_of_interest": [{"name": "cron", "status": "running"}, "x"],
    "collection_errors": ["disk timeout", 4],
    "top_processes": [{"pid": 1}]
  })"));
  EXPECT_FALSE(d.disabled);
  EXPECT_EQ(d.platform, "linux");
  EXPECT_EQ(d.uptimeSeconds, 86399);  // the top-level one, cut toward zero
  EXPECT_EQ(d.memTotalMb, 8192);
  EXPECT_EQ(d.memAvailableMb, 0);
  EXPECT_DOUBLE_EQ(d.memPercentUsed, 41.5);
  ASSERT_EQ(d.disks.size(), 2);
  EXPECT_EQ(d.disks[0].mount, "/");
  EXPECT_DOUBLE_EQ(d.disks[0].percentUsed, 0.0);
  EXPECT_DOUBLE_EQ(d.disks[1].percentUsed, 97.5);
  EXPECT_EQ(d.recentCrashApps, QStringList({"Mail", "Mail"}));
  EXPECT_EQ(d.pendingUpdates, 3);
  EXPECT_TRUE(d.online);
  EXPECT_TRUE(d.gatewayReachable);
  ASSERT_EQ(d.services.size(), 1);
  EXPECT_EQ(d.services[0].name, "cron");
  EXPECT_EQ(d.services[0].status, "running");
}

TEST(DiagnosticsRecord, TheDisabledStubAndAnEmptyReportTakeEveryDefault) {
  // What a daemon started with --no-diagnostics answers.
  const Diagnostics stub = Diagnostics::fromJson(parse(R"({
    "schema_version": 1, "disabled": true, "collected_at_unix": 0, "os": {},
    "uptime_seconds": 0, "memory": {}, "disks": [], "top_processes": [],
    "recent_crashes": [], "pending_updates": {"items": [], "os_count": null},
    "recently_installed": [],
    "network": {"gateway_reachable": false, "interfaces": [], "online": false},
    "services_of_interest": [], "collection_errors": []
  })"));
  EXPECT_TRUE(stub.disabled);
  EXPECT_EQ(stub.platform, "");
  EXPECT_EQ(stub.pendingUpdates, 0);
  EXPECT_TRUE(stub.disks.isEmpty());
  const Diagnostics empty = Diagnostics::fromJson(MvJson::object());
  EXPECT_FALSE(empty.disabled);
  EXPECT_FALSE(empty.online);
  EXPECT_EQ(empty.uptimeSeconds, 0);
}

TEST(DiagnosticsRecord, AWronglyTypedMemberRefusesTheWholeReport) {
  for (const char* bad : {
           R"([])",
           R"({"disabled": "yes"})",
           R"({"os": "linux"})",
           R"({"os": {"platform": 5}})",
           R"({"uptime_seconds": "1"})",
           R"({"memory": []})",
           R"({"memory": {"percent_used": "high"}})",
           R"({"disks": {}})",
           R"({"disks": [{"mount": 1}]})",
           R"({"disks": [{"percent_used": "9"}]})",
           R"({"recent_crashes": [{"app": 1}]})",
           R"({"pending_updates": 3})",
           R"({"network": {"online": 1}})",
           R"({"services_of_interest": [{"status": true}]})",
           R"({"collection_errors": "none"})",
       }) {
    EXPECT_THROW(Diagnostics::fromJson(parse(bad)), MvBadReport) << bad;
  }
}

// A hostile peer's daemon sends figures no machine has; each is held within the
// range it can have before the rules, the triage prompt or a list sees it.
TEST(DiagnosticsRecord, HostileFiguresAreHeldWithinTheirRange) {
  const Diagnostics d = Diagnostics::fromJson(parse(R"({
    "uptime_seconds": -1e300,
    "memory": {"total_mb": -8, "available_mb": -1e300, "percent_used": 1e300},
    "disks": [{"mount": "/", "percent_used": 1e300}, {"mount": "/b", "percent_used": -0.5},
              {"mount": "/c", "percent_used": 99.5}],
    "pending_updates": {"os_count": -3}
  })"));
  EXPECT_EQ(d.uptimeSeconds, 0);
  EXPECT_EQ(d.memTotalMb, 0);
  EXPECT_EQ(d.memAvailableMb, 0);
  EXPECT_DOUBLE_EQ(d.memPercentUsed, 100.0);
  ASSERT_EQ(d.disks.size(), 3);
  EXPECT_DOUBLE_EQ(d.disks[0].percentUsed, 100.0);
  EXPECT_DOUBLE_EQ(d.disks[1].percentUsed, 0.0);
  EXPECT_DOUBLE_EQ(d.disks[2].percentUsed, 99.5);
  EXPECT_EQ(d.pendingUpdates, 0);

  const ProcSnapshot s = ProcSnapshot::fromJson(parse(R"({
    "total": {"cpu": 1e300, "mem_used": -1, "mem_total": -1e300, "proc_count": -2},
    "processes": [{"pid": 1, "cpu": 1e300, "mem_bytes": -1e300}, {"pid": 2, "cpu": -3},
                  {"pid": 3, "cpu": 250.5}]
  })"));
  EXPECT_DOUBLE_EQ(s.cpu, 100.0);
  EXPECT_EQ(s.memUsed, 0);
  EXPECT_EQ(s.memTotal, 0);
  EXPECT_EQ(s.procCount, 0);
  ASSERT_EQ(s.processes.size(), 3);
  EXPECT_DOUBLE_EQ(s.processes[0].cpu, 409600.0);  // every core of the largest machine
  EXPECT_EQ(s.processes[0].memBytes, 0);
  EXPECT_DOUBLE_EQ(s.processes[1].cpu, 0.0);
  EXPECT_DOUBLE_EQ(s.processes[2].cpu, 250.5);  // two and a half cores
}

TEST(ProcessSnapshot, ReadsTotalsAndRows) {
  const ProcSnapshot s = ProcSnapshot::fromJson(parse(R"({
    "total": {"cpu": 37, "mem_used": 1073741824.9, "mem_total": 4294967296, "proc_count": 212},
    "processes": [
      {"pid": 4242, "name": "postgres", "cpu": 12.5, "mem_bytes": 52428800, "start_time": 1765000000},
      {"pid": 7.9, "name": 12},
      {"pid": 8, "name": null}
    ]
  })"));
  EXPECT_DOUBLE_EQ(s.cpu, 37.0);
  EXPECT_EQ(s.memUsed, 1073741824);
  EXPECT_EQ(s.memTotal, 4294967296);
  EXPECT_EQ(s.procCount, 212);
  ASSERT_EQ(s.processes.size(), 3);
  EXPECT_EQ(s.processes[0].pid, 4242);
  EXPECT_EQ(s.processes[0].name, "postgres");
  EXPECT_DOUBLE_EQ(s.processes[0].cpu, 12.5);
  EXPECT_EQ(s.processes[0].memBytes, 52428800);
  EXPECT_EQ(s.processes[0].startTime, 1765000000);
  EXPECT_EQ(s.processes[1].pid, 7);
  EXPECT_EQ(s.processes[1].name, "12");  // any value, as text
  EXPECT_EQ(s.processes[1].startTime, 0);
  EXPECT_EQ(s.processes[2].name, "");
}

TEST(ProcessSnapshot, MissingPartsAndRefusals) {
  const ProcSnapshot counted =
      ProcSnapshot::fromJson(parse(R"({"total": 5, "processes": [{"pid": 1}, {"pid": 2}]})"));
  EXPECT_EQ(counted.procCount, 2);  // a total that is no object counts as empty
  EXPECT_DOUBLE_EQ(counted.cpu, 0.0);
  EXPECT_TRUE(ProcSnapshot::fromJson(MvJson::object()).processes.isEmpty());
  for (const char* bad : {
           R"("list")",
           R"({"processes": {}})",
           R"({"processes": [5]})",
           R"({"processes": [{"name": "no pid"}]})",
           R"({"processes": [{"pid": "7"}]})",
           R"({"processes": [{"pid": 7, "cpu": "high"}]})",
           R"({"total": {"mem_used": "1"}})",
       }) {
    EXPECT_THROW(ProcSnapshot::fromJson(parse(bad)), MvBadReport) << bad;
  }
}

// A peer's daemon that answers with far more than it was asked for: the first rows
// asked for are read and the rest of the list is not looked at (the ones past the
// hundredth here would refuse the whole list if they were read).
TEST(ProcessSnapshot, ReadsOnlyTheRowsAskedFor) {
  MvJson rows = MvJson::array();
  for (int i = 0; i < 100'000; ++i)
    rows.push_back(i < kMvProcessesAsked ? MvJson{{"pid", i}, {"name", "p"}}
                                         : MvJson{{"pid", "not a number"}});
  const MvJson answer = {{"processes", rows}};
  struct Case {
    qsizetype asked;
    qsizetype rows;
  } cases[] = {{kMvProcessesAsked, kMvProcessesAsked}, {5, 5}, {0, 0}, {-1, 0}};
  for (const Case& c : cases) {
    const ProcSnapshot s = ProcSnapshot::fromJson(answer, c.asked);
    ASSERT_EQ(s.processes.size(), c.rows) << c.asked;
    if (c.rows) {
      EXPECT_EQ(s.processes.last().pid, c.rows - 1);
    }
  }
  EXPECT_EQ(ProcSnapshot::fromJson(answer).processes.size(), kMvProcessesAsked);
  EXPECT_EQ(ProcSnapshot::fromJson(answer).procCount, kMvProcessesAsked);
}

// The lists of a diagnostics report keep their first entries up to the cap, each
// list on its own, the ones it skips (not objects) not counted.
TEST(DiagnosticsRecord, EachListKeepsAtMostTheCap) {
  MvJson disks = MvJson::array(), crashes = MvJson::array(), services = MvJson::array();
  for (int i = 0; i < 10'000; ++i) {
    disks.push_back(5);
    disks.push_back({{"mount", "/d" + std::to_string(i)}});
    crashes.push_back({{"app", "Mail"}});
    services.push_back({{"name", "svc"}, {"status", "running"}});
  }
  const Diagnostics d = Diagnostics::fromJson(
      {{"disks", disks}, {"recent_crashes", crashes}, {"services_of_interest", services}});
  ASSERT_EQ(d.disks.size(), kMvReportListCap);
  EXPECT_EQ(d.disks.last().mount, "/d" + QString::number(kMvReportListCap - 1));
  EXPECT_EQ(d.recentCrashApps.size(), kMvReportListCap);
  EXPECT_EQ(d.services.size(), kMvReportListCap);
}

TEST(ProcessSnapshot, WholeNumbersStayWithinRange) {
  struct Case {
    const char* json;
    qint64 value;
  } cases[] = {
      {"-7.9", -7},
      {"1e300", std::numeric_limits<qint64>::max()},
      {"-1e300", std::numeric_limits<qint64>::min()},
      {"18446744073709551615", std::numeric_limits<qint64>::max()},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(mvTruncatedInteger(parse(c.json)), c.value) << c.json;
}

}  // namespace
}  // namespace mirvan
