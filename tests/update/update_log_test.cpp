#include "update_log.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace mirvan::update {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  std::map<std::string, std::string> env;
  std::string system_temp;
  std::string expected;
};

TEST(UpdateLogPathTest, TakesTheFirstThatApplies) {
  const PathCase cases[] = {
      {{{"MIRVAN_UPDATE_LOG", "/var/log/u.log"}, {"HOME", "/Users/a"}}, "", "/var/log/u.log"},
      {{{"MIRVAN_UPDATE_LOG", ""}, {"HOME", "/Users/a"}},
       "",
       "/Users/a/Library/Logs/mirvan-update.log"},
      {{{"HOME", "/Users/a"}, {"TMPDIR", "/t"}}, "", "/Users/a/Library/Logs/mirvan-update.log"},
      {{{"HOME", ""}, {"TMPDIR", "/private/t/"}}, "/sys/t", "/private/t/mirvan-update.log"},
      {{}, "/var/folders/x/T", "/var/folders/x/T/mirvan-update.log"},
      {{{"TMPDIR", ""}}, "", "/tmp/mirvan-update.log"},
      {{}, "", "/tmp/mirvan-update.log"},
  };
  for (const auto& c : cases) {
    EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(update_log_path(env, c.system_temp), c.expected);
  }
}

TEST(UpdateLogLineTest, UtcStampPidAndMessage) {
  EXPECT_EQ(format_log_line(0, 7, "start"), "[1970-01-01T00:00:00Z] pid=7 start\n");
  EXPECT_EQ(format_log_line(1767323045, 4242, "done"), "[2026-01-02T03:04:05Z] pid=4242 done\n");
}

// A value such as an archive path can neither end its line nor pass for another one.
TEST(UpdateLogLineTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string message, logged;
  };
  const Case cases[] = {
      {"install=/tmp/a.zip\n[2026-01-02T03:04:05Z] pid=1 done", "install=/tmp/a.zip\\n[2026-01-02T03:04:05Z] pid=1 done"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"next line\xC2\x85 csi\xC2\x9b", "next line\\u0085 csi\\u009b"},
      {"C:\\path\\n", "C:\\\\path\\\\n"},
      {"Zolta \xE2\x80\x94 ok \xC2\xA0", "Zolta \xE2\x80\x94 ok \xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(0, 1, c.message), "[1970-01-01T00:00:00Z] pid=1 " + c.logged + "\n");
  }
}

class UpdateLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("mirvan-update-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void fill(const fs::path& p, std::uintmax_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }

  fs::path dir_;
};

TEST_F(UpdateLogFileTest, CreatesMissingFoldersAndAppends) {
  fs::path log = dir_ / "Library/Logs/mirvan-update.log";
  append_log_line(log.string(), "one\n");
  append_log_line(log.string(), "two\n");
  EXPECT_EQ(read(log), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(log.string() + ".1"));
}

TEST_F(UpdateLogFileTest, RotatesOnlyPastOneMebibyte) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  for (const Case c : {Case{kLogRotateBytes, false}, Case{kLogRotateBytes + 1, true}}) {
    fs::path log = dir_ / ("u" + std::to_string(c.size) + ".log");
    fill(log, c.size);
    std::ofstream(log.string() + ".1") << "older generation";
    append_log_line(log.string(), "next\n");
    if (c.rotated) {
      EXPECT_EQ(read(log), "next\n");
      EXPECT_EQ(fs::file_size(log.string() + ".1"), c.size);
    } else {
      EXPECT_EQ(fs::file_size(log), c.size + 5);
      EXPECT_EQ(read(log.string() + ".1"), "older generation");
    }
  }
}

TEST_F(UpdateLogFileTest, NewLogIsPrivate) {
  fs::path log = dir_ / "mirvan-update.log";
  const mode_t old_mask = ::umask(0);
  append_log_line(log.string(), "one\n");
  ::umask(old_mask);
  EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// In a temporary folder shared by all users, whatever another user put under the log's name
// is never written through, and never rotated away.
TEST_F(UpdateLogFileTest, LeavesOtherUsersFilesAndLinksAlone) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms(01777));
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "mine\n";
  fs::permissions(victim, fs::perms(0644));
  const fs::path log = dir_ / "mirvan-update.log";
  const passwd* nobody = ::getpwnam("nobody");
  const bool other_user = ::geteuid() == 0 && nobody != nullptr;
  struct Case {
    std::string name;
    std::string plant;  // shell commands run in the folder, as the other user when there is one
  };
  const Case cases[] = {
      {"link to this user's file", "ln -s victim mirvan-update.log"},
      {"second name of this user's file", "ln victim mirvan-update.log"},
      {"file of the other user", "umask 0 && : > mirvan-update.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!other_user && c.name != "link to this user's file") continue;  // needs a second user
    fs::remove(log);
    std::string command = "cd " + dir_.string() + " && " + c.plant;
    if (other_user) {
      command = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups sh -c '" + command + "'";
    }
    if (c.name == "second name of this user's file" && other_user) {
      // The kernel lets nobody link another's file only when it may write it.
      fs::permissions(victim, fs::perms(0666));
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
    append_log_line(log.string(), "forged\n");
    EXPECT_EQ(read(victim), "mine\n");
    if (fs::is_regular_file(fs::symlink_status(log))) {
      EXPECT_EQ(read(log).find("forged"), std::string::npos);
    }
    fs::permissions(victim, fs::perms(0644));
  }
  if (!other_user) GTEST_SKIP() << "only the link case runs without root and a second user";
}

TEST_F(UpdateLogFileTest, UnwritableLogIsIgnored) {
  fs::create_directories(dir_);
  // A folder where the file should be: nothing can be written, nothing may throw.
  fs::create_directories(dir_ / "taken.log");
  append_log_line((dir_ / "taken.log").string(), "lost\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.log"));
}

}  // namespace
}  // namespace mirvan::update
