// Whole update runs in a temporary folder: the real apply script and copy,
// with the administrator prompt, the clock and the opener faked and a fake
// launchctl first in PATH.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive_signature.h"
#include "bundle_paths.h"
#include "run_update.h"
#include "update_fakes.h"

namespace mirvan::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeOpener;
using testing::FakeProbe;
using testing::FakeRunner;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UpdateRun;

struct RunCase {
  std::string name;
  std::function<void(UpdateRun&)> arrange;
  int exit_status;
  std::string installed;  // what Contents/version.txt holds afterwards
  bool backup;            // whether "<destination>.bak" holds the old build
  bool jobs_reloaded;
  std::vector<std::string> log_has;
  std::string stderr_text;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class UpdateRun : public ::testing::TestWithParam<RunCase> {
 public:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    root_ = fs::temp_directory_path() / ("mirvan-update-run-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    destination = root_ / "Applications/Mirvan.app";
    write(destination / "Contents/version.txt", "old");
    write(destination / "Contents/MacOS/mirvan-update", "updater");
    self_path = (destination / "Contents/MacOS/mirvan-update").string();

    fs::path bundle = root_ / "build/Release/Mirvan.app/Contents";
    write(bundle / "version.txt", "new");
    write(bundle / "MacOS/Mirvan", "#!/bin/sh\n");
    fs::permissions(bundle / "MacOS/Mirvan", fs::perms(0755));
    fs::create_directory_symlink("MacOS", bundle / "Current");
    fs::permissions(bundle, fs::perms(0755));
    fs::permissions(bundle / "MacOS", fs::perms(0751));
    archive = root_ / "new.zip";
    zip(root_ / "build", "Release");

    crypto_sign_keypair(public_key.data(), secret_key_);
    sign();

    fs::path bin = root_ / "bin";
    write(bin / "launchctl",
          "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root_ / "launchctl.log").string() + "'\n");
    fs::permissions(bin / "launchctl", fs::perms(0755));
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // Notes the stage folder each run makes, so that the test checks its own
    // and not whatever other runs on the machine leave in /tmp meanwhile.
    write(bin / "mktemp", "#!/bin/sh\ndir=$(PATH='" + old_path_ + "' mktemp \"$@\") || exit $?\n" +
                              "printf '%s\\n' \"$dir\" >> '" + (root_ / "stages.log").string() +
                              "'\nprintf '%s\\n' \"$dir\"\n");
    fs::permissions(bin / "mktemp", fs::perms(0755));
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);

    platform = system_update_platform();
    auto clock = std::make_unique<FakeClock>();
    auto probe = std::make_unique<FakeProbe>(2);
    auto runner = std::make_unique<FakeRunner>();
    auto opener = std::make_unique<FakeOpener>();
    this->clock = clock.get();
    this->runner = runner.get();
    this->opener = opener.get();
    platform.clock = std::move(clock);
    platform.probe = std::move(probe);
    platform.runner = std::move(runner);
    platform.opener = std::move(opener);
    platform.verifier = std::make_unique<SignatureVerifier>(public_key);
  }

  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Zips `top` inside `dir` into the archive.
  void zip(const fs::path& dir, const std::string& top) {
    fs::remove(archive);
    std::string command =
        "cd '" + dir.string() + "' && zip -qry '" + archive.string() + "' '" + top + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void sign() {
    std::string data = read(archive);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), secret_key_);
    write(archive.string() + ".sig",
          std::string(reinterpret_cast<char*>(signature), sizeof signature));
  }

  int run(std::vector<std::string> args = {}) {
    if (args.empty()) {
      args = {"--wait-pid", "4321", "--install", archive.string(), "--relaunch", relaunch()};
    }
    std::ostringstream err;
    UpdateContext context{platform, self_path, [&](const std::string& m) { log.push_back(m); },
                          err};
    int status = run_update(args, context);
    stderr_text = err.str();
    return status;
  }

  std::string relaunch() const { return (destination / "Contents/MacOS/Mirvan").string(); }
  std::vector<std::string> launchctl_calls() const { return lines(read(root_ / "launchctl.log")); }

  fs::path root_;
  fs::path destination;
  fs::path archive;
  std::string self_path;
  SigningKey public_key{};
  UpdatePlatform platform;
  FakeClock* clock = nullptr;
  FakeRunner* runner = nullptr;
  FakeOpener* opener = nullptr;
  std::vector<std::string> log;
  std::string stderr_text;

 private:
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  std::string old_path_;
};

