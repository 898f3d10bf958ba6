// Linux readers: /proc, statvfs over the mount table, getifaddrs, sysinfo and os-release.
#include <dirent.h>
#include <ifaddrs.h>
#include <mntent.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "shared/system_info.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

using Clock = std::chrono::steady_clock;

// Reads a small /proc file in one go; procfs files report size 0, so read until EOF.
bool slurp(const char* path, std::string& out) {
  out.clear();
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

std::uint64_t to_u64(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

long clock_ticks() {
  static const long ticks = std::max(1L, ::sysconf(_SC_CLK_TCK));
  return ticks;
}

long page_size() {
  static const long size = std::max(1L, ::sysconf(_SC_PAGESIZE));
  return size;
}

// Boot time in Unix seconds, from /proc/stat's "btime".
std::uint64_t boot_time() {
  static const std::uint64_t btime = [] {
    std::string text;
    if (!slurp("/proc/stat", text)) return std::uint64_t{0};
    const auto pos = text.find("\nbtime ");
    if (pos == std::string::npos) return std::uint64_t{0};
    const auto start = pos + 7;
    return to_u64(std::string_view(text).substr(start, text.find('\n', start) - start));
  }();
  return btime;
}

struct ProcStat {
  std::string comm;
  std::uint64_t ticks = 0;  // user + system
  std::uint64_t start_ticks = 0;
  std::uint64_t rss_pages = 0;
};

bool read_proc_stat(std::uint32_t pid, std::string& scratch, ProcStat& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  if (!slurp(path, scratch)) return false;
  const auto open = scratch.find('(');
  const auto close = scratch.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = scratch.substr(open + 1, close - open - 1);
  // Fields after the name, numbered from 3 (state).
  std::string_view rest = std::string_view(scratch).substr(close + 1);
  std::uint64_t fields[22] = {};
  int index = 3;
  std::size_t pos = 0;
  while (index <= 24 && pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    const std::size_t end = std::min(rest.find(' ', pos), rest.size());
    if (index >= 4) fields[index - 3] = to_u64(rest.substr(pos, end - pos));
    pos = end;
    ++index;
  }
  out.ticks = fields[14 - 3] + fields[15 - 3];
  out.start_ticks = fields[22 - 3];
  out.rss_pages = fields[24 - 3];
  return true;
}

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

CpuTimes read_cpu_times() {
  CpuTimes t;
  std::string text;
  if (!slurp("/proc/stat", text) || text.rfind("cpu ", 0) != 0) return t;
  std::istringstream line(text.substr(4, text.find('\n') - 4));
  std::uint64_t v[10] = {};
  for (auto& x : v) line >> x;
  // user nice system idle iowait irq softirq steal (guest times are inside user and nice).
  const std::uint64_t idle = v[3] + v[4];
  for (int i = 0; i < 8; ++i) t.total += v[i];
  t.busy = t.total - idle;
  return t;
}

}  // namespace

struct SystemReader::State {
  std::vector<ProcessInfo> processes;
  std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> prev_ticks;  // pid -> (start, ticks)
  std::optional<Clock::time_point> prev_time;
  MemoryInfo memory;
  CpuTimes prev_cpu;
  bool have_prev_cpu = false;
  float global_cpu = 0;
  std::string scratch;
};

SystemReader::SystemReader() : state_(std::make_unique<State>()) {}
SystemReader::~SystemReader() = default;

void SystemReader::refresh_memory() {
  std::string text;
  if (!slurp("/proc/meminfo", text)) return;
  auto field = [&](std::string_view key) -> std::uint64_t {
    const auto pos = text.find(key);
    if (pos == std::string::npos) return 0;
    std::size_t start = pos + key.size();
    while (start < text.size() && text[start] == ' ') ++start;
    const auto end = text.find(' ', start);
    return to_u64(std::string_view(text).substr(start, end - start)) * 1024;
  };
  const std::uint64_t total = field("MemTotal:");
  const std::uint64_t available = field("MemAvailable:");
  state_->memory = {total, total > available ? total - available : 0};
}

void SystemReader::refresh_cpu() {
  const CpuTimes now = read_cpu_times();
  if (state_->have_prev_cpu && now.total > state_->prev_cpu.total) {
    const double busy = static_cast<double>(now.busy - std::min(now.busy, state_->prev_cpu.busy));
    state_->global_cpu =
        static_cast<float>(busy * 100.0 / static_cast<double>(now.total - state_->prev_cpu.total));
  }
  state_->prev_cpu = now;
  state_->have_prev_cpu = true;
}

void SystemReader::refresh_processes() {
  State& s = *state_;
  const auto now = Clock::now();
  const double elapsed =
      s.prev_time ? std::chrono::duration<double>(now - *s.prev_time).count() : 0.0;
  const std::uint64_t btime = boot_time();
  const double ticks_per_sec = static_cast<double>(clock_ticks());
  // Without an earlier reading, processor use is the average over each process's life.
  double uptime = 0;
  if (!s.prev_time) {
    std::string text;
    if (slurp("/proc/uptime", text)) uptime = std::strtod(text.c_str(), nullptr);
  }

  std::vector<ProcessInfo> procs;
  decltype(s.prev_ticks) ticks;
  DIR* dir = ::opendir("/proc");
  if (dir != nullptr) {
    ProcStat st;
    while (dirent* e = ::readdir(dir)) {
      const auto pid = parse_unsigned(e->d_name);
      if (!pid || *pid == 0 || *pid > UINT32_MAX || e->d_name[0] == '+') continue;
      const auto id = static_cast<std::uint32_t>(*pid);
      if (!read_proc_stat(id, s.scratch, st)) continue;
      ProcessInfo p;
      p.pid = id;
      p.name = utf8_lossy(st.comm);
      p.mem_bytes = st.rss_pages * static_cast<std::uint64_t>(page_size());
      p.start_time = btime + st.start_ticks / static_cast<std::uint64_t>(clock_ticks());
      const auto prev = s.prev_ticks.find(id);
      if (elapsed > 0 && prev != s.prev_ticks.end() && prev->second.first == st.start_ticks &&
          st.ticks >= prev->second.second) {
        const double used = static_cast<double>(st.ticks - prev->second.second) / ticks_per_sec;
        p.cpu_percent = static_cast<float>(used / elapsed * 100.0);
      } else if (!s.prev_time) {
        const double lived = uptime - static_cast<double>(st.start_ticks) / ticks_per_sec;
        if (lived > 0) {
          p.cpu_percent = static_cast<float>(static_cast<double>(st.ticks) / ticks_per_sec / lived * 100.0);
        }
      }
      ticks[id] = {st.start_ticks, st.ticks};
      procs.push_back(std::move(p));
    }
    ::closedir(dir);
  }
  std::sort(procs.begin(), procs.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  s.processes = std::move(procs);
  s.prev_ticks = std::move(ticks);
  s.prev_time = now;
}

const std::vector<ProcessInfo>& SystemReader::processes() const { return state_->processes; }
MemoryInfo SystemReader::memory() const { return state_->memory; }
float SystemReader::global_cpu_percent() const { return state_->global_cpu; }

unsigned cpu_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

bool process_exists(std::uint32_t pid) {
  if (pid == 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u", pid);
  return ::access(path, F_OK) == 0;
}

HostFacts read_host_facts() {
  HostFacts f;
#if defined(__x86_64__)
  f.arch = "x86_64";
#elif defined(__aarch64__)
  f.arch = "aarch64";
#elif defined(__i386__)
  f.arch = "x86";
#else
  f.arch = "unknown";
#endif
  f.platform = "linux";
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) f.hostname = utf8_lossy(host);
  struct utsname u {};
  if (::uname(&u) == 0) {
    f.kernel = utf8_lossy(u.release);
    f.os = utf8_lossy(u.sysname);
  }
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      std::string v = line.substr(11);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      f.os_version = utf8_lossy(v);
      break;
    }
    break;
  }
  struct sysinfo si {};
  if (::sysinfo(&si) == 0 && si.uptime > 0) f.uptime_secs = static_cast<std::uint64_t>(si.uptime);
  return f;
}

