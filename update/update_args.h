// Command line of mirvan-update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirvan::update {

// An option is missing or lacks its value, or an argument is not an option.
struct MissingFlag {
  std::string text;
};
// The value of --wait-pid is not a usable process ID.
struct InvalidPid {};
// The value of --install or --relaunch is empty.
struct EmptyPath {};
// The value of --install or --relaunch is not an absolute path. Paths reach a
// script run as administrator, so nothing may depend on its working directory.
struct RelativePath {
  std::string option;
};

using ArgvError = std::variant<MissingFlag, InvalidPid, EmptyPath, RelativePath>;

// The form written to the log and to standard error, e.g. MissingFlag("--install").
std::string debug_form(const ArgvError& error);

struct UpdateArgs {
  std::uint32_t wait_pid = 0;
  std::string install;   // the archive
  std::string relaunch;  // a path, or "none"
};

struct ParsedArgs {
  bool ok() const { return !error.has_value(); }
  UpdateArgs args;
  std::optional<ArgvError> error;
};

// Reads the arguments that follow the program's own name.
ParsedArgs parse_update_args(const std::vector<std::string>& args);

// Reads a process ID: decimal, one leading "+" allowed. 0 and values beyond the
// signed range are refused too: kill() reads them as process groups.
std::optional<std::uint32_t> parse_pid(const std::string& text);

}  // namespace mirvan::update
