// The update log: every step of an update, so that a failed update on an
// unattended machine can be understood afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace mirvan::update {

// A log larger than this is moved to "<path>.1" before the next line.
inline constexpr std::uintmax_t kLogRotateBytes = 1048576;

// Returns the value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

EnvLookup process_env();

// MIRVAN_UPDATE_LOG, else HOME/Library/Logs/mirvan-update.log, else the
// temporary directory's mirvan-update.log. `system_temp` is the per-user
// temporary directory the system reports (empty when it reports none).
std::string update_log_path(const EnvLookup& env, const std::string& system_temp);

// `text` with control characters written as escapes (\n, \r, \t, \xHH, \u00HH for the C1
// range) and backslashes doubled, so that a value such as an archive path can neither end a
// line nor pass for another one.
std::string escape_log_text(const std::string& text);

// "[2026-01-02T03:04:05Z] pid=42 message\n", the message escaped as above.
std::string format_log_line(std::time_t now, long pid, const std::string& message);

// Creates the parent folders, rotates an oversized log and appends `line`, creating the log
// with mode 0600. A log that is a symbolic link, not a regular file, another user's or a file
// with a second name is left alone and the line is lost. Every failure is ignored: the update
// must go on without its log.
void append_log_line(const std::string& path, const std::string& line);

// Appends one line for this process at the current time; never fails.
void append_update_log(const std::string& message);

}  // namespace mirvan::update
