#include "main/dispatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "main/ui_tree.h"
#include "shared/fd_io.h"
#include "shared/guards.h"
#include "shared/spawn.h"
#include "shared/state_dir.h"
#include "shared/system_info.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

// Reads a whole regular file of at most `limit` bytes (one more tells that it grew past the
// limit); answers the errno of a failure.
int read_whole(int fd, std::size_t limit, std::string& out) { return read_up_to(fd, limit + 1, out); }

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Texts from the system are bytes; replies carry them as valid UTF-8 only.
json optional_text(const std::optional<std::string>& v) {
  return v ? json(utf8_lossy(*v)) : json(nullptr);
}

}  // namespace

std::optional<std::string> string_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> uint_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

DispatchResult dispatch_rpc(std::string_view method, const json& params, const LocalConfig& config,
                            const std::string* raw_body) {
  if (method == "ping") return rpc_ping(config);
  if (method == "get_system_info") return rpc_get_system_info();
  if (method == "list_processes") return rpc_list_processes(params);
  if (method == "list_dir") return rpc_list_dir(params);
  if (method == "read_file") return rpc_read_file(params);
  if (method == "screenshot") return rpc_screenshot(config);
  if (method == "ui_tree") return rpc_ui_tree(config);
  if (method == "gather_diagnostics") return rpc_gather_diagnostics(config);
  if (method == "run_command") return rpc_run_command(params, config);
  if (method == "write_file") return rpc_write_file(params, config);
  if (method == "kill_process") return rpc_kill_process(params, config);
  if (method == "terminate_process") return rpc_terminate_process(params, config, raw_body);
  return DispatchResult::failure("unknown method: " + std::string(method));
}

DispatchResult rpc_ping(const LocalConfig& config) {
  return DispatchResult::success(
      {{"agent", "mirvan-agentd"}, {"mutating", config.allow_exec}, {"ok", true}, {"version", "0.1.0"}});
}

DispatchResult rpc_get_system_info() {
  SystemReader reader;
  reader.refresh_memory();
  const MemoryInfo mem = reader.memory();
  const HostFacts facts = read_host_facts();
  return DispatchResult::success({{"arch", facts.arch},
                                  {"cpu_cores", cpu_count()},
                                  {"hostname", optional_text(facts.hostname)},
                                  {"kernel", optional_text(facts.kernel)},
                                  {"mem_total_bytes", mem.total_bytes},
                                  {"mem_used_bytes", mem.used_bytes},
                                  {"os", optional_text(facts.os)},
                                  {"os_version", optional_text(facts.os_version)},
                                  {"uptime_secs", facts.uptime_secs}});
}

DispatchResult rpc_list_processes(const json& params) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::uint64_t limit = uint_param(params, "limit").value_or(100);
  if (limit == 0) limit = 1;
  const bool by_mem = string_param(params, "sort") == std::optional<std::string>("mem");

  SharedSystemState& shared = shared_system_state();
  std::lock_guard<std::mutex> lock(shared.lock);
  if (!shared.last_refresh || started - *shared.last_refresh > std::chrono::seconds(3)) {
    // Processor use needs two readings some time apart.
    shared.reader.refresh_memory();
    shared.reader.refresh_cpu();
    shared.reader.refresh_processes();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  shared.reader.refresh_memory();
  shared.reader.refresh_cpu();
  shared.reader.refresh_processes();
  shared.last_refresh = started;

  const ProcessSnapshot snap = process_snapshot(
      shared.reader, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)), by_mem);
  json rows = json::array();
  for (const auto& p : snap.processes) {
    rows.push_back({{"cpu", static_cast<double>(p.cpu)},
                    {"mem_bytes", p.mem_bytes},
                    {"name", utf8_lossy(p.name)},
                    {"pid", p.pid},
                    {"start_time", p.start_time}});
  }
  return DispatchResult::success({{"processes", std::move(rows)},
                                  {"total",
                                   {{"cpu", static_cast<double>(snap.total_cpu)},
                                    {"mem_total", snap.mem_total},
                                    {"mem_used", snap.mem_used},
                                    {"proc_count", snap.proc_count}}}});
}

DispatchResult rpc_list_dir(const json& params) {
  const auto path = string_param(params, "path");
  if (!path) return DispatchResult::failure("missing param: path");
  if (auto refused = read_path_guard(*path)) return DispatchResult::failure(*refused);
  DIR* dir = ::opendir(path->c_str());
  if (dir == nullptr) return DispatchResult::failure("read_dir failed: " + errno_text(errno));
  json entries = json::array();
  const int dfd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool have = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    entries.push_back({{"is_dir", have && S_ISDIR(st.st_mode)},
                       {"name", utf8_lossy(name)},
                       {"size", have ? static_cast<std::uint64_t>(st.st_size) : 0}});
  }
  ::closedir(dir);
  return DispatchResult::success({{"entries", std::move(entries)}, {"path", *path}});
}

