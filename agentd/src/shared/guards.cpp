#include "shared/guards.h"

#include <algorithm>
#include <array>

#include "shared/text.h"

namespace mirvan::agentd {
namespace {

// Entries are written with slashes already; a backslash in an entry means the same as a
// slash, so "\sam" matches any path with a component starting "sam".
constexpr std::array<std::string_view, 12> kSensitive = {
    ".ssh",   "/.aws",      ".gnupg",  "id_rsa",   "id_ed25519", "keychain", "/etc/shadow",
    "/sam",   "cookies",    "login data", ".mozilla", "google-chrome/default"};

constexpr std::array<std::string_view, 18> kWriteProtected = {
    "authorized_keys",     ".bashrc",   ".bash_profile",    ".zshrc",
    ".profile",            "/etc/",     "/boot/",           "/lib/systemd",
    "/.config/autostart",  "/library/launchagents",         "/library/launchdaemons",
    "/startup/",           "/start menu/",                  "currentversion/run",
    "mirvan-agentd",       "crontab",   "sudoers",          "/.ssh/"};

constexpr std::array<std::string_view, 15> kCommandDenylist = {
    "rm -rf /", "rm -rf /*",  ":(){",        "mkfs",    "dd if=",
    "> /dev/sd", "of=/dev/sd", "format c:",  "del /f /s /q c:\\",
    "shutdown", "reboot",     "init 0",      "init 6",  "diskpart", "wipefs"};

bool has_dotdot_component(std::string_view p) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view comp =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string normalise_guard_path(std::string_view path) {
  std::string p = unicode_lower(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::optional<std::string> read_path_guard(std::string_view path) {
  const std::string p = normalise_guard_path(path);
  if (has_dotdot_component(p)) return std::string("path refused (traversal)");
  for (std::string_view entry : kSensitive) {
    if (p.find(entry) != std::string::npos) return std::string("path refused (sensitive)");
  }
  return std::nullopt;
}

std::optional<std::string> write_path_guard(std::string_view path) {
  const std::string p = normalise_guard_path(path);
  for (std::string_view entry : kWriteProtected) {
    if (p.find(entry) != std::string::npos) {
      return std::string("write refused (protected location)");
    }
  }
  return std::nullopt;
}

std::optional<std::string> command_guard(std::string_view command) {
  const std::string c = unicode_lower(command);
  for (std::string_view entry : kCommandDenylist) {
    if (c.find(entry) != std::string::npos) {
      return "command refused by safety denylist (matched: " + std::string(entry) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace mirvan::agentd
