#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "rmm/collectors.h"
#include "shared/system_info.h"

namespace mirvan::rmm {
namespace {

struct CpuTimes {
  std::uint64_t busy = 0, total = 0;
};

// "cpu" first, then one entry per logical CPU.
std::vector<CpuTimes> read_cpu_times() {
  std::vector<CpuTimes> out;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line) && line.rfind("cpu", 0) == 0) {
    std::istringstream s(line);
    std::string label;
    s >> label;
    std::uint64_t v, idx = 0, idle = 0;
    CpuTimes t;
    while (s >> v) {
      t.total += v;
      if (idx == 3 || idx == 4) idle += v;
      ++idx;
    }
    t.busy = t.total - idle;
    out.push_back(t);
  }
  return out;
}

float usage(const CpuTimes& a, const CpuTimes& b) {
  if (b.total <= a.total) return 0;
  return static_cast<float>(100.0 * static_cast<double>(b.busy - a.busy) /
                            static_cast<double>(b.total - a.total));
}

std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> read_net_counters() {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    std::istringstream s(line.substr(colon + 1));
    std::uint64_t f[16] = {};
    for (auto& x : f) s >> x;
    out[name] = {f[0], f[8]};
  }
  return out;
}

std::array<std::uint8_t, 6> read_mac(const std::string& iface) {
  std::array<std::uint8_t, 6> mac{};
  std::ifstream in("/sys/class/net/" + iface + "/address");
  std::string text;
  in >> text;
  unsigned v[6] = {};
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(v[i]);
  }
  return mac;
}

std::vector<DiskFacts> disks() {
  std::vector<DiskFacts> out;
  for (const auto& d : agentd::read_disks()) {
    DiskFacts f;
    f.mount = d.mount;
    f.total_bytes = d.total_bytes;
    f.available_bytes = d.available_bytes;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

HealthFacts read_health_facts() {
  HealthFacts f;
  auto cpu0 = read_cpu_times();
  auto net0 = read_net_counters();
  agentd::SystemReader reader;
  reader.refresh_cpu();
  reader.refresh_processes();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  reader.refresh_cpu();
  reader.refresh_memory();
  reader.refresh_processes();
  auto cpu1 = read_cpu_times();
  auto net1 = read_net_counters();
  f.window_seconds = std::max(
      0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  f.cpu_percent = reader.global_cpu_percent();
  for (std::size_t i = 1; i < cpu0.size() && i < cpu1.size(); ++i) {
    f.per_core_percent.push_back(usage(cpu0[i], cpu1[i]));
  }
  const auto mem = reader.memory();
  f.mem_total = mem.total_bytes;
  f.mem_used = mem.used_bytes;
  f.mem_available = mem.total_bytes - std::min(mem.total_bytes, mem.used_bytes);
  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    f.swap_total = static_cast<std::uint64_t>(si.totalswap) * si.mem_unit;
    f.swap_free = static_cast<std::uint64_t>(si.freeswap) * si.mem_unit;
  }
  f.disks = disks();
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) f.load_avg = {load[0], load[1], load[2]};
  const auto host = agentd::read_host_facts();
  f.uptime_seconds = host.uptime_secs;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  f.boot_time = now > f.uptime_seconds ? now - f.uptime_seconds : 0;
  for (const auto& [name, after] : net1) {
    auto before = net0.count(name) ? net0[name] : after;
    InterfaceFacts i;
    i.name = name;
    i.rx_bytes = after.first >= before.first ? after.first - before.first : 0;
    i.tx_bytes = after.second >= before.second ? after.second - before.second : 0;
    f.interfaces.push_back(std::move(i));
  }
  for (const auto& p : reader.processes()) {
    f.processes.push_back({p.name, p.cpu_percent, p.mem_bytes});
  }
  // No SMC temperature sensors on this platform.
  return f;
}

InventoryFacts read_inventory_facts() {
  InventoryFacts f;
  const auto host = agentd::read_host_facts();
  f.os_name = host.os;
  f.os_version = host.os_version;
  f.kernel_version = host.kernel;
  f.host_name = host.hostname;
  agentd::SystemReader reader;
  reader.refresh_memory();
  f.mem_total = reader.memory().total_bytes;
  struct sysinfo si {};
  if (::sysinfo(&si) == 0) f.swap_total = static_cast<std::uint64_t>(si.totalswap) * si.mem_unit;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      f.cpu_brands.push_back(colon == std::string::npos ? "" : line.substr(colon + 1));
    }
  }
  if (f.cpu_brands.empty()) f.cpu_brands.assign(agentd::cpu_count(), "");
  f.disks = disks();
  for (const auto& i : agentd::read_interfaces()) {
    InterfaceFacts x;
    x.name = i.name;
    x.mac = read_mac(i.name);
    f.interfaces.push_back(std::move(x));
  }
  return f;
}

}  // namespace mirvan::rmm
