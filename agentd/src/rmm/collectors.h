#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvan::rmm {

// Reports keep their members in the documented order; the `raw` objects
// inside are in ascending key order.
using ReportJson = nlohmann::ordered_json;

struct DiskFacts {
  std::string mount;
  std::string fs;
  std::string name;
  bool removable = false;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct InterfaceFacts {
  std::string name;
  std::array<std::uint8_t, 6> mac{};
  std::uint64_t rx_bytes = 0;  // during the sampling window
  std::uint64_t tx_bytes = 0;
};

struct ProcessFacts {
  std::string name;
  float cpu_percent = 0;
  std::uint64_t mem_bytes = 0;
};

// What one health report is computed from.
struct HealthFacts {
  float cpu_percent = 0;
  std::vector<float> per_core_percent;
  std::uint64_t mem_total = 0, mem_used = 0, mem_available = 0;
  std::uint64_t swap_total = 0, swap_free = 0;
  std::vector<DiskFacts> disks;
  std::array<double, 3> load_avg{};
  std::uint64_t uptime_seconds = 0;
  std::uint64_t boot_time = 0;
  std::vector<InterfaceFacts> interfaces;
  double window_seconds = 0.2;
  std::vector<ProcessFacts> processes;
  std::vector<std::optional<float>> temperature_readings;  // the five sensors
};

struct InventoryFacts {
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> kernel_version;
  std::optional<std::string> host_name;
  std::vector<std::string> cpu_brands;  // one per logical CPU
  std::uint64_t mem_total = 0;
  std::uint64_t swap_total = 0;
  std::vector<DiskFacts> disks;
  std::vector<InterfaceFacts> interfaces;
};

// One decimal, halves away from zero.
double round1(double v);

ReportJson health_report(const HealthFacts& facts);
ReportJson inventory_report(const InventoryFacts& facts);

// "MacOS <version> <release name>".
std::string os_long(const std::optional<std::string>& version);
std::string mac_text(const std::array<std::uint8_t, 6>& mac);

// Read the machine (the health facts sample for 200 ms).
HealthFacts read_health_facts();
InventoryFacts read_inventory_facts();

inline ReportJson collect_health() { return health_report(read_health_facts()); }
inline ReportJson collect_inventory() { return inventory_report(read_inventory_facts()); }

}  // namespace mirvan::rmm
