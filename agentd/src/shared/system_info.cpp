#include "shared/system_info.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "shared/text.h"

namespace mirvan::agentd {

SharedSystemState& shared_system_state() {
  static SharedSystemState state;
  return state;
}

float row_cpu(float percent, unsigned cores) {
  float v = percent / static_cast<float>(std::max(1u, cores));
  if (std::isnan(v)) v = 0.0f;
  v = std::clamp(v, 0.0f, 100.0f);
  return std::round(v * 10.0f) / 10.0f;
}

ProcessSnapshot process_snapshot(const SystemReader& reader, std::size_t limit, bool sort_by_mem) {
  ProcessSnapshot snap;
  const unsigned cores = cpu_count();
  const auto& procs = reader.processes();
  snap.processes.reserve(procs.size());
  for (const auto& p : procs) {
    snap.processes.push_back({p.pid, p.name, row_cpu(p.cpu_percent, cores), p.mem_bytes,
                              p.start_time});
  }
  snap.proc_count = snap.processes.size();
  if (sort_by_mem) {
    std::stable_sort(snap.processes.begin(), snap.processes.end(),
                     [](const ProcessRow& a, const ProcessRow& b) { return a.mem_bytes > b.mem_bytes; });
  } else {
    std::stable_sort(snap.processes.begin(), snap.processes.end(),
                     [](const ProcessRow& a, const ProcessRow& b) {
                       if (a.cpu != b.cpu) return a.cpu > b.cpu;
                       return a.mem_bytes > b.mem_bytes;
                     });
  }
  if (snap.processes.size() > limit) snap.processes.resize(limit);
  snap.total_cpu = row_cpu(reader.global_cpu_percent(), 1);
  const MemoryInfo mem = reader.memory();
  snap.mem_total = mem.total_bytes;
  snap.mem_used = mem.used_bytes;
  return snap;
}

const char* kill_outcome_word(KillOutcome outcome) {
  switch (outcome) {
    case KillOutcome::kTerminated: return "terminated";
    case KillOutcome::kProtected: return "protected";
    case KillOutcome::kNotFound: return "not_found";
    case KillOutcome::kPidMismatch: return "pid_mismatch";
    case KillOutcome::kPermissionDenied: return "permission_denied";
  }
  return "permission_denied";
}

bool is_protected_process_name(std::string_view requested_name) {
  std::string n = ascii_lower(requested_name);
  if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
  static constexpr std::string_view kNames[] = {
      "system", "idle",     "csrss",       "wininit",      "winlogon", "lsass",  "services",
      "smss",   "launchd",  "kernel_task", "windowserver", "init",     "systemd"};
  for (std::string_view p : kNames) {
    if (n == p) return true;
  }
  return n.rfind("mirvan", 0) == 0 || n.rfind("zolta", 0) == 0;
}

KillOutcome kill_verified_process(SystemReader& reader, std::uint32_t pid, std::string_view name,
                                  std::uint64_t start_time) {
  if (pid < 5 || pid == static_cast<std::uint32_t>(::getpid())) return KillOutcome::kProtected;
  if (is_protected_process_name(name)) return KillOutcome::kProtected;
  // Above this a pid_t is negative and a signal would go to a whole process group.
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return KillOutcome::kNotFound;
  reader.refresh_processes();
  const auto& procs = reader.processes();
  const auto it = std::find_if(procs.begin(), procs.end(),
                               [&](const ProcessInfo& p) { return p.pid == pid; });
  if (it == procs.end()) return KillOutcome::kNotFound;
  if (it->name != name || it->start_time != start_time) return KillOutcome::kPidMismatch;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return KillOutcome::kPermissionDenied;
  return KillOutcome::kTerminated;
}

}  // namespace mirvan::agentd
