#include "rmm/collectors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "shared/text.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                          : a + b;
}

json percent_or_null(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return nullptr;
  return round1(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

std::uint64_t disk_used(const DiskFacts& d) {
  return d.available_bytes > d.total_bytes ? 0 : d.total_bytes - d.available_bytes;
}

std::uint64_t rate(std::uint64_t bytes, double window) {
  double r = static_cast<double>(bytes) / std::max(window, 0.001);
  if (!(r >= 0)) return 0;
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Names from the system (interfaces, processes, disks, hosts) are bytes, not text: they enter a
// report only as valid UTF-8, since the JSON writer refuses anything else.
std::string text(std::string_view s) { return agentd::utf8_lossy(s); }

json optional_text(const std::optional<std::string>& s) { return s ? json(text(*s)) : json(nullptr); }

}  // namespace

double round1(double v) { return std::round(v * 10.0) / 10.0; }

std::string mac_text(const std::array<std::uint8_t, 6>& mac) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

std::string os_long(const std::optional<std::string>& version) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"14.0", "Sonoma"},        {"10.16", "Big Sur"},     {"11.0", "Big Sur"},
      {"11.1", "Big Sur"},       {"11.2", "Big Sur"},      {"10.15", "Catalina"},
      {"10.14", "Mojave"},       {"10.13", "High Sierra"}, {"10.12", "Sierra"},
      {"10.11", "El Capitan"},   {"10.10", "Yosemite"},    {"10.9", "Mavericks"},
      {"10.8", "Mountain Lion"}, {"10.7", "Lion"},         {"10.6", "Snow Leopard"},
      {"10.5", "Leopard"},       {"10.4", "Tiger"},        {"10.3", "Panther"},
      {"10.2", "Jaguar"},        {"10.1", "Puma"},         {"10.0", "Cheetah"},
  };
  const std::string v = version.value_or("");
  std::string name;
  for (const auto& [prefix, release] : kNames) {
    if (v.rfind(prefix, 0) == 0) {
      name = release;
      break;
    }
  }
  return "MacOS " + v + " " + name;
}

ReportJson health_report(const HealthFacts& f) {
  std::uint64_t disk_total = 0, disk_used_sum = 0;
  json disks = json::array();
  for (const auto& d : f.disks) {
    disk_total = saturating_add(disk_total, d.total_bytes);
    disk_used_sum = saturating_add(disk_used_sum, disk_used(d));
    disks.push_back({{"mount", text(d.mount)},
                     {"total_gb", d.total_bytes >> 30},
                     {"used_pct", percent_or_null(disk_used(d), d.total_bytes)}});
  }
  std::uint64_t rx = 0, tx = 0;
  for (const auto& i : f.interfaces) {
    rx = saturating_add(rx, i.rx_bytes);
    tx = saturating_add(tx, i.tx_bytes);
  }
  json per_core = json::array();
  for (float c : f.per_core_percent) per_core.push_back(round1(c));

  // Highest CPU first; equal values keep the facility's order.
  std::vector<ProcessFacts> top = f.processes;
  std::stable_sort(top.begin(), top.end(), [](const ProcessFacts& a, const ProcessFacts& b) {
    return a.cpu_percent > b.cpu_percent;
  });
  if (top.size() > 6) top.resize(6);
  json top_json = json::array();
  for (const auto& p : top) {
    top_json.push_back({{"cpu", round1(p.cpu_percent)}, {"mem_mb", p.mem_bytes >> 20}, {"name", text(p.name)}});
  }

  std::optional<float> hottest;
  for (const auto& r : f.temperature_readings) {
    if (r && std::isfinite(*r) && *r > 0 && (!hottest || *r > *hottest)) hottest = *r;
  }

  json raw = {
      {"boot_time", f.boot_time},
      {"cpu_per_core", per_core},
      {"disks", disks},
      {"load_avg", {round1(f.load_avg[0]), round1(f.load_avg[1]), round1(f.load_avg[2])}},
      {"mem_available_mb", f.mem_available >> 20},
      {"mem_total_mb", f.mem_total >> 20},
      {"mem_used_mb", f.mem_used >> 20},
      {"net_rx_bps", rate(rx, f.window_seconds)},
      {"net_tx_bps", rate(tx, f.window_seconds)},
      {"process_count", f.processes.size()},
      {"swap_total_mb", f.swap_total >> 20},
      {"swap_used_mb", (f.swap_total > f.swap_free ? f.swap_total - f.swap_free : 0) >> 20},
      {"temperature_c", hottest ? json(round1(*hottest)) : json(nullptr)},
      {"top_processes", top_json},
  };
  ReportJson report;
  report["cpu_percent"] = round1(f.cpu_percent);
  report["ram_percent"] = ReportJson(percent_or_null(f.mem_used, f.mem_total));
  report["disk_percent"] = ReportJson(percent_or_null(disk_used_sum, disk_total));
  report["uptime_seconds"] = f.uptime_seconds;
  report["online"] = true;
  report["raw"] = ReportJson(raw);
  return report;
}

ReportJson inventory_report(const InventoryFacts& f) {
  std::string cpu_model;
  if (!f.cpu_brands.empty()) {
    const std::string& b = f.cpu_brands.front();
    auto start = b.find_first_not_of(" \t\r\n\f\v");
    auto end = b.find_last_not_of(" \t\r\n\f\v");
    if (start != std::string::npos) cpu_model = text(b.substr(start, end - start + 1));
  }
  std::uint64_t disk_total = 0;
  json disks = json::array();
  for (const auto& d : f.disks) {
    disk_total = saturating_add(disk_total, d.total_bytes);
    disks.push_back({{"fs", text(d.fs)},
                     {"mount", text(d.mount)},
                     {"name", text(d.name)},
                     {"removable", d.removable},
                     {"total_gb", d.total_bytes >> 30}});
  }
  json interfaces = json::array();
  for (const auto& i : f.interfaces) {
    interfaces.push_back({{"mac", mac_text(i.mac)}, {"name", text(i.name)}});
  }
  json raw = {
      {"arch", "x86_64"},
      {"cpu_cores", f.cpu_brands.size()},
      {"cpu_model", cpu_model},
      {"disks", disks},
      {"host_name", optional_text(f.host_name)},
      {"interfaces", interfaces},
      {"kernel_version", optional_text(f.kernel_version)},
      {"os_long", text(os_long(f.os_version))},
      {"os_name", optional_text(f.os_name)},
      {"os_version", optional_text(f.os_version)},
      {"security", nullptr},
      {"software_count", 0},
      {"total_disk_bytes", disk_total},
      {"total_memory_bytes", f.mem_total},
      {"total_swap_bytes", f.swap_total},
  };
  ReportJson report;
  report["os_name"] = text(f.os_name.value_or(""));
  report["os_version"] = text(f.os_version.value_or(""));
  report["cpu_model"] = cpu_model;
  report["cpu_cores"] = f.cpu_brands.size();
  report["ram_total_mb"] = f.mem_total >> 20;
  report["disk_total_gb"] = disk_total >> 30;
  report["software"] = ReportJson::array();
  report["raw"] = ReportJson(raw);
  report["agent_version"] = "0.16.78";
  return report;
}

}  // namespace mirvan::rmm
