#include "main/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <thread>

#include "main/local_config.h"
#include "shared/json_read.h"
#include "shared/spawn.h"
#include "shared/system_info.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

constexpr const char* kServicesOfInterest[] = {"com.apple.coreaudiod", "com.openssh.sshd",
                                               "com.apple.bluetoothd", "com.apple.WindowServer",
                                               "com.apple.cfprefsd"};

// One collector: its value, the error it reports, and whether its thread ended abnormally.
struct Collected {
  json value;
  std::string error;
  bool panicked = false;
};

template <class F>
std::thread start_collector(Collected& slot, json fallback, F work) {
  slot.value = std::move(fallback);
  return std::thread([&slot, work = std::move(work)]() mutable {
    try {
      work(slot);
    } catch (...) {
      slot.panicked = true;
    }
  });
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace

double round1(double v) { return std::round(v * 10.0) / 10.0; }

ProgramOutput run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) {
  SpawnRequest req;
  req.program = program;
  req.args = args;
  req.timeout = timeout;
  req.capture_stderr = false;
  const SpawnResult run = run_program(req);
  if (run.spawn_error) return {false, "spawn " + program + ": " + *run.spawn_error};
  if (run.timed_out) return {false, program + ": timeout"};
  return {true, utf8_lossy(run.out)};
}

json parse_pending_updates(const std::string& output) {
  json items = json::array();
  for (std::string_view line : split_lines(output)) {
    const std::string_view t = trim_ws(line);
    if (t.rfind("* Label:", 0) == 0) items.push_back(std::string(trim_ws(t.substr(8))));
  }
  const std::size_t count = items.size();
  return {{"items", std::move(items)}, {"os_count", count}};
}

json parse_install_history(const std::string& output) {
  json installs = json::array();
  const JsonReadResult parsed = read_json(output);
  if (!parsed.ok || !parsed.value.is_object()) return installs;
  const auto it = parsed.value.find("SPInstallHistoryDataType");
  if (it == parsed.value.end() || !it->is_array()) return installs;
  const std::size_t skip = it->size() > 25 ? it->size() - 25 : 0;
  for (std::size_t i = skip; i < it->size(); ++i) {
    const json& entry = (*it)[i];
    json name = "";
    json installed_at = nullptr;
    if (entry.is_object()) {
      const auto n = entry.find("_name");
      if (n != entry.end() && n->is_string()) name = *n;
      const auto d = entry.find("install_date");
      if (d != entry.end() && d->is_string()) installed_at = *d;
    }
    installs.push_back({{"installed_at", std::move(installed_at)}, {"name", std::move(name)}});
  }
  return installs;
}

json parse_launchctl_list(const std::string& output) {
  json services = json::array();
  const auto lines = split_lines(output);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream fields{std::string(lines[i])};
    std::string pid, status, label;
    if (!(fields >> pid >> status >> label)) continue;
    if (std::find(std::begin(kServicesOfInterest), std::end(kServicesOfInterest), label) ==
        std::end(kServicesOfInterest)) {
      continue;
    }
    services.push_back({{"name", label}, {"status", pid == "-" ? "stopped" : "running"}});
  }
  return services;
}

json diagnostics_disabled_stub() {
  return {{"schema_version", 1},
          {"disabled", true},
          {"collected_at_unix", 0},
          {"os", json::object()},
          {"uptime_seconds", 0},
          {"memory", json::object()},
          {"disks", json::array()},
          {"top_processes", json::array()},
          {"recent_crashes", json::array()},
          {"pending_updates", {{"items", json::array()}, {"os_count", nullptr}}},
          {"recently_installed", json::array()},
          {"network", {{"gateway_reachable", false}, {"interfaces", json::array()}, {"online", false}}},
          {"services_of_interest", json::array()},
          {"collection_errors", json::array()}};
}

