#include "update_args.h"

#include <gtest/gtest.h>

#include "utf8.h"

namespace mirvan::update {
namespace {

struct ArgsCase {
  std::vector<std::string> args;
  std::string error;  // debug form, empty when the line is good
  std::uint32_t pid = 0;
  std::string install;
  std::string relaunch;
};

class UpdateArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(UpdateArgsTest, ParsesOrNamesTheFirstError) {
  const ArgsCase& c = GetParam();
  ParsedArgs parsed = parse_update_args(c.args);
  if (!c.error.empty()) {
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(debug_form(*parsed.error), c.error);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << debug_form(*parsed.error);
  EXPECT_EQ(parsed.args.wait_pid, c.pid);
  EXPECT_EQ(parsed.args.install, c.install);
  EXPECT_EQ(parsed.args.relaunch, c.relaunch);
}

const std::string kZip = "/tmp/new.zip";
const std::string kApp = "/Applications/Mirvan.app";

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateArgsTest,
    ::testing::Values(
        ArgsCase{{}, "MissingFlag(\"--wait-pid\")"},
        ArgsCase{{"--wait-pid", "12", "--install"}, "MissingFlag(\"--install\")"},
        ArgsCase{{"--wait-pid"}, "MissingFlag(\"--wait-pid\")"},
        ArgsCase{{"--wait-pid", "12"}, "MissingFlag(\"--install\")"},
        ArgsCase{{"--wait-pid", "12", "--install", kZip}, "MissingFlag(\"--relaunch\")"},
        ArgsCase{{"--install", kZip, "--relaunch", kApp}, "MissingFlag(\"--wait-pid\")"},
        ArgsCase{{"--wait-pid", "abc", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "+", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "-5", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", " 5", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "++5", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "4294967296", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        // 0 and values past the signed range would address process groups.
        ArgsCase{{"--wait-pid", "0", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "4294967295", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "2147483648", "--install", kZip, "--relaunch", kApp}, "InvalidPid"},
        ArgsCase{{"--wait-pid", "12", "--install", "", "--relaunch", kApp}, "EmptyPath"},
        ArgsCase{{"--wait-pid", "12", "--install", kZip, "--relaunch", ""}, "EmptyPath"},
        ArgsCase{{"--wait-pid", "12", "--install", "new.zip", "--relaunch", kApp},
                 "RelativePath(\"--install\")"},
        ArgsCase{{"--wait-pid", "12", "--install", kZip, "--relaunch", "Mirvan.app"},
                 "RelativePath(\"--relaunch\")"},
        ArgsCase{{"--wait-pid", "12", "--install", kZip, "--relaunch", kApp, "foo"},
                 "MissingFlag(\"unknown positional\")"},
        ArgsCase{{"-x", "--wait-pid", "12"}, "MissingFlag(\"unknown flag\")"},
        // The first error ends the walk.
        ArgsCase{{"--wait-pid", "abc", "foo"}, "InvalidPid"},
        ArgsCase{{"foo", "--wait-pid", "abc"}, "MissingFlag(\"unknown positional\")"},
        // A value is taken whatever it looks like.
        ArgsCase{{"--wait-pid", "12", "--install", "--relaunch"}, "RelativePath(\"--install\")"},
        ArgsCase{{"--wait-pid", "12", "--install", kZip, "--relaunch", kApp}, "", 12, kZip, kApp},
        ArgsCase{
            {"--relaunch", "none", "--install", kZip, "--wait-pid", "+7"}, "", 7, kZip, "none"},
        ArgsCase{{"--wait-pid", "2147483647", "--install", kZip, "--relaunch", kApp},
                 "",
                 2147483647,
                 kZip,
                 kApp},
        // A repeated option keeps its last value.
        ArgsCase{{"--wait-pid", "1", "--install", "/a.zip", "--relaunch", kApp, "--wait-pid", "2",
                  "--install", kZip},
                 "",
                 2,
                 kZip,
                 kApp}));

struct Utf8Case {
  std::string text;
  bool valid;
};

TEST(Utf8Test, AcceptsOnlyStrictUtf8) {
  const Utf8Case cases[] = {
      {"", true},
      {"/Applications/Mirvan.app", true},
      {"/tmp/\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.zip", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbf", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"ok\x80", false},            // stray continuation byte
      {"\xe2\x82", false},          // truncated three-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace mirvan::update