TEST_P(UpdateRun, EndsAsExpected) {
  const RunCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  int status = run();

  EXPECT_EQ(status, c.exit_status);
  EXPECT_EQ(read(destination / "Contents/version.txt"), c.installed);
  std::error_code ec;  // a name too long to exist must not throw
  EXPECT_EQ(fs::exists(destination.string() + ".bak", ec), c.backup);
  if (c.backup) {
    EXPECT_EQ(read(destination.string() + ".bak/Contents/version.txt"), "old");
    EXPECT_FALSE(fs::exists(destination.string() + ".bak/Contents/stale.txt"));
  }
  EXPECT_EQ(stderr_text, c.stderr_text);
  if (c.installed == "new") {
    // Links and modes survive the copy.
    EXPECT_TRUE(fs::is_symlink(destination / "Contents/Current"));
    // Other users must still be able to run the installed app.
    EXPECT_EQ(fs::status(destination / "Contents").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(destination / "Contents/MacOS").permissions(), fs::perms(0751));
    EXPECT_EQ(
        fs::status(destination / "Contents/MacOS/Mirvan").permissions() & fs::perms::owner_exec,
        fs::perms::owner_exec);
  }
  const std::vector<std::string> stages = lines(read(root_ / "stages.log"));
  if (runner->runs > 0 && !runner->exit_override) {
    EXPECT_EQ(stages.size(), 1u);
  }
  for (const std::string& stage : stages) {
    EXPECT_FALSE(fs::exists(stage)) << "the stage directory was left behind: " << stage;
  }
  for (std::string line : c.log_has) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{archive}", archive.string()},
                              {"{relaunch}", relaunch()},
                              {"{dest}", destination.string()}}) {
      if (auto at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
    }
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << "log lacks: " << line;
  }
  // Every run that got past the wait relaunches the app, whatever happened.
  EXPECT_EQ(opener->opened, std::vector<std::string>{destination.string()});
  std::vector<std::string> expected_jobs;
  if (c.jobs_reloaded) {
    for (bool product : {true, false}) {
      for (const auto& f : job_files(product)) expected_jobs.push_back("unload " + f);
    }
    for (const auto& f : job_files(true)) expected_jobs.push_back("load -w " + f);
  }
  EXPECT_EQ(launchctl_calls(), expected_jobs);
}

using UpdateRunFixture = UpdateRun;

TEST_F(UpdateRunFixture, SuccessLogsEveryStep) {
  ASSERT_EQ(run(), 0);
  const std::string a = archive.string(), d = destination.string();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "start: wait_pid=4321 install=" + a + " relaunch=" + relaunch() + " os=linux",
                     "parent exited; applying artifact",
                     "replacing " + d + " from " + a,
                     "osascript exit: 0",
                     "applied; relaunching " + relaunch(),
                     "open " + d,
                     "done",
                 }));
  EXPECT_EQ(clock->sleeps.size(), 2u);
  EXPECT_EQ(runner->runs, 1);
}

TEST_F(UpdateRunFixture, BadArgumentsStopBeforeAnything) {
  EXPECT_EQ(run({"--wait-pid", "12", "--install"}), 1);
  EXPECT_EQ(log, std::vector<std::string>{"bad argv: MissingFlag(\"--install\")"});
  EXPECT_EQ(stderr_text, "mirvan-update: bad argv: MissingFlag(\"--install\")\n");
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_EQ(runner->runs, 0);
}

TEST_F(UpdateRunFixture, TimeOutLeavesTheRunningAppAlone) {
  platform.probe = std::make_unique<FakeProbe>(1000000);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(log.back(), "FAILED at wait-for-parent: timed out waiting for process 4321 to exit");
  EXPECT_EQ(stderr_text, "mirvan-update: timed out waiting for process 4321 to exit\n");
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_EQ(runner->runs, 0);
  EXPECT_EQ(read(destination / "Contents/version.txt"), "old");
}

TEST_F(UpdateRunFixture, RelaunchNoneCountsAsSuccess) {
  ASSERT_EQ(run({"--wait-pid", "4321", "--install", archive.string(), "--relaunch", "none"}), 0);
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_NE(
      std::find(log.begin(), log.end(), "no relaunch requested: the service brings the app back"),
      log.end());
}

TEST_F(UpdateRunFixture, WithoutABuiltInKeyNothingIsInstalled) {
  platform.verifier = std::make_unique<SignatureVerifier>(std::nullopt);
  EXPECT_EQ(run(), 1);
  EXPECT_NE(
      std::find(log.begin(), log.end(), "archive refused: no update signing key was built in"),
      log.end());
  EXPECT_EQ(runner->runs, 0);
  EXPECT_EQ(read(destination / "Contents/version.txt"), "old");
}

TEST_F(UpdateRunFixture, WithoutPkexecTheApplyIsUnavailable) {
  platform.runner = system_update_platform().runner;
  ::setenv("PATH", (root_ / "bin").c_str(), 1);  // the fake launchctl only
  EXPECT_EQ(run(), 1);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "pkexec exit: spawn error: administrator authorisation is unavailable: "
                      "pkexec was not found"),
            log.end());
  EXPECT_EQ(read(destination / "Contents/version.txt"), "old");
  EXPECT_EQ(opener->opened, std::vector<std::string>{destination.string()});
}

