// Whole reads and writes on a file descriptor, retried after interruptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvan::agentd {

// Writes all of `data`. Answers 0, or the errno of the failure (EIO when the system took
// nothing without saying why).
int write_all(int fd, std::string_view data);

// Appends what `fd` holds to `out` until its end or until `out` holds `max_bytes` bytes (reads
// are whole buffers, so a file may be read a little past that). Answers 0, or the errno of the
// failure.
int read_up_to(int fd, std::size_t max_bytes, std::string& out);

}  // namespace mirvan::agentd
