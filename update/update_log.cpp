#include "update_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include "update_platform.h"

namespace mirvan::update {
namespace {

// A regular file of this user's with no other name: a hard link made by someone else could
// lead the appended lines into any file of this user's.
bool own_single_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

}  // namespace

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

std::string escape_log_text(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // C1 controls are two bytes in UTF-8 (C2 80 to C2 9F).
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c1) {
      const unsigned char next = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string format_log_line(std::time_t now, long pid, const std::string& message) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[64];
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) stamp[0] = '\0';
  return "[" + std::string(stamp) + "] pid=" + std::to_string(pid) + " " +
         escape_log_text(message) + "\n";
}

void append_log_line(const std::string& path, const std::string& line) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file(path);
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // The log may sit in a temporary folder that other users share: only this user's own
  // regular file is rotated or written, never whatever a link or another user's file leads to.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && own_single_file(st) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
    ::rename(path.c_str(), (path + ".1").c_str());
  }
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0 || !own_single_file(st)) {
    ::close(fd);
    return;
  }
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
