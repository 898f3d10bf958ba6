#pragma once

#include <string>
#include <string_view>

namespace mirvan::rmm {

// Replaces `path` with `text` through a temporary file in the same folder
// created with mode 0600 and renamed over the target, so a crash leaves the
// old content or the new one, never an empty or half-written file, and the
// content is never readable by others, not even for a moment. False on any
// failure (the caller decides whether that matters).
bool replace_file_privately(const std::string& path, std::string_view text);

// Creates the missing parent folders (mode 0777 before the umask), then
// replaces the file as above. Failures are ignored: the agent keeps running
// with what it has in memory.
void write_private_file(const std::string& path, std::string_view text);

// The whole file, or nothing when it is missing or unreadable.
bool read_whole_file(const std::string& path, std::string& out);

}  // namespace mirvan::rmm
