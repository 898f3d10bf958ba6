#include "rmm/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "shared/fd_io.h"

namespace mirvan::rmm {

bool replace_file_privately(const std::string& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = agentd::write_all(fd, text) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  ::chmod(path.c_str(), 0600);
  return true;
}

void write_private_file(const std::string& path, std::string_view text) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  replace_file_privately(path, text);
}

bool read_whole_file(const std::string& path, std::string& out) {
  // A descriptor read reports a folder or an unreadable device as a failure,
  // where copying a stream buffer would pass it off as an empty file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  const int error = agentd::read_up_to(fd, text.max_size(), text);
  ::close(fd);
  if (error != 0) return false;
  out = std::move(text);
  return true;
}

}  // namespace mirvan::rmm
