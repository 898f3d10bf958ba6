#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bundle_paths.h"
#include "process_util.h"
#include "run_update.h"
#include "update_fakes.h"

namespace mirvan::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeOpener;
using testing::FakeProbe;

TEST(BundlePathsTest, NearestAppBundle) {
  struct Case {
    std::string path;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/Applications/Mirvan.app/Contents/MacOS/mirvan-update", "/Applications/Mirvan.app"},
      {"/Volumes/x/Zolta.APP/Contents/MacOS/mirvan-update", "/Volumes/x/Zolta.APP"},
      {"/Applications/Mirvan.app", "/Applications/Mirvan.app"},
      {"/Applications/Mirvan.app/", "/Applications/Mirvan.app"},
      {"/a/Outer.app/Contents/Inner.app/Contents/MacOS/x", "/a/Outer.app/Contents/Inner.app"},
      {"/Applications/.app/Contents/MacOS/x", std::nullopt},
      {"/usr/local/bin/tool", std::nullopt},
      {"/opt/app/bin/x", std::nullopt},
      {"/opt/xapp/bin/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_app_bundle(c.path), c.bundle) << c.path;
}

TEST(BundlePathsTest, DestinationAndBrand) {
  struct Case {
    std::string self;
    std::string destination;
    bool product;
  };
  const Case cases[] = {
      {"/Applications/Mirvan.app/Contents/MacOS/mirvan-update", "/Applications/Mirvan.app", true},
      {"/Users/a/Desktop/MIRVAN.app/Contents/MacOS/mirvan-update", "/Users/a/Desktop/MIRVAN.app",
       true},
      {"/Applications/Zolta.APP/Contents/MacOS/mirvan-update", "/Applications/Zolta.APP", false},
      {"/Applications/Mirvan 2.app/Contents/MacOS/mirvan-update", "/Applications/Mirvan 2.app",
       false},
      {"/usr/local/bin/mirvan-update", "/Applications/Zolta.app", false},
      {"", "/Applications/Zolta.app", false},
  };
  for (const auto& c : cases) {
    std::string destination = destination_for(c.self);
    EXPECT_EQ(destination, c.destination);
    EXPECT_EQ(installs_product(destination), c.product) << destination;
  }
}

TEST(WaitForExitTest, PollsEvery400msUntilGoneOrTimedOut) {
  struct Case {
    int alive_polls;
    std::size_t sleeps;
    bool timed_out;
  };
  const Case cases[] = {
      {0, 0, false},  // gone already: no wait at all
      {1, 1, false},       {5, 5, false},
      {299, 299, false},   {300, 300, true},  // 300 x 400 ms reaches the 120 s deadline
      {100000, 300, true},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FakeProbe probe(c.alive_polls);
    auto error = wait_for_exit(4321, clock, probe);
    EXPECT_EQ(clock.sleeps.size(), c.sleeps) << c.alive_polls;
    for (auto s : clock.sleeps) EXPECT_EQ(s, 400ms);
    if (c.timed_out) {
      EXPECT_EQ(error, "timed out waiting for process 4321 to exit");
    } else {
      EXPECT_EQ(error, std::nullopt) << c.alive_polls;
    }
  }
}

TEST(ProcessProbeTest, SeesLiveAndReapedProcesses) {
  SystemProcessProbe probe;
  EXPECT_TRUE(probe.alive(static_cast<std::uint32_t>(::getpid())));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(probe.alive(static_cast<std::uint32_t>(child)));
}

// A process of another user cannot be signalled but is still running.
TEST(ProcessProbeTest, AnotherUsersProcessIsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    SystemProcessProbe probe;
    ::_exit(probe.alive(1) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RelaunchTest, OpensTheEnclosingBundle) {
  struct Case {
    std::string target;
    std::optional<std::string> opener_error;
    std::vector<std::string> opened;
    std::vector<std::string> log;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"none", std::nullopt, {}, {"no relaunch requested: the service brings the app back"}},
      {"/Applications/Mirvan.app/Contents/MacOS/Mirvan",
       std::nullopt,
       {"/Applications/Mirvan.app"},
       {"open /Applications/Mirvan.app"}},
      {"/usr/local/bin/tool", std::nullopt, {"/usr/local/bin/tool"}, {"open /usr/local/bin/tool"}},
      {"/Applications/Mirvan.app",
       "No such file or directory",
       {"/Applications/Mirvan.app"},
       {"open /Applications/Mirvan.app"},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeOpener opener;
    opener.error = c.opener_error;
    std::vector<std::string> log;
    auto result = relaunch_app(c.target, opener, [&](const std::string& m) { log.push_back(m); });
    EXPECT_EQ(result, c.result) << c.target;
    EXPECT_EQ(opener.opened, c.opened) << c.target;
    EXPECT_EQ(log, c.log) << c.target;
  }
}

TEST(RunProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    ProcessOutcome::Kind kind;
    int exit_code;
    std::string output;
  };
  const std::string big(300000, 'z');  // more than a pipe holds
  const Case cases[] = {
      {{"/bin/sh", "-c", "cat; echo err >&2; exit 3"},
       "in",
       ProcessOutcome::Kind::kExited,
       3,
       "inerr\n"},
      {{"sh", "-c", "exit 0"}, "", ProcessOutcome::Kind::kExited, 0, ""},
      {{"/bin/sh", "-c", "wc -c"}, big, ProcessOutcome::Kind::kExited, 0, "300000\n"},
      // A child that never reads its input must not end the caller.
      {{"/bin/sh", "-c", "exit 4"}, big, ProcessOutcome::Kind::kExited, 4, ""},
      {{"/bin/sh", "-c", "kill -9 $$"}, "", ProcessOutcome::Kind::kSignaled, -1, ""},
      {{"/nonexistent/program"}, "", ProcessOutcome::Kind::kSpawnError, -1, ""},
  };
  for (const auto& c : cases) {
    ProcessOutcome outcome = run_process(c.argv, c.input);
    EXPECT_EQ(outcome.kind, c.kind) << c.argv.back();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.argv.back();
    if (c.kind == ProcessOutcome::Kind::kSpawnError) {
      EXPECT_EQ(outcome.spawn_error, "No such file or directory");
    } else {
      EXPECT_EQ(outcome.output, c.output) << c.argv.back();
    }
  }
}

}  // namespace
}  // namespace mirvan::update
