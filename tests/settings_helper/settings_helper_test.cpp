// The settings helper as built, run from bundles made in a temporary folder.
#include "settings_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "process_util.h"

namespace mirvan::settings_helper {
namespace {

namespace fs = std::filesystem;
using update::ProcessOutcome;
using update::run_process;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void replace_all(std::string& text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

TEST(CoreLibraryPathTest, SiblingFrameworksFolder) {
  struct Case {
    std::string executable;
    std::optional<std::string> library;
  };
  const std::string lib = kCoreLibraryFile;
  const Case cases[] = {
      {"/Applications/Mirvan.app/Contents/MacOS/mirvan-settings-helper",
       "/Applications/Mirvan.app/Contents/Frameworks/" + lib},
      {"/x/helper", "/Frameworks/" + lib},
      {"/helper", std::nullopt},
      {"helper", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core_library_path(c.executable), c.library) << c.executable;
}

enum class Library { kNone, kFake, kNoEntry };

class HelperBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mirvan-settings-helper-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    record_ = root_ / "record.txt";
    ::setenv("MIRVAN_TEST_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MIRVAN_TEST_RECORD");
    fs::remove_all(root_);
  }

  void make_bundle(Library library) {
    fs::path contents = root_ / "Test.app/Contents";
    fs::remove_all(root_ / "Test.app");
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Frameworks");
    fs::permissions(contents / "Frameworks", fs::perms(0755));
    helper_ = contents / "MacOS/mirvan-settings-helper";
    fs::copy_file(MIRVAN_HELPER_BINARY, helper_);
    library_ = contents / "Frameworks" / kCoreLibraryFile;
    if (library != Library::kNone) {
      fs::copy_file(library == Library::kFake ? MIRVAN_FAKE_CORE : MIRVAN_NO_ENTRY_CORE, library_);
      fs::permissions(library_, fs::perms(0755));
    }
  }

  ProcessOutcome run(const std::vector<std::string>& args, const std::string& input = {},
                     const fs::path& program = {}) {
    std::vector<std::string> argv{program.empty() ? helper_.string() : program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
  }

  fs::path root_, record_, helper_, library_;
};

struct HelperCase {
  std::string name;
  Library library;
  std::vector<std::string> args;
  std::string input;
  int exit_status;
  std::string output;  // "{lib}" stands for the library path; "..." at the end: prefix only
  std::optional<std::string> record;
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.name; }

class HelperRun : public HelperBundle, public ::testing::WithParamInterface<HelperCase> {};

TEST_P(HelperRun, ExitsWithTheEntryPointsResultOrFour) {
  const HelperCase& c = GetParam();
  make_bundle(c.library);
  ProcessOutcome outcome = run(c.args, c.input);
  ASSERT_EQ(outcome.kind, ProcessOutcome::Kind::kExited);
  EXPECT_EQ(outcome.exit_code, c.exit_status);
  std::string expected = c.output;
  replace_all(expected, "{lib}", library_.string());
  if (expected.ends_with("...")) {
    expected.resize(expected.size() - 3);
    EXPECT_TRUE(outcome.output.starts_with(expected)) << outcome.output;
  } else {
    EXPECT_EQ(outcome.output, expected);
  }
  if (c.record) {
    EXPECT_EQ(read(record_), *c.record);
  } else {
    EXPECT_FALSE(fs::exists(record_)) << "the entry point ran";
  }
}

const std::string kUsage = "usage: mirvan-settings-helper --set-options <file|->\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperRun,
    ::testing::Values(
        HelperCase{"NoArguments", Library::kFake, {}, "", 4, kUsage, std::nullopt},
        HelperCase{"OneArgument", Library::kFake, {"--set-options"}, "", 4, kUsage, std::nullopt},
        HelperCase{"TwoSources",
                   Library::kFake,
                   {"--set-options", "/a.json", "/b.json"},
                   "",
                   4,
                   kUsage,
                   std::nullopt},
        HelperCase{
            "OtherFlag", Library::kFake, {"--options", "/a.json"}, "", 4, kUsage, std::nullopt},
        HelperCase{"FilePassedUnchanged",
                   Library::kFake,
                   {"--set-options", "relative dir/opt's.json"},
                   "",
                   0,
                   "",
                   "relative dir/opt's.json\n"},
        HelperCase{"StandardInput",
                   Library::kFake,
                   {"--set-options", "-"},
                   "{\"a\":\"b\"}",
                   0,
                   "",
                   "-\n{\"a\":\"b\"}"},
        HelperCase{
            "ResultTwo", Library::kFake, {"--set-options", "status:2"}, "", 2, "", "status:2\n"},
        HelperCase{"ResultFourLooksLikeAFailure",
                   Library::kFake,
                   {"--set-options", "status:4"},
                   "",
                   4,
                   "",
                   "status:4\n"},
        HelperCase{"MissingLibrary",
                   Library::kNone,
                   {"--set-options", "/a.json"},
                   "",
                   4,
                   "mirvan-settings-helper: {lib}: {lib}: cannot open shared object file: No such "
                   "file or directory\n",
                   std::nullopt},
        HelperCase{"MissingEntryPoint",
                   Library::kNoEntry,
                   {"--set-options", "/a.json"},
                   "",
                   4,
                   "mirvan-settings-helper: mirvan_set_options_main: {lib}: undefined symbol: "
                   "mirvan_set_options_main...",
                   std::nullopt}),
    [](const ::testing::TestParamInfo<HelperCase>& info) { return info.param.name; });

// The library is found next to the real executable, not next to a link to it.
TEST_F(HelperBundle, ResolvesItsOwnPathThroughLinks) {
  make_bundle(Library::kFake);
  fs::create_directories(root_ / "elsewhere/MacOS");
  fs::path link = root_ / "elsewhere/MacOS/mirvan-settings-helper";
  fs::create_symlink(helper_, link);
  ProcessOutcome outcome = run({"--set-options", "status:3"}, {}, link);
  EXPECT_EQ(outcome.exit_code, 3) << outcome.output;
  EXPECT_EQ(read(record_), "status:3\n");
}

TEST_F(HelperBundle, OtherUsersLoadWhateverTheyCouldRun) {
  make_bundle(Library::kFake);
  fs::permissions(root_ / "Test.app/Contents/Frameworks", fs::perms(0777));
  EXPECT_EQ(untrusted_reason(library_.string(), 501), std::nullopt);
}

// As root, a library that someone else could have replaced is never loaded.
TEST_F(HelperBundle, RootLoadsOnlyARootOwnedLibrary) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over files";
  struct Case {
    std::string name;
    fs::perms folder, file;
    bool give_away;
    std::string reason;
  };
  const Case cases[] = {
      {"Sound", fs::perms(0755), fs::perms(0755), false, ""},
      {"FolderGroupWritable", fs::perms(0775), fs::perms(0755), false,
       "its folder is writable by group or others"},
      {"FolderWorldWritable", fs::perms(0757), fs::perms(0755), false,
       "its folder is writable by group or others"},
      {"LibraryWorldWritable", fs::perms(0755), fs::perms(0646), false,
       "the library is writable by group or others"},
      {"LibraryNotRoots", fs::perms(0755), fs::perms(0755), true,
       "the library is not owned by root"},
  };
  for (const auto& c : cases) {
    make_bundle(Library::kFake);
    fs::remove(record_);
    fs::permissions(library_.parent_path(), c.folder);
    fs::permissions(library_, c.file);
    if (c.give_away) ASSERT_EQ(::chown(library_.c_str(), 1, 1), 0);
    ProcessOutcome outcome = run({"--set-options", "status:0"});
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.exit_code, 0) << c.name << outcome.output;
      EXPECT_TRUE(fs::exists(record_)) << c.name;
    } else {
      EXPECT_EQ(outcome.exit_code, 4) << c.name;
      EXPECT_EQ(outcome.output,
                "mirvan-settings-helper: " + library_.string() + ": refused: " + c.reason + "\n")
          << c.name;
      EXPECT_FALSE(fs::exists(record_)) << c.name;
    }
  }
}