std::vector<DiskInfo> read_disks() {
  // File systems that hold no user files.
  static const std::set<std::string, std::less<>> kPseudo = {
      "autofs",   "binfmt_misc", "bpf",      "cgroup",     "cgroup2",   "configfs",
      "debugfs",  "devpts",      "devtmpfs", "efivarfs",   "fusectl",   "hugetlbfs",
      "mqueue",   "nsfs",        "proc",     "pstore",     "ramfs",     "rpc_pipefs",
      "securityfs", "selinuxfs", "squashfs", "sysfs",      "tracefs",   "fuse.gvfsd-fuse",
      "fuse.portal", "overlay"};
  std::vector<DiskInfo> disks;
  FILE* table = ::setmntent("/proc/self/mounts", "re");
  if (table == nullptr) return disks;
  struct mntent entry {};
  char buf[4096];
  while (::getmntent_r(table, &entry, buf, sizeof buf) != nullptr) {
    const std::string_view type = entry.mnt_type;
    const std::string_view dir = entry.mnt_dir;
    if (kPseudo.count(type) != 0) continue;
    if (type == "tmpfs" && dir != "/tmp") continue;
    if (dir.rfind("/proc", 0) == 0 || dir.rfind("/sys", 0) == 0 || dir.rfind("/dev", 0) == 0) {
      continue;
    }
    struct statvfs st {};
    if (::statvfs(entry.mnt_dir, &st) != 0) continue;
    DiskInfo d;
    d.mount = utf8_lossy(dir);
    d.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    d.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    disks.push_back(std::move(d));
  }
  ::endmntent(table);
  return disks;
}

std::vector<InterfaceInfo> read_interfaces() {
  std::vector<InterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const InterfaceInfo& i) { return i.name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back({utf8_lossy(a->ifa_name), false});
      it = out.end() - 1;
    }
    const bool has_ip = a->ifa_addr != nullptr &&
                        (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6);
    const unsigned flags = a->ifa_flags;
    if (has_ip && (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) {
      it->up = true;
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace mirvan::agentd
