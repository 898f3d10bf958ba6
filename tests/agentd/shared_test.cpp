// The code both daemon modes share: JSON reading and writing, text helpers, the path and
// command guards, program spawning and the state directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "shared/guards.h"
#include "shared/json_read.h"
#include "shared/json_write.h"
#include "shared/spawn.h"
#include "shared/state_dir.h"
#include "shared/text.h"
#include "test_support.h"

namespace mirvan::agentd::testing {
namespace {

TEST(JsonWrite, ByteLayout) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {R"({"ab":1,"a":2,"B":3,"é":4})", "{\"B\":3,\"a\":2,\"ab\":1,\"\xC3\xA9\":4}"},
      {R"(["\t\"é\\/", "\u0001\u007f\b\f\n\r"])",
       "[\"\\t\\\"\xC3\xA9\\\\/\",\"\\u0001\x7F\\b\\f\\n\\r\"]"},
      {"[1.0,1e3,0.00001,0.000001,1.5,100,1e21,1.5e-7,-2.5,0.0,-0.0]",
       "[1.0,1000.0,0.00001,1e-6,1.5,100,1e21,1.5e-7,-2.5,0.0,-0.0]"},
      {"[1e16,1e17,123456789012345680000.0,0.1]", "[1e16,1e17,1.2345678901234568e20,0.1]"},
      {"[9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]",
       "[9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {" { \"a\" : [ true , false , null ] } ", R"({"a":[true,false,null]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = read_json(c.input);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(write_json(r.value), c.written);
  }
  EXPECT_EQ(write_json(nlohmann::json(static_cast<double>(12.3f))), "12.300000190734863");
  EXPECT_EQ(write_json(nlohmann::json(std::nan(""))), "null");
}

