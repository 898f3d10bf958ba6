#include <gtest/gtest.h>

#include "rmm/collectors.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

TEST(Collectors, RoundsToOneDecimalAwayFromZero) {
  struct Case {
    double in, out;
  } cases[] = {{12.25, 12.3}, {0.05, 0.1}, {0.04, 0.0}, {99.95, 100.0}, {-0.05, -0.1}, {7, 7}};
  for (const auto& tc : cases) EXPECT_DOUBLE_EQ(round1(tc.in), tc.out) << tc.in;
}

TEST(Collectors, OsLongNamesTheRelease) {
  struct Case {
    std::optional<std::string> version;
    const char* text;
  } cases[] = {
      {"14.0.1", "MacOS 14.0.1 Sonoma"}, {"10.15.7", "MacOS 10.15.7 Catalina"},
      {"14.2.1", "MacOS 14.2.1 "},       {"11.2.3", "MacOS 11.2.3 Big Sur"},
      {"10.16", "MacOS 10.16 Big Sur"},  {"10.1.5", "MacOS 10.1.5 Puma"},
      {"13.6", "MacOS 13.6 "},           {std::nullopt, "MacOS  "},
  };
  for (const auto& tc : cases) EXPECT_EQ(os_long(tc.version), tc.text);
}

TEST(Collectors, MacAddressIsLowerCaseHex) {
  EXPECT_EQ(mac_text({0x00, 0x1B, 0xa0, 0xff, 0x0c, 0x01}), "00:1b:a0:ff:0c:01");
}

HealthFacts sample_health() {
  HealthFacts f;
  f.cpu_percent = 12.25f;
  f.per_core_percent = {0.05f, 50.0f};
  f.mem_total = 8ull << 30;
  f.mem_used = 2ull << 30;
  f.mem_available = 6ull << 30;
  f.swap_total = 3ull << 20;
  f.swap_free = 1ull << 20;
  f.disks = {{"/", "apfs", "disk1", false, 100ull << 30, 25ull << 30},
             {"/Volumes/X", "msdos", "disk2", true, 10ull << 30, 20ull << 30}};
  f.load_avg = {1.25, 0.5, 0.04};
  f.uptime_seconds = 3600;
  f.boot_time = 1700000000;
  f.interfaces = {{"en0", {}, 1000, 10}, {"en1", {}, 1000, 0}};
  f.window_seconds = 0.2;
  f.processes = {{"a", 1, 1 << 20}, {"b", 5, 0}, {"c", 5, 0}, {"d", 0.5f, 0},
                 {"e", 9, 0}, {"f", 2, 0}, {"g", 3, 0}};
  f.temperature_readings = {std::nullopt, 48.25f, -1.0f, 61.04f, std::nullopt};
  return f;
}

TEST(Collectors, HealthReportFromFixture) {
  ReportJson r = health_report(sample_health());
  EXPECT_EQ(r.dump().substr(0, 59),
            R"({"cpu_percent":12.3,"ram_percent":25.0,"disk_percent":68.2,)");
  const json raw = json(r["raw"]);
  EXPECT_EQ(raw["cpu_per_core"], json::parse("[0.1, 50.0]"));
  EXPECT_EQ(raw["disks"][0], (json{{"mount", "/"}, {"total_gb", 100}, {"used_pct", 75.0}}));
  EXPECT_EQ(raw["disks"][1]["used_pct"], 0.0);  // available above total counts as nothing used
  EXPECT_EQ(raw["load_avg"], json::parse("[1.3, 0.5, 0.0]"));
  EXPECT_EQ(raw["mem_used_mb"], 2048);
  EXPECT_EQ(raw["swap_used_mb"], 2);
  EXPECT_EQ(raw["net_rx_bps"], 10000);
  EXPECT_EQ(raw["net_tx_bps"], 50);
  EXPECT_EQ(raw["temperature_c"], 61.0);
  EXPECT_EQ(raw["process_count"], 7);
  std::vector<std::string> top;
  for (const auto& p : raw["top_processes"]) top.push_back(p["name"]);
  EXPECT_EQ(top, (std::vector<std::string>{"e", "b", "c", "g", "f", "a"}));
  EXPECT_EQ(r["uptime_seconds"], 3600);
  EXPECT_EQ(r["online"], true);
}