DispatchResult rpc_read_file(const json& params) {
  const auto path = string_param(params, "path");
  if (!path) return DispatchResult::failure("missing param: path");
  if (auto refused = read_path_guard(*path)) return DispatchResult::failure(*refused);
  const std::uint64_t max_bytes =
      std::min<std::uint64_t>(uint_param(params, "max_bytes").value_or(65536), kPayloadCeiling);
  const auto too_large = [max_bytes](std::uint64_t size) {
    return DispatchResult::failure("file too large (" + std::to_string(size) + " bytes > max " +
                                   std::to_string(max_bytes) + ")");
  };

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    return DispatchResult::failure("stat failed: " + errno_text(errno));
  }
  // Devices, FIFOs and sockets have no size to check and may never end.
  if (!S_ISREG(st.st_mode)) return DispatchResult::failure("read failed: not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(st.st_size);
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return DispatchResult::failure("read failed: " + errno_text(errno));
  struct stat again {};
  if (::fstat(fd, &again) != 0 || !S_ISREG(again.st_mode)) {
    ::close(fd);
    return DispatchResult::failure("read failed: not a regular file");
  }
  // The size is only a hint: it may have grown since, and kernel files that report 0 can read
  // for hundreds of gigabytes. One byte past the maximum is enough to tell.
  std::string bytes;
  const int err = read_whole(fd, static_cast<std::size_t>(max_bytes), bytes);
  ::close(fd);
  if (err != 0) return DispatchResult::failure("read failed: " + errno_text(err));
  if (bytes.size() > max_bytes) {
    return too_large(std::max<std::uint64_t>(bytes.size(), static_cast<std::uint64_t>(again.st_size)));
  }
  json result = json::object();
  result["bytes"] = bytes.size();
  result["content"] = utf8_lossy(bytes);
  std::string().swap(bytes);  // only the decoded copy is needed from here on
  result["path"] = *path;
  return DispatchResult::success(std::move(result));
}

DispatchResult rpc_screenshot(const LocalConfig& config) {
  if (config.no_diagnostics) return DispatchResult::failure(kDiagnosticsDisabled);
  StateDirHandle dir;
  open_state_dir(config.state_dir, dir);
  if (!dir) return DispatchResult::failure("screencapture spawn failed: " + dir.refused);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::filesystem::path file =
      config.state_dir / ("mirvan-shot-" + std::to_string(::getpid()) + "-" +
                          std::to_string(nanos > 0 ? nanos : 0) + ".png");
  std::error_code ec;
  std::filesystem::remove(file, ec);

  SpawnRequest req;
  req.program = config.screencapture_program;
  req.args = {"-x", "-t", "png", file.string()};
  req.timeout = config.command_timeout;
  req.output_cap = 64 * 1024;
  const SpawnResult run = run_program(req);
  if (run.spawn_error) {
    return DispatchResult::failure("screencapture spawn failed: " + *run.spawn_error);
  }
  if (run.exit_code != std::optional<int>(0)) {
    std::filesystem::remove(file, ec);
    return DispatchResult::failure(
        "screencapture failed - grant Mirvan 'Screen Recording' in System Settings > Privacy & "
        "Security");
  }
  std::string png;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const int err = fd < 0 ? errno : read_whole(fd, SIZE_MAX - 1, png);
  if (fd >= 0) ::close(fd);
  std::filesystem::remove(file, ec);
  if (err != 0) return DispatchResult::failure("read png: " + errno_text(err));
  std::uint32_t width = 0, height = 0;
  if (png.size() >= 24 && png.compare(12, 4, "IHDR") == 0) {
    width = be32(png, 16);
    height = be32(png, 20);
  }
  return DispatchResult::success({{"base64", base64(png)},
                                  {"bytes", png.size()},
                                  {"format", "png"},
                                  {"height", height},
                                  {"width", width}});
}

DispatchResult rpc_ui_tree(const LocalConfig& config) {
  if (config.no_diagnostics) return DispatchResult::failure(kDiagnosticsDisabled);
  auto listed = list_windows();
  if (auto* error = std::get_if<std::string>(&listed)) return DispatchResult::failure(*error);
  json windows = json::array();
  for (const auto& w : std::get<std::vector<WindowInfo>>(listed)) {
    windows.push_back(
        {{"app", w.app}, {"h", w.h}, {"title", w.title}, {"w", w.w}, {"x", w.x}, {"y", w.y}});
  }
  return DispatchResult::success({{"windows", std::move(windows)}});
}

}  // namespace mirvan::agentd
