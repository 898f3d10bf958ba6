#include "sim_privileged.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

extern char** environ;

namespace mirvan::sim {
namespace {

namespace fs = std::filesystem;

// Writes all of `text` to `fd`.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A file only this user can read, holding `text`; empty on failure.
std::string privateFileWith(const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirvan-options-XXXXXX";
  int fd = ::mkstemp(pattern.data());  // mode 0600
  if (fd < 0) return {};
  const bool ok = writeAll(fd, text);
  ::close(fd);
  if (!ok) {
    ::unlink(pattern.c_str());
    return {};
  }
  return pattern;
}

}  // namespace

std::string settingsHelperPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&settingsHelperPath), &info) == 0 || !info.dli_fname)
    return {};
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  if (ec) return {};
  fs::path helper = lib.parent_path().parent_path() / "MacOS" / "mirvan-settings-helper";
  if (!fs::is_regular_file(helper, ec) || ::access(helper.c_str(), X_OK) != 0) return {};
  return helper.string();
}

std::string applyThroughHelper(const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string helper = settingsHelperPath();
  if (helper.empty()) return "unavailable";
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : values) doc[key] = value;
  const std::string file = privateFileWith(doc.dump());
  if (file.empty()) return "unavailable";
  std::vector<std::string> args{helper, "--set-options", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  const int spawned = ::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::unlink(file.c_str());
  if (spawned != 0) return "unavailable";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "refused";
}

}  // namespace mirvan::sim
