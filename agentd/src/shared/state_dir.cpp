#include "shared/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shared/fd_io.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

std::optional<std::string> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::filesystem::path state_dir_path() {
  if (auto xdg = usable_env("XDG_STATE_HOME")) return std::filesystem::path(*xdg) / "Mirvan";
  if (auto home = usable_env("HOME")) {
    return std::filesystem::path(*home) / ".local/state" / "Mirvan";
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "Mirvan";
}

void ensure_state_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
}

std::filesystem::path state_dir() {
  auto dir = state_dir_path();
  ensure_state_dir(dir);
  return dir;
}

std::optional<std::string> check_state_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // A directory that could not be made holds nothing to forge; its files simply fail to be
  // written one by one.
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
  // A link that this user made may point at a directory of this user's; one made by anybody
  // else may not be followed at all.
  if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && ::stat(dir.c_str(), &st) != 0) {
    return "state directory " + dir.string() + " cannot be used: " + errno_text(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return "state directory " + dir.string() + " is not a directory";
  }
  if (st.st_uid != ::geteuid()) {
    return "state directory " + dir.string() + " is owned by another user";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "state directory " + dir.string() + " is writable by other users";
  }
  return std::nullopt;
}

bool write_private_file(const std::filesystem::path& path, std::string_view data, WriteMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                    (mode == WriteMode::kAppend ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, data) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  const int err = read_up_to(fd, max_bytes, out);
  ::close(fd);
  if (err != 0) return std::nullopt;
  return out;
}

}  // namespace mirvan::agentd