TEST(JsonRead, RefusalsAndDuplicates) {
  struct Case {
    const char* input;
    bool ok;
  };
  const Case cases[] = {
      {"", false},       {"{", false},          {"[1,]", false},       {"1 2", false},
      {"\xEF\xBB\xBF{}", false}, {"{\"a\":1}x", false}, {"nul", false}, {"\"a\"", true},
      {"-0", true},      {"[[[]]]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_json(c.input).ok, c.ok);
  }
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(read_json(deep_ok).ok);
  EXPECT_FALSE(read_json(too_deep).ok);

  const auto last = read_json(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(write_json(last.value), R"({"a":3,"b":{"c":2}})");
  EXPECT_EQ(last.repeated_keys_at(""), std::vector<std::string>{"a"});
  EXPECT_FALSE(read_json(R"({"b":{"c":1,"c":2}})", {128, DuplicateKeys::kReject}).ok);
}

TEST(Text, Helpers) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b\xE2\x82" "c\xF0\x9F\x98\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(utf8_valid("\xC0\xAF"));
  EXPECT_TRUE(utf8_valid("\xE2\x80\x94"));
  EXPECT_EQ(trim_ws("\xC2\xA0 \t x y \n\xE3\x80\x80"), "x y");
  EXPECT_EQ(unicode_lower("ÄBC\xE2\x84\xAA"), "äbck");  // the Kelvin sign lower-cases to k
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");
  struct Num {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Num nums[] = {{"0", 0},         {"+42", 42}, {"++1", std::nullopt}, {"-1", std::nullopt},
                      {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt},
                      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const auto& n : nums) EXPECT_EQ(parse_unsigned(n.text), n.value) << n.text;
  EXPECT_EQ(parse_signed("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_signed("+12"), 12);
  EXPECT_EQ(parse_signed("x"), std::nullopt);
}

TEST(Guards, ReadPaths) {
  struct Case {
    const char* path;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"/Users/a/../etc/hosts", "path refused (traversal)"},
      {"..", "path refused (traversal)"},
      {"C:\\Users\\..\\x", "path refused (traversal)"},
      {"/Users/A/Documents/Notes..txt", nullptr},
      {"/tmp/...", nullptr},
      {"C:\\Users\\a\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cookies",
       "path refused (sensitive)"},
      {"/Users/a/samples/x.txt", "path refused (sensitive)"},
      {"/Users/a/.SSH/config", "path refused (sensitive)"},
      {"/home/a/.aws/credentials", "path refused (sensitive)"},
      {"/home/a/\xE2\x84\xAA" "eychain.db", "path refused (sensitive)"},
      {"/etc/shadow", "path refused (sensitive)"},
      {"/home/a/.config/google-chrome/Default/History", "path refused (sensitive)"},
      {"/home/a/Login Data", "path refused (sensitive)"},
      {"/etc/hosts", nullptr},
      {"relative/file.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = read_path_guard(c.path);
    if (c.refusal) {
      EXPECT_EQ(r, std::optional<std::string>(c.refusal));
    } else {
      EXPECT_EQ(r, std::nullopt);
    }
  }
}

TEST(Guards, WritePaths) {
  struct Case {
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"~/.ZSHRC", true},
      {"/home/a/.bashrc", true},
      {"/etc/hosts.new", true},
      {"/Library/LaunchAgents/x.plist", true},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\x.lnk", true},
      {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true},
      {"/opt/mirvan-agentd.conf", true},
      {"/var/spool/cron/crontabs/a", true},
      {"/tmp/notes.txt", false},
      {"/home/a/profile.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write_path_guard(c.path).has_value(), c.refused);
  }
}

TEST(Guards, Commands) {
  struct Case {
    const char* command;
    const char* matched;  // nullptr: allowed
  };
  const Case cases[] = {
      {"RM -RF /tmp/x", "rm -rf /"},
      {"rm -rf /*", "rm -rf /"},
      {"echo shutdownx", "shutdown"},
      {":(){ :|:& };:", ":(){"},
      {"dd if=/dev/zero of=/dev/sda", "dd if="},
      {"echo x > /dev/sda", "> /dev/sd"},
      {"DEL /F /S /Q C:\\", "del /f /s /q c:\\"},
      {"sudo REBOOT", "reboot"},
      {"echo hello", nullptr},
      {"rm -rf ./build", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = command_guard(c.command);
    if (c.matched) {
      EXPECT_EQ(r, "command refused by safety denylist (matched: " + std::string(c.matched) + ")");
    } else {
      EXPECT_EQ(r, std::nullopt);
    }
  }
}

TEST(Spawn, OutcomesAndBounds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    SpawnRequest request;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string out, err;
    bool timed_out, out_truncated;
  };
  const Case cases[] = {
      {"exit status and both streams", {"sh", {"-c", "echo out; echo err >&2; exit 3"}, 5s},
       3, std::nullopt, "out\n", "err\n", false, false},
      {"signal", {"sh", {"-c", "kill -9 $$"}, 5s}, std::nullopt, 9, "", "", false, false},
      {"time-out kills the group", {"sh", {"-c", "sleep 30 & sleep 30"}, 200ms}, std::nullopt, 9,
       "", "", true, false},
      {"cap on output", {"sh", {"-c", "head -c 100000 /dev/zero; echo done >&2"}, 5s, 1000}, 0,
       std::nullopt, std::string(1000, '\0'), "done\n", false, true},
      {"both streams large at once",
       {"sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, 5s}, 0,
       std::nullopt, std::string(300000, '\0'), std::string(300000, '\0'), false, false},
      {"empty standard input", {"cat", {}, 5s}, 0, std::nullopt, "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const SpawnResult r = run_program(c.request);
    EXPECT_FALSE(r.spawn_error);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.term_signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.out_truncated, c.out_truncated);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  const SpawnResult missing = run_program({"mirvan-no-such-program", {}, 1s});
  EXPECT_EQ(missing.spawn_error, std::optional<std::string>("No such file or directory"));
}

TEST(StateDir, LocationRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const std::string tmp = std::filesystem::temp_directory_path().string();
  const Case cases[] = {
      {"/x/state", "/home/u", "/x/state/Mirvan"},
      {"", "/home/u", "/home/u/.local/state/Mirvan"},
      {nullptr, "/home/u", "/home/u/.local/state/Mirvan"},
      {nullptr, nullptr, (std::filesystem::path(tmp) / "Mirvan").string()},
      {"\xFF", "", (std::filesystem::path(tmp) / "Mirvan").string()},
  };
  const std::string old_xdg = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_STATE_HOME", c.xdg, 1) : ::unsetenv("XDG_STATE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(state_dir_path().string(), c.expected);
  }
  old_xdg.empty() ? ::unsetenv("XDG_STATE_HOME") : ::setenv("XDG_STATE_HOME", old_xdg.c_str(), 1);
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST(StateDir, TrustAndPrivateFiles) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "Mirvan";
  ensure_state_dir(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(check_state_dir(dir), std::nullopt);

  ::chmod(dir.c_str(), 0770);
  EXPECT_EQ(check_state_dir(dir), "state directory " + dir.string() + " is writable by other users");
  ensure_state_dir(dir);  // restricts it again
  EXPECT_EQ(check_state_dir(dir), std::nullopt);

  const auto plain = tmp.path() / "file";
  ASSERT_TRUE(write_private_file(plain, "x", WriteMode::kTruncate));
  EXPECT_EQ(check_state_dir(plain), "state directory " + plain.string() + " is not a directory");
  EXPECT_EQ(check_state_dir(tmp.path() / "missing"), std::nullopt);

  ASSERT_TRUE(write_private_file(dir / "f", "one", WriteMode::kTruncate));
  ASSERT_TRUE(write_private_file(dir / "f", "two", WriteMode::kAppend));
  EXPECT_EQ(read_text(dir / "f"), "onetwo");
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A planted link is never written through.
  std::filesystem::create_symlink(plain, dir / "link");
  EXPECT_FALSE(write_private_file(dir / "link", "evil", WriteMode::kTruncate));
  EXPECT_EQ(read_text(plain), "x");
  EXPECT_EQ(read_small_file(dir / "link", 100), std::nullopt);
  EXPECT_EQ(read_small_file(dir / "f", 3), "one");
}

}  // namespace
}  // namespace mirvan::agentd::testing
