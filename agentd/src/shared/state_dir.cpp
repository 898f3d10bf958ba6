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

// check_state_dir; a directory of this user's that others may write is only refused when
// `mode_matters`, since restricting it is up to the caller.
std::optional<std::string> state_dir_refusal(const std::filesystem::path& dir, bool mode_matters) {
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
  if (mode_matters && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "state directory " + dir.string() + " is writable by other users";
  }
  return std::nullopt;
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
  StateDirHandle handle;
  open_state_dir(dir, handle);
}

StateDirHandle::~StateDirHandle() {
  if (fd >= 0) ::close(fd);
}

void open_state_dir(const std::filesystem::path& dir, StateDirHandle& handle) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // Private from its first moment, not only after a later chmod.
    ::mkdir(dir.c_str(), 0700);
  }
  if (auto refused = state_dir_refusal(dir, false)) {
    handle.refused = *refused;
    return;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    handle.refused = "state directory " + dir.string() + " cannot be used: " + errno_text(errno);
    return;
  }
  // What was opened is what counts: the path may have been swapped since it was looked at.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    handle.refused = "state directory " + dir.string() + " changed while it was checked";
    return;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0 &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    handle.refused = "state directory " + dir.string() + " is writable by other users";
    return;
  }
  handle.fd = fd;
}

std::filesystem::path state_dir() {
  auto dir = state_dir_path();
  ensure_state_dir(dir);
  return dir;
}

std::optional<std::string> check_state_dir(const std::filesystem::path& dir) {
  return state_dir_refusal(dir, true);
}

namespace {

int open_in(int dir_fd, const std::string& name, int flags) {
  return ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::optional<std::string> read_regular(int fd, std::size_t max_bytes, bool own_only) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (own_only && st.st_uid != ::geteuid())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  const int err = read_up_to(fd, max_bytes, out);
  ::close(fd);
  if (err != 0) return std::nullopt;
  return out;
}

bool write_to(int fd, std::string_view data) {
  bool ok = write_all(fd, data) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

int write_flags(WriteMode mode) {
  return O_WRONLY | O_CREAT | (mode == WriteMode::kAppend ? O_APPEND : O_TRUNC);
}

}  // namespace

bool write_state_file(const std::filesystem::path& dir, const std::string& name,
                      std::string_view data, WriteMode mode) {
  StateDirHandle handle;
  open_state_dir(dir, handle);
  if (!handle) return false;
  const int fd = open_in(handle.fd, name, write_flags(mode));
  if (fd < 0) return false;
  // Files that somebody else left behind while the directory was open to them are not ours to
  // fill.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  return write_to(fd, data);
}

std::optional<std::string> read_state_file(const std::filesystem::path& dir,
                                           const std::string& name, std::size_t max_bytes) {
  StateDirHandle handle;
  open_state_dir(dir, handle);
  if (!handle) return std::nullopt;
  const int fd = open_in(handle.fd, name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return read_regular(fd, max_bytes, true);
}

bool write_private_file(const std::filesystem::path& path, std::string_view data, WriteMode mode) {
  const int fd = ::open(path.c_str(), write_flags(mode) | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd >= 0 && write_to(fd, data);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return read_regular(fd, max_bytes, false);
}

}  // namespace mirvan::agentd
