// Linux stand-in for the system side of the updater: pkexec asks for the
// administrator, a detached Ed25519 signature takes the place of the code
// signature, and the desktop's opener relaunches.
#include <cstdlib>

#include "archive_signature.h"
#include "process_util.h"
#include "update_platform.h"

#ifndef MIRVAN_UPDATE_SIGNING_KEY
#define MIRVAN_UPDATE_SIGNING_KEY ""
#endif

namespace mirvan::update {
namespace {

class PkexecRunner : public AdminRunner {
 public:
  std::string name() const override { return "pkexec"; }
  ProcessOutcome run(const std::string& script, const std::vector<std::string>& args,
                     const std::string& input) override {
    auto pkexec = find_in_path("pkexec");
    if (!pkexec) {
      ProcessOutcome outcome;
      outcome.spawn_error = "administrator authorisation is unavailable: pkexec was not found";
      return outcome;
    }
    std::vector<std::string> argv{*pkexec, "/bin/sh", "-c", script, "mirvan-update"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
  }
};

class XdgOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& path) override {
    return spawn_detached({"xdg-open", path});
  }
};

}  // namespace

UpdatePlatform system_update_platform() {
  UpdatePlatform platform;
  platform.clock = std::make_unique<SystemClock>();
  platform.probe = std::make_unique<SystemProcessProbe>();
  platform.verifier =
      std::make_unique<SignatureVerifier>(parse_signing_key(MIRVAN_UPDATE_SIGNING_KEY));
  platform.runner = std::make_unique<PkexecRunner>();
  platform.jobs = std::make_unique<SystemJobReloader>();
  platform.opener = std::make_unique<XdgOpener>();
  // The privileged side unpacks the bytes whose signature was checked, read
  // from standard input, so nobody can swap the archive in between.
  platform.steps.unpack =
      "cat > \"$stage/update.zip\" && unzip -q -o \"$stage/update.zip\" -d \"$stage/unpacked\"";
  platform.steps.verify = ":";
  platform.steps.copy = "cp -a \"$src\" \"$dest\"";
  platform.os_name = "linux";
  return platform;
}

std::string system_temp_dir() { return {}; }

}  // namespace mirvan::update
