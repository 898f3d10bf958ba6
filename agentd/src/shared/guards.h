// The text-only guards in front of file access and command execution. They look at the text
// as given: relative paths and symbolic links are not resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirvan::agentd {

// Nothing, "path refused (traversal)" or "path refused (sensitive)". Applied to every path
// that is listed, read or written.
std::optional<std::string> read_path_guard(std::string_view path);

// Nothing or "write refused (protected location)"; callers apply read_path_guard first.
std::optional<std::string> write_path_guard(std::string_view path);

// Nothing or "command refused by safety denylist (matched: <entry>)" naming the first entry,
// in list order, that the lower-cased command contains.
std::optional<std::string> command_guard(std::string_view command);

// Lower-cases fully and turns backslashes into slashes, as every path guard compares.
std::string normalise_guard_path(std::string_view path);

}  // namespace mirvan::agentd
