// What the daemon reads about the machine: the process table, memory, processor use, disks,
// network interfaces and host facts. The platform readers live in system_info_<os>.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirvan::agentd {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t mem_bytes = 0;   // resident
  std::uint64_t start_time = 0;  // Unix seconds
  // Processor use since the previous reading in percent of one core; on a first reading the
  // average over the process's life.
  float cpu_percent = 0;
};

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
};

// Keeps the previous readings that processor use is measured against. Not thread-safe: each
// reader is used by one thread at a time (the shared one under its lock).
class SystemReader {
 public:
  SystemReader();
  ~SystemReader();
  SystemReader(const SystemReader&) = delete;
  SystemReader& operator=(const SystemReader&) = delete;

  void refresh_memory();
  void refresh_cpu();        // the machine's overall processor use
  void refresh_processes();  // the process table

  const std::vector<ProcessInfo>& processes() const;
  MemoryInfo memory() const;
  float global_cpu_percent() const;  // whole machine, 0..100

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Number of logical processors, at least 1.
unsigned cpu_count();

// One process-wide reader under one lock, used by the local process listing and by the
// management executor. Hold `lock` for the whole refresh and read.
struct SharedSystemState {
  std::mutex lock;
  SystemReader reader;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
};
SharedSystemState& shared_system_state();

struct ProcessRow {
  std::uint32_t pid = 0;
  std::string name;
  float cpu = 0;  // percent of the whole machine, clamped to 0..100, one decimal place
  std::uint64_t mem_bytes = 0;
  std::uint64_t start_time = 0;
};

struct ProcessSnapshot {
  std::vector<ProcessRow> processes;
  float total_cpu = 0;
  std::uint64_t mem_total = 0;
  std::uint64_t mem_used = 0;
  std::uint64_t proc_count = 0;
};

// Rows from the reader's current readings: sorted by memory (ties keep their order) when
// `sort_by_mem`, else by processor use and then memory, both descending; at most `limit`.
ProcessSnapshot process_snapshot(const SystemReader& reader, std::size_t limit, bool sort_by_mem);

// A row's processor figure: `percent` divided by `cores`, 0 when not a number, clamped to
// 0..100 and rounded to one decimal place (halves away from zero), all in 32-bit floats.
float row_cpu(float percent, unsigned cores);

enum class KillOutcome { kTerminated, kProtected, kNotFound, kPidMismatch, kPermissionDenied };

// "protected", "not_found", "pid_mismatch", "permission_denied" (or "terminated").
const char* kill_outcome_word(KillOutcome outcome);

// True for the names no signed grant may kill: system processes and this product's own.
bool is_protected_process_name(std::string_view requested_name);

// Ends one process named by a verified grant: refuses pids below 5, this process and
// protected names, then requires the pid's name and start time (as `reader` reads them after
// a fresh refresh) to match exactly before sending SIGKILL. The caller holds the shared
// state's lock when `reader` is the shared one.
KillOutcome kill_verified_process(SystemReader& reader, std::uint32_t pid, std::string_view name,
                                  std::uint64_t start_time);

// True when a process with this ID exists right now (a fresh look, no shared state).
bool process_exists(std::uint32_t pid);

struct HostFacts {
  std::string arch;                       // "x86_64", "aarch64", ...
  std::string platform;                   // "linux" or "macos"
  std::optional<std::string> hostname;
  std::optional<std::string> kernel;      // kernel release
  std::optional<std::string> os;          // kernel type name ("Linux", "Darwin")
  std::optional<std::string> os_version;  // product version of the operating system
  std::uint64_t uptime_secs = 0;
};
HostFacts read_host_facts();

struct DiskInfo {
  std::string mount;  // valid UTF-8
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // available to this user
};
// Mounted file systems that hold files (pseudo file systems left out), in mount-table order.
std::vector<DiskInfo> read_disks();

struct InterfaceInfo {
  std::string name;
  bool up = false;  // up and running, not loopback, with an address
};
// One entry per interface in the order the system lists them.
std::vector<InterfaceInfo> read_interfaces();

}  // namespace mirvan::agentd
