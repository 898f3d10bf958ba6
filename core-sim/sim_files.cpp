#include "sim_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirvan::sim {

bool readAllFrom(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool readWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = readAllFrom(fd, out);
  const int readErrno = errno;
  ::close(fd);
  errno = readErrno;
  return ok;
}

}  // namespace mirvan::sim