const std::string kApplyFailed =
    "FAILED at apply: app replace failed or was cancelled at the "
    "authorization prompt";
const std::string kApplyStderr =
    "mirvan-update: app replace failed or was cancelled at the authorization prompt\n";
const std::string kKeptOld =
    "relaunched {relaunch} after the failed apply; the machine keeps the build it had";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRun,
    ::testing::Values(
        RunCase{"Success",
                nullptr,
                0,
                "new",
                true,
                true,
                {"parent exited; applying artifact", "osascript exit: 0", "done"},
                ""},
        RunCase{"EarlierBackupReplaced",
                [](UpdateRun& r) {
                  write(r.destination.string() + ".bak/Contents/version.txt", "older");
                  write(r.destination.string() + ".bak/Contents/stale.txt", "");
                },
                0,
                "new",
                true,
                true,
                {"done"},
                ""},
        RunCase{"PathsWithSpacesAndQuotes",
                [](UpdateRun& r) {
                  fs::path moved = r.root_ / "Apps 'x' $HOME dir/Mirvan.app";
                  fs::create_directories(moved.parent_path());
                  fs::rename(r.destination, moved);
                  r.destination = moved;
                  r.self_path = (moved / "Contents/MacOS/mirvan-update").string();
                },
                0,
                "new",
                true,
                true,
                {"done"},
                ""},
        RunCase{"BadSignature",
                [](UpdateRun& r) {
                  std::string sig = read(r.archive.string() + ".sig");
                  sig[0] ^= 1;
                  write(r.archive.string() + ".sig", sig);
                },
                1,
                "old",
                false,
                false,
                {"archive refused: the signature of {archive} does not verify", kApplyFailed},
                kApplyStderr},
        RunCase{"MissingSignature",
                [](UpdateRun& r) { fs::remove(r.archive.string() + ".sig"); },
                1,
                "old",
                false,
                false,
                {"archive refused: cannot read {archive}.sig", kApplyFailed},
                kApplyStderr},
        RunCase{"ArchiveChangedAfterSigning",
                [](UpdateRun& r) { std::ofstream(r.archive, std::ios::app) << "tail"; },
                1,
                "old",
                false,
                false,
                {"archive refused: the signature of {archive} does not verify"},
                kApplyStderr},
        RunCase{"NoBundleInArchive",
                [](UpdateRun& r) {
                  write(r.root_ / "flat/readme.txt", "no bundle here");
                  r.zip(r.root_, "flat");
                  r.sign();
                },
                1,
                "old",
                false,
                false,
                {"osascript exit: 1", "apply: no .app bundle within two levels of the archive",
                 kApplyFailed, kKeptOld},
                kApplyStderr},
        RunCase{"CopyFailsOldBundlePutBack",
                [](UpdateRun& r) {
                  r.platform.steps.copy = "mkdir \"$dest\" && touch \"$dest/partial\" && false";
                },
                1,
                "old",
                false,
                false,
                {"osascript exit: 1",
                 "apply: copying the new bundle failed; the old bundle was put back", kApplyFailed,
                 kKeptOld},
                kApplyStderr},
        // "<destination>.bak" is one name too long: the old bundle cannot be set aside.
        RunCase{"OldBundleCannotBeSetAside",
                [](UpdateRun& r) {
                  fs::path moved = r.root_ / "Applications" / (std::string(250, 'm') + ".app");
                  fs::rename(r.destination, moved);
                  r.destination = moved;
                  r.self_path = (moved / "Contents/MacOS/mirvan-update").string();
                },
                1,
                "old",
                false,
                false,
                {"apply: could not remove {dest}.bak; nothing was changed", kApplyFailed},
                kApplyStderr},
        RunCase{"VerifyStepFails",
                [](UpdateRun& r) { r.platform.steps.verify = "false"; },
                1,
                "old",
                false,
                false,
                {"apply: the new bundle did not verify; nothing was changed", kApplyFailed},
                kApplyStderr},
        RunCase{"PromptCancelled",
                [](UpdateRun& r) { r.runner->exit_override = 126; },
                1,
                "old",
                false,
                false,
                {"osascript exit: 126", kApplyFailed, kKeptOld},
                kApplyStderr},
        RunCase{"RelaunchFailsAfterApply",
                [](UpdateRun& r) { r.opener->error = "Permission denied"; },
                1,
                "new",
                true,
                true,
                {"FAILED at relaunch: Permission denied"},
                "mirvan-update: Permission denied\n"},
        RunCase{"RelaunchFailsAfterFailedApply",
                [](UpdateRun& r) {
                  r.runner->exit_override = 1;
                  r.opener->error = "Permission denied";
                },
                1,
                "old",
                false,
                false,
                {"FAILED at relaunch after a failed apply: Permission denied - THIS MACHINE NOW "
                 "HAS NO APP RUNNING and, if nobody is at it, is unreachable until someone "
                 "starts it"},
                kApplyStderr}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mirvan::update
