#include "update_log.h"

#include <gtest/gtest.h>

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

TEST_F(UpdateLogFileTest, UnwritableLogIsIgnored) {
  fs::create_directories(dir_);
  // A folder where the file should be: nothing can be written, nothing may throw.
  fs::create_directories(dir_ / "taken.log");
  append_log_line((dir_ / "taken.log").string(), "lost\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.log"));
}

}  // namespace
}  // namespace mirvan::update
