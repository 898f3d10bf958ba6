// macOS system side of the updater: osascript asks for the administrator,
// codesign checks the new bundle against our signing team, ditto unpacks and
// copies, and open relaunches.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "apply_script.h"
#include "process_util.h"
#include "update_platform.h"

#ifndef MIRVAN_SIGNING_TEAM
#define MIRVAN_SIGNING_TEAM ""
#endif

namespace mirvan::update {
namespace {

// A string literal for AppleScript.
std::string applescript_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class OsascriptRunner : public AdminRunner {
 public:
  std::string name() const override { return "osascript"; }
  ProcessOutcome run(const std::string& script, const std::vector<std::string>& args,
                     const std::string&) override {
    std::string handler = "on run argv\n";
    handler += "set command to \"/bin/sh -c \" & quoted form of " + applescript_literal(script) +
               " & \" mirvan-update\"\n";
    handler += "repeat with arg in argv\n";
    handler += "set command to command & \" \" & quoted form of (arg as text)\n";
    handler += "end repeat\n";
    handler += "do shell script command with administrator privileges\n";
    handler += "end run\n";
    std::vector<std::string> argv{"osascript", "-e", handler, "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
  }
};

// codesign is the check here; an empty team would accept any signer, so it refuses all.
class TeamConfigured : public ArchiveVerifier {
 public:
  ArchiveCheck check(const std::string&) override {
    if (std::string(MIRVAN_SIGNING_TEAM).empty()) {
      return ArchiveCheck{false, "no signing team was built in", {}};
    }
    return ArchiveCheck{true, {}, {}};
  }
};

class OpenOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& path) override {
    return spawn_detached({"open", path});
  }
};

}  // namespace

UpdatePlatform system_update_platform() {
  UpdatePlatform platform;
  platform.clock = std::make_unique<SystemClock>();
  platform.probe = std::make_unique<SystemProcessProbe>();
  platform.verifier = std::make_unique<TeamConfigured>();
  platform.runner = std::make_unique<OsascriptRunner>();
  platform.jobs = std::make_unique<SystemJobReloader>();
  platform.opener = std::make_unique<OpenOpener>();
  const std::string requirement = std::string(
                                      "=anchor apple generic and certificate "
                                      "leaf[subject.OU] = \"") +
                                  MIRVAN_SIGNING_TEAM + "\"";
  platform.steps.unpack = "ditto -x -k \"$archive\" \"$stage/unpacked\"";
  platform.steps.verify =
      "codesign --verify --deep --strict -R " + shell_quote(requirement) + " \"$src\"";
  platform.steps.copy = "ditto \"$src\" \"$dest\"";
  platform.os_name = "macos";
  return platform;
}

std::string system_temp_dir() {
  char buffer[PATH_MAX];
  std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (n == 0 || n > sizeof buffer) return {};
  return buffer;
}

}  // namespace mirvan::update
