#include "shared/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirvan::agentd {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_up_to(int fd, std::size_t max_bytes, std::string& out) {
  char buf[65536];
  while (out.size() < max_bytes) {
    // Whole buffers even near the limit: some kernel files refuse reads of odd sizes.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    const std::size_t take = std::min(static_cast<std::size_t>(n), max_bytes - out.size());
    // Grow by doubling but never past the limit: a read of up to 8 MiB must not reserve 16.
    const std::size_t need = out.size() + take;
    if (need > out.capacity()) out.reserve(std::min(max_bytes, std::max(need, 2 * out.capacity())));
    out.append(buf, take);
  }
  return 0;
}

}  // namespace mirvan::agentd
