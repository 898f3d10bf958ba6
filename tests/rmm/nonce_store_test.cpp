#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rmm/nonce_store.h"
#include "rmm/private_file.h"

namespace mirvan::rmm {
namespace {

namespace fs = std::filesystem;

class NonceStoreTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() /
                 ("mv-nonce-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string path() const { return (dir / "nonces.txt").string(); }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
};

TEST_F(NonceStoreTest, LoadsLinesLeniently) {
  struct Case {
    const char* line;
    const char* nonce;
    std::int64_t time;
  } cases[] = {
      {"abc +12", "abc", 12}, {"abc x", "abc", 0},   {"abc", "abc", 0},
      {"a b c", "a", 0},      {"n -5\r", "n", -5},    {"m ", "m", 0},
      {"k 99999999999999999999", "k", 0},             {"j +-1", "j", 0},
  };
  for (const auto& tc : cases) {
    write(std::string("\n") + tc.line + "\n\n");
    NonceStore s = NonceStore::load(path());
    ASSERT_EQ(s.size(), 1u) << tc.line;
    ASSERT_TRUE(s.entries().count(tc.nonce)) << tc.line;
    EXPECT_EQ(s.entries().at(tc.nonce), tc.time) << tc.line;
  }
}

TEST_F(NonceStoreTest, LaterLineWinsAndBadFilesLoadEmpty) {
  write("a 1\nb 2\na 3");
  NonceStore s = NonceStore::load(path());
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.entries().at("a"), 3);

  write("a 1\n\xff\xfe");
  EXPECT_EQ(NonceStore::load(path()).size(), 0u);
  EXPECT_EQ(NonceStore::load((dir / "missing").string()).size(), 0u);
}

TEST_F(NonceStoreTest, PrunesAtTheTenMinuteEdge) {
  const std::int64_t now = 1000000;
  NonceStore s(path());
  s.set("kept", now - 600);
  s.set("pruned", now - 601);
  s.set("future", now + 5000);
  ASSERT_TRUE(s.check_and_record("new", now, now));
  EXPECT_TRUE(s.entries().count("kept"));
  EXPECT_FALSE(s.entries().count("pruned"));
  EXPECT_TRUE(s.entries().count("future"));
  EXPECT_EQ(s.check_and_record("kept", now, now).error(), "replayed nonce");
  // A pruned nonce may come again: its command is no longer fresh anyway.
  EXPECT_TRUE(s.check_and_record("pruned", now, now));
}

TEST_F(NonceStoreTest, FullStoreEvictsTheOldest) {
  const std::int64_t now = 1000000;
  NonceStore s(path());
  for (std::size_t i = 0; i < NonceStore::kLimit; ++i) {
    s.set("n" + std::to_string(i), now - 100 + static_cast<std::int64_t>(i % 50));
  }
  s.set("n7", now - 300);  // the single oldest
  ASSERT_TRUE(s.check_and_record("fresh", now, now));
  EXPECT_EQ(s.size(), NonceStore::kLimit);
  EXPECT_FALSE(s.entries().count("n7"));
  EXPECT_TRUE(s.entries().count("fresh"));
}

TEST_F(NonceStoreTest, SavesAtomicallyAndPrivately) {
  NonceStore s(path());
  ASSERT_TRUE(s.check_and_record("a", 10, 10));
  ASSERT_TRUE(s.check_and_record("b", -3, 10));
  std::string text;
  ASSERT_TRUE(read_whole_file(path(), text));
  EXPECT_TRUE(text == "a 10\nb -3" || text == "b -3\na 10") << text;
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the store is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(NonceStoreTest, RefusesNoncesTheFileCannotHoldAndSurvivesRestart) {
  for (const char* nonce : {"a b", "a\nb 1", "a\r", " "}) {
    NonceStore s(path());
    EXPECT_FALSE(s.check_and_record(nonce, 10, 10)) << nonce;
    EXPECT_EQ(s.size(), 0u) << nonce;
  }
  NonceStore s(path());
  ASSERT_TRUE(s.check_and_record("plain-nonce_1", 10, 10));
  NonceStore reloaded = NonceStore::load(path());
  EXPECT_FALSE(reloaded.check_and_record("plain-nonce_1", 10, 10));
}

TEST_F(NonceStoreTest, PrivateFileReplacesAWorldReadableOne) {
  const std::string p = (dir / "sub" / "token.txt").string();
  write_private_file(p, "first");
  ::chmod(p.c_str(), 0644);
  write_private_file(p, "second");
  std::string text;
  ASSERT_TRUE(read_whole_file(p, text));
  EXPECT_EQ(text, "second");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace mirvan::rmm