json gather_diagnostics_report(std::chrono::milliseconds collector_timeout) {
  json report;
  report["schema_version"] = 1;
  report["collected_at_unix"] = system_unix_now();

  SystemReader reader;
  reader.refresh_memory();
  reader.refresh_cpu();
  reader.refresh_processes();

  const MemoryInfo mem = reader.memory();
  const std::uint64_t used = std::min(mem.used_bytes, mem.total_bytes);
  report["memory"] = {
      {"total_mb", mem.total_bytes >> 20},
      {"available_mb", (mem.total_bytes - used) >> 20},
      {"percent_used", mem.total_bytes == 0
                           ? 0.0
                           : round1(static_cast<double>(mem.used_bytes) * 100.0 /
                                    static_cast<double>(mem.total_bytes))}};

  std::vector<ProcessInfo> procs = reader.processes();
  std::stable_sort(procs.begin(), procs.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
    return a.mem_bytes > b.mem_bytes;
  });
  if (procs.size() > 8) procs.resize(8);
  json top = json::array();
  for (const auto& p : procs) {
    top.push_back({{"cpu_percent", std::isfinite(p.cpu_percent)
                                       ? json(static_cast<double>(p.cpu_percent))
                                       : json(nullptr)},
                   {"memory_mb", static_cast<double>(p.mem_bytes) / 1048576.0},
                   {"name", utf8_lossy(p.name)},
                   {"pid", p.pid}});
  }
  report["top_processes"] = std::move(top);

  json disks = json::array();
  for (const auto& d : read_disks()) {
    const double size = static_cast<double>(d.total_bytes);
    const double avail = static_cast<double>(d.available_bytes);
    disks.push_back({{"free_gb", avail / 1e9},
                     {"mount", utf8_lossy(d.mount)},
                     {"percent_used", d.total_bytes == 0 ? 0.0 : round1((size - avail) * 100.0 / size)},
                     {"total_gb", size / 1e9}});
  }
  report["disks"] = std::move(disks);

  json interfaces = json::array();
  bool online = false;
  for (const auto& i : read_interfaces()) {
    interfaces.push_back({{"ip", ""}, {"name", utf8_lossy(i.name)}, {"type", "unknown"}});
    online = online || i.up;
  }
  report["network"] = {
      {"gateway_reachable", online}, {"interfaces", std::move(interfaces)}, {"online", online}};

  Collected crashes, updates, installs, services;
  std::vector<std::thread> threads;
  threads.push_back(start_collector(crashes, json::array(), [](Collected&) {}));
  threads.push_back(start_collector(
      updates, json{{"items", json::array()}, {"os_count", nullptr}}, [&](Collected& slot) {
        const ProgramOutput out = run_with_timeout("softwareupdate", {"-l"}, collector_timeout);
        if (!out.ok) {
          slot.error = "pending_updates: " + out.text;
          return;
        }
        slot.value = parse_pending_updates(out.text);
      }));
  threads.push_back(start_collector(installs, json::array(), [&](Collected& slot) {
    const ProgramOutput out =
        run_with_timeout("system_profiler", {"-json", "SPInstallHistoryDataType"}, collector_timeout);
    if (!out.ok) {
      slot.error = "recently_installed: " + out.text;
      return;
    }
    slot.value = parse_install_history(out.text);
  }));
  threads.push_back(start_collector(services, json::array(), [&](Collected& slot) {
    const ProgramOutput out = run_with_timeout("launchctl", {"list"}, collector_timeout);
    if (!out.ok) {
      slot.error = "services_of_interest: " + out.text;
      return;
    }
    slot.value = parse_launchctl_list(out.text);
  }));

  json errors = json::array();
  const std::pair<const char*, Collected*> order[] = {{"recent_crashes", &crashes},
                                                      {"pending_updates", &updates},
                                                      {"recently_installed", &installs},
                                                      {"services_of_interest", &services}};
  const json defaults[] = {json::array(), json{{"items", json::array()}, {"os_count", nullptr}},
                           json::array(), json::array()};
  for (std::size_t i = 0; i < 4; ++i) {
    threads[i].join();
    Collected& c = *order[i].second;
    if (c.panicked) {
      report[order[i].first] = defaults[i];
      errors.push_back(std::string(order[i].first) + ": collector panicked");
      continue;
    }
    report[order[i].first] = std::move(c.value);
    if (!c.error.empty()) errors.push_back(c.error);
  }
  report["collection_errors"] = std::move(errors);

  const HostFacts facts = read_host_facts();
  report["os"] = {{"arch", facts.arch},
                  {"platform", facts.platform},
                  {"version", utf8_lossy(facts.os_version.value_or(""))}};
  report["uptime_seconds"] = facts.uptime_secs;
  return report;
}

}  // namespace mirvan::agentd

#include "main/dispatch.h"

namespace mirvan::agentd {

DispatchResult rpc_gather_diagnostics(const LocalConfig& config) {
  if (config.no_diagnostics) return DispatchResult::success(diagnostics_disabled_stub());
  return DispatchResult::success(gather_diagnostics_report(config.collector_timeout));
}

}  // namespace mirvan::agentd