TEST(Collectors, NullPercentagesWithoutTotals) {
  HealthFacts f;
  f.disks = {{"/", "", "", false, 0, 0}};
  f.processes = {{"only", 1, 0}};
  ReportJson r = health_report(f);
  EXPECT_TRUE(r["ram_percent"].is_null());
  EXPECT_TRUE(r["disk_percent"].is_null());
  EXPECT_TRUE(r["raw"]["disks"][0]["used_pct"].is_null());
  EXPECT_TRUE(r["raw"]["temperature_c"].is_null());
  EXPECT_EQ(r["raw"]["top_processes"].size(), 1u);
}

TEST(Collectors, InventoryReportFromFixture) {
  InventoryFacts f;
  f.os_name = "Darwin";
  f.os_version = "14.0.1";
  f.kernel_version = "23.0.0";
  f.cpu_brands = {"  Intel(R) Core(TM) i7 \n", "x"};
  f.mem_total = 16ull << 30;
  f.disks = {{"/", "apfs", "disk1", false, 500ull << 30, 0}, {"/b", "apfs", "disk2", true, 1ull << 29, 0}};
  f.interfaces = {{"en0", {0xAA, 0xbb, 0, 1, 2, 3}, 0, 0}};
  ReportJson r = inventory_report(f);
  EXPECT_EQ(r.dump().substr(0, 41), R"({"os_name":"Darwin","os_version":"14.0.1")");
  EXPECT_EQ(r["cpu_model"], "Intel(R) Core(TM) i7");
  EXPECT_EQ(r["cpu_cores"], 2);
  EXPECT_EQ(r["ram_total_mb"], 16384);
  EXPECT_EQ(r["disk_total_gb"], 500);
  EXPECT_EQ(r["agent_version"], "0.16.78");
  const json raw = json(r["raw"]);
  EXPECT_EQ(raw["os_long"], "MacOS 14.0.1 Sonoma");
  EXPECT_EQ(raw["interfaces"][0], (json{{"mac", "aa:bb:00:01:02:03"}, {"name", "en0"}}));
  EXPECT_TRUE(raw["host_name"].is_null());
  EXPECT_TRUE(raw["security"].is_null());
  EXPECT_EQ(raw["total_disk_bytes"], (500ull << 30) + (1ull << 29));
  EXPECT_EQ(raw["disks"][1]["total_gb"], 0);

  InventoryFacts empty;
  ReportJson e = inventory_report(empty);
  EXPECT_EQ(e["os_name"], "");
  EXPECT_EQ(e["cpu_model"], "");
  EXPECT_TRUE(e["raw"]["os_name"].is_null());
}

}  // namespace
}  // namespace mirvan::rmm

namespace mirvan::rmm {
namespace {

// Interface, process, disk and host names are bytes from the system; a report carries them
// as text with the broken sequences replaced, and can always be written.
TEST(Collectors, SystemNamesBecomeValidText) {
  const std::string bad = "en\xff" "0";
  const std::string fixed = "en\xEF\xBF\xBD" "0";
  HealthFacts health = sample_health();
  health.processes = {{bad, 1.0f, 1}};
  health.disks = {{bad, bad, bad, false, 1, 1}};
  const json h = json::parse(health_report(health).dump());
  EXPECT_EQ(h["raw"]["top_processes"][0]["name"], fixed);
  EXPECT_EQ(h["raw"]["disks"][0]["mount"], fixed);

  InventoryFacts inventory;
  inventory.host_name = bad;
  inventory.os_name = bad;
  inventory.os_version = bad;
  inventory.kernel_version = bad;
  inventory.cpu_brands = {bad};
  inventory.disks = {{bad, bad, bad, false, 1, 1}};
  inventory.interfaces = {{bad, {}, 0, 0}};
  const json i = json::parse(inventory_report(inventory).dump());
  EXPECT_EQ(i["os_name"], fixed);
  EXPECT_EQ(i["os_version"], fixed);
  EXPECT_EQ(i["cpu_model"], fixed);
  const json& raw = i["raw"];
  for (const char* key : {"host_name", "kernel_version", "os_name", "os_version", "cpu_model"}) {
    EXPECT_EQ(raw[key], fixed) << key;
  }
  EXPECT_EQ(raw["os_long"], "MacOS " + fixed + " ");
  EXPECT_EQ(raw["interfaces"][0]["name"], fixed);
  for (const char* key : {"fs", "mount", "name"}) EXPECT_EQ(raw["disks"][0][key], fixed) << key;
}

}  // namespace
}  // namespace mirvan::rmm
