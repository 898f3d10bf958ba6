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

// Creates `dir` with missing parents and restricts it to its owner (0700). Failures are
// ignored: files in it then fail to be written one by one.
void ensure_state_dir(const std::filesystem::path& dir);

// state_dir_path() after ensure_state_dir().
std::filesystem::path state_dir();

// Refusal text when an existing `dir` must not be trusted: not a directory (a symbolic link
// made by another user included), not owned by this user, or writable by group or others. Another user who controls the
// directory could forge the remote-session marker or read the audit log.
std::optional<std::string> check_state_dir(const std::filesystem::path& dir);

enum class WriteMode { kTruncate, kAppend };

// Writes `data` to `path` without following a symbolic link at the last component, creating
// the file with mode 0600. Returns false on any failure.
bool write_private_file(const std::filesystem::path& path, std::string_view data, WriteMode mode);

// Reads at most `max_bytes` from a regular file without following a symbolic link at the last
// component. Empty when the file is missing, not regular or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

}  // namespace mirvan::agentd
