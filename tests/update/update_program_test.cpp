// The built program: what a person and the log see when it stops early.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process_util.h"

namespace mirvan::update {
namespace {

namespace fs = std::filesystem;

struct ProgramCase {
  std::vector<std::string> args;
  std::string stderr_text;
  std::string log_tail;  // the last log line's message, empty when nothing is logged
};

TEST(UpdateProgramTest, ExitsWithOneAndSaysWhy) {
  fs::path log =
      fs::temp_directory_path() / ("mirvan-update-prog-" + std::to_string(::getpid())) / "u.log";
  const ProgramCase cases[] = {
      {{},
       "mirvan-update: bad argv: MissingFlag(\"--wait-pid\")\n",
       "bad argv: MissingFlag(\"--wait-pid\")"},
      {{"--wait-pid", "abc", "--install", "/x.zip", "--relaunch", "none"},
       "mirvan-update: bad argv: InvalidPid\n",
       "bad argv: InvalidPid"},
      {{"--wait-pid", "12", "--install", "/x.zip", "--relaunch", "none", "-x"},
       "mirvan-update: bad argv: MissingFlag(\"unknown flag\")\n",
       "bad argv: MissingFlag(\"unknown flag\")"},
      {{"--wait-pid", "12", "--install", "/x\xff.zip", "--relaunch", "none"},
       "mirvan-update: internal error: an argument is not valid UTF-8\n",
       ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(log.parent_path());
    std::vector<std::string> argv{"env", "MIRVAN_UPDATE_LOG=" + log.string(), MIRVAN_UPDATE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOutcome outcome = run_process(argv);
    ASSERT_EQ(outcome.kind, ProcessOutcome::Kind::kExited);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, c.stderr_text);
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    if (c.log_tail.empty()) {
      EXPECT_FALSE(fs::exists(log));
    } else {
      EXPECT_TRUE(last.ends_with(" " + c.log_tail)) << last;
      EXPECT_TRUE(last.find("] pid=") != std::string::npos) << last;
    }
  }
  fs::remove_all(log.parent_path());
}

// Without a signing key built in, a real run refuses the archive, leaves the
// system alone and still tries to bring the application back.
TEST(UpdateProgramTest, RefusesUnverifiedArchive) {
  fs::path dir = fs::temp_directory_path() / ("mirvan-update-prog2-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "new.zip") << "not signed";
  ProcessOutcome outcome = run_process(
      {"env", "MIRVAN_UPDATE_LOG=" + (dir / "u.log").string(), "PATH=/nonexistent",
       MIRVAN_UPDATE_BINARY, "--wait-pid", "2147483647", "--install", (dir / "new.zip").string(),
       "--relaunch", "/Applications/Mirvan.app/Contents/MacOS/Mirvan"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output,
            "mirvan-update: app replace failed or was cancelled at the authorization prompt\n");
  std::ifstream in(dir / "u.log");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("archive refused: "), std::string::npos) << all;
  EXPECT_NE(all.find("open /Applications/Mirvan.app"), std::string::npos) << all;
  EXPECT_NE(all.find("FAILED at relaunch after a failed apply: "), std::string::npos) << all;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mirvan::update
