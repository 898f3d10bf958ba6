#include "update_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "update_platform.h"

namespace mirvan::update {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::string update_log_path(const EnvLookup& env, const std::string& system_temp) {
  namespace fs = std::filesystem;
  if (auto path = env("MIRVAN_UPDATE_LOG"); path && !path->empty()) return *path;
  if (auto home = env("HOME"); home && !home->empty()) {
    return (fs::path(*home) / "Library/Logs" / "mirvan-update.log").string();
  }
  std::string temp;
  if (auto tmpdir = env("TMPDIR"); tmpdir && !tmpdir->empty()) {
    temp = *tmpdir;
  } else if (!system_temp.empty()) {
    temp = system_temp;
  } else {
    temp = "/tmp";
  }
  return (fs::path(temp) / "mirvan-update.log").string();
}

std::string format_log_line(std::time_t now, long pid, const std::string& message) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return "[" + std::string(stamp) + "] pid=" + std::to_string(pid) + " " + message + "\n";
}

void append_log_line(const std::string& path, const std::string& line) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file(path);
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  auto size = fs::file_size(file, ec);
  if (!ec && size > kLogRotateBytes) fs::rename(file, path + ".1", ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void append_update_log(const std::string& message) {
  append_log_line(update_log_path(process_env(), system_temp_dir()),
                  format_log_line(std::time(nullptr), static_cast<long>(::getpid()), message));
}

}  // namespace mirvan::update