#ifdef MIRVAN_SIM_CORE_AVAILABLE
// The bundled helper and the simulated core together.
class SimulatedCore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mirvan-settings-sim-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessOutcome run(const std::string& source, const std::string& input = {}) {
    return run_process({"env", "MIRVAN_SIM_CONFIG_DIR=" + (dir_ / "config").string(),
                        MIRVAN_HELPER_BINARY, "--set-options", source},
                       input);
  }
  nlohmann::json options() {
    auto parsed = nlohmann::json::parse(read(dir_ / "config/core-options.json"), nullptr, false);
    return parsed.is_object() ? parsed.value("options", nlohmann::json::object())
                              : nlohmann::json::object();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }

  fs::path dir_;
};

TEST_F(SimulatedCore, AppliesAFileAndStandardInput) {
  write("opts.json", R"({"enable-lan-discovery":"N","custom-rendezvous-server":"rs.example"})");
  ProcessOutcome outcome = run((dir_ / "opts.json").string());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(options().value("enable-lan-discovery", ""), "N");
  EXPECT_EQ(options().value("custom-rendezvous-server", ""), "rs.example");

  // An empty value removes the option; the others stay.
  outcome = run("-", R"({"custom-rendezvous-server":"","direct-server":"Y"})");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_FALSE(options().contains("custom-rendezvous-server"));
  EXPECT_EQ(options().value("direct-server", ""), "Y");
  EXPECT_EQ(options().value("enable-lan-discovery", ""), "N");
}

TEST_F(SimulatedCore, RefusesWhatItCannotApply) {
  struct Case {
    std::string name;
    std::string text;  // written to bad.json; empty: the file is missing
    int exit_status;
  };
  const Case cases[] = {
      {"MissingFile", "", 2},
      {"NotJson", "enable-x=N", 3},
      {"NotAnObject", R"(["enable-x","N"])", 3},
      {"NumberValue", R"({"enable-x":"N","timeout":5})", 3},
      {"EmptyKey", R"({"":"N"})", 3},
  };
  write("good.json", R"({"allow-x":"Y"})");
  ASSERT_EQ(run((dir_ / "good.json").string()).exit_code, 0);
  for (const auto& c : cases) {
    fs::remove(dir_ / "bad.json");
    if (!c.text.empty()) write("bad.json", c.text);
    ProcessOutcome outcome = run((dir_ / "bad.json").string());
    EXPECT_EQ(outcome.exit_code, c.exit_status) << c.name;
    EXPECT_TRUE(outcome.output.starts_with("mirvan-settings-helper: ")) << c.name;
    // Nothing of a refused source is applied.
    EXPECT_EQ(options(), nlohmann::json({{"allow-x", "Y"}})) << c.name;
  }
}
#endif

}  // namespace
}  // namespace mirvan::settings_helper
