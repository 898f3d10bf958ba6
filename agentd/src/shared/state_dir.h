// The daemon's per-user state directory and the small files it keeps there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirvan::agentd {

// XDG_STATE_HOME + "/Mirvan" when set, valid UTF-8 and not empty; else HOME +
// "/.local/state/Mirvan" likewise; else the temporary directory + "/Mirvan".
std::filesystem::path state_dir_path();

// Creates `dir` with missing parents and restricts it to its owner (0700) when it is this
// user's. Failures are ignored: files in it then fail to be written one by one.
void ensure_state_dir(const std::filesystem::path& dir);

// state_dir_path() after ensure_state_dir().
std::filesystem::path state_dir();

// Refusal text when an existing `dir` must not be trusted: not a directory (a symbolic link
// made by another user included), not owned by this user, or writable by group or others. Another user who controls the
// directory could forge the remote-session marker or read the audit log.
std::optional<std::string> check_state_dir(const std::filesystem::path& dir);

// Opens `dir` for one use, creating it (0700) when it is missing: a descriptor of the directory
// actually opened, checked to be this user's and restricted to 0700; or the refusal text. The directory can vanish while the daemon runs (a cleaner of a
// shared temporary folder) and another user may then make one of the same name, so every use
// checks again.
struct StateDirHandle {
  int fd = -1;
  std::string refused;  // why there is no descriptor
  StateDirHandle() = default;
  StateDirHandle(const StateDirHandle&) = delete;
  StateDirHandle& operator=(const StateDirHandle&) = delete;
  ~StateDirHandle();
  explicit operator bool() const { return fd >= 0; }
};
void open_state_dir(const std::filesystem::path& dir, StateDirHandle& handle);

enum class WriteMode { kTruncate, kAppend };

// write_private_file for the file `name` inside the checked state directory `dir`; a file that
// is not this user's is left alone.
bool write_state_file(const std::filesystem::path& dir, const std::string& name,
                      std::string_view data, WriteMode mode);

// read_small_file for the file `name` inside the checked state directory `dir`; only a file
// owned by this user counts.
std::optional<std::string> read_state_file(const std::filesystem::path& dir,
                                           const std::string& name, std::size_t max_bytes);

// Writes `data` to `path` without following a symbolic link at the last component, creating
// the file with mode 0600. Returns false on any failure.
bool write_private_file(const std::filesystem::path& path, std::string_view data, WriteMode mode);

// Reads at most `max_bytes` from a regular file without following a symbolic link at the last
// component. Empty when the file is missing, not regular or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

}  // namespace mirvan::agentd
