// The settings helper as built, run from bundles made in a temporary folder.
#include "settings_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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
    contents_ = root_ / "Test.app/Contents";
    fs::remove_all(root_ / "Test.app");
    fs::create_directories(contents_ / "MacOS");
    fs::create_directories(contents_ / "Frameworks");
    // Root loads only from folders that nobody else may write, whatever the umask.
    for (const fs::path& folder : {root_, root_ / "Test.app", contents_, contents_ / "MacOS",
                                   contents_ / "Frameworks"}) {
      fs::permissions(folder, fs::perms(0755));
    }
    fs::path contents = contents_;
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

  fs::path root_, record_, helper_, library_, contents_;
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
        // The loader's text, or the system's when the helper opens the library itself (as root).
        HelperCase{"MissingLibrary",
                   Library::kNone,
                   {"--set-options", "/a.json"},
                   "",
                   4,
                   "mirvan-settings-helper: {lib}: ...",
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

// Without root there is nothing to win: the library loads by its path, wherever it lies.
TEST_F(HelperBundle, OtherUsersLoadWhateverTheyCouldRun) {
  make_bundle(Library::kFake);
  fs::permissions(contents_ / "Frameworks", fs::perms(0777));
  std::ostringstream err;
  EXPECT_EQ(run_settings_helper({"helper", "--set-options", "status:5"}, helper_.string(), 501, err),
            5)
      << err.str();
  EXPECT_EQ(read(record_), "status:5\n");
}

// As root, a library that someone else could have replaced, or reached through a folder or
// link that someone else controls, is never loaded.
TEST_F(HelperBundle, RootLoadsOnlyThroughRootsFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over files";
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string reason;  // "{contents}" stands for the bundle's Contents folder
  };
  const Case cases[] = {
      {"Sound", [] {}, ""},
      {"SharedStickyFolderAbove",
       [this] { fs::permissions(root_, fs::perms(01777)); }, ""},
      {"FolderGroupWritable",
       [this] { fs::permissions(library_.parent_path(), fs::perms(0775)); },
       "its folder is writable by group or others"},
      {"FolderWorldWritable",
       [this] { fs::permissions(library_.parent_path(), fs::perms(0757)); },
       "its folder is writable by group or others"},
      {"LibraryWorldWritable", [this] { fs::permissions(library_, fs::perms(0646)); },
       "the library is writable by group or others"},
      {"LibraryNotRoots",
       [this] { ASSERT_EQ(::chown(library_.c_str(), 1, 1), 0); },
       "the library is not owned by root"},
      {"ContentsWritable", [this] { fs::permissions(contents_, fs::perms(0777)); },
       "folder {contents} is writable by group or others"},
      {"ContentsNotRoots",
       [this] { ASSERT_EQ(::chown(contents_.c_str(), 1, 1), 0); },
       "folder {contents} is not owned by root"},
      {"LibraryIsALink",
       [this] {
         fs::rename(library_, contents_ / "real.so");
         fs::create_symlink(contents_ / "real.so", library_);
       },
       "the library is a link"},
      {"FrameworksIsALink",
       [this] {
         fs::rename(contents_ / "Frameworks", contents_ / "Real");
         fs::create_symlink(contents_ / "Real", contents_ / "Frameworks");
       },
       "folder {contents}/Frameworks is a link or no folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_bundle(Library::kFake);
    fs::permissions(root_, fs::perms(0755));
    fs::remove(record_);
    c.spoil();
    ProcessOutcome outcome = run({"--set-options", "status:0"});
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
      EXPECT_TRUE(fs::exists(record_));
    } else {
      std::string reason = c.reason;
      replace_all(reason, "{contents}", contents_.string());
      EXPECT_EQ(outcome.exit_code, 4);
      EXPECT_EQ(outcome.output,
                "mirvan-settings-helper: " + library_.string() + ": refused: " + reason + "\n");
      EXPECT_FALSE(fs::exists(record_));
    }
  }
  fs::permissions(root_, fs::perms(0755));
}

// Another user who may write the bundle's Contents swaps Frameworks for a folder of their own
// as fast as they can, while root runs the helper again and again: their library never runs.
TEST_F(HelperBundle, SwappedFrameworksNeverRunAsRoot) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "needs root and a second user to race against";
  }
  make_bundle(Library::kFake);
  const fs::path evil_folder = contents_ / "Evil";
  fs::create_directories(evil_folder);
  fs::copy_file(MIRVAN_EVIL_CORE, evil_folder / kCoreLibraryFile);
  for (const fs::path& p : {evil_folder, evil_folder / kCoreLibraryFile, contents_}) {
    ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const fs::path evil_record = root_ / "evil-record.txt";
  ::setenv("MIRVAN_TEST_EVIL_RECORD", evil_record.c_str(), 1);

  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
    const int dir = ::open(contents_.c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) ::renameat2(dir, "Frameworks", dir, "Evil", RENAME_EXCHANGE);
  }
  int refused = 0;
  for (int i = 0; i < 200 && !fs::exists(evil_record); ++i) {
    ProcessOutcome outcome = run({"--set-options", "status:0"});
    if (outcome.exit_code == 4) ++refused;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ::unsetenv("MIRVAN_TEST_EVIL_RECORD");
  EXPECT_FALSE(fs::exists(evil_record)) << "the other user's library ran as root";
  EXPECT_EQ(refused, 200) << "a bundle whose Contents another user may write is never trusted";
}

#ifdef MIRVAN_SIM_CORE_AVAILABLE
// The helper and the simulated core together, in a bundle of their own: as root the helper
// loads only through folders that nobody else may write, wherever the build tree lies.
class SimulatedCore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mirvan-settings-sim-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    const fs::path contents = dir_ / "Sim.app/Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Frameworks");
    for (const fs::path& folder : {dir_, dir_ / "Sim.app", contents, contents / "MacOS",
                                   contents / "Frameworks"}) {
      fs::permissions(folder, fs::perms(0755));
    }
    helper_ = contents / "MacOS/mirvan-settings-helper";
    fs::copy_file(MIRVAN_HELPER_BINARY, helper_);
    fs::copy_file(MIRVAN_SIM_CORE, contents / "Frameworks" / kCoreLibraryFile);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessOutcome run(const std::string& source, const std::string& input = {}) {
    return run_process({"env", "MIRVAN_SIM_CONFIG_DIR=" + (dir_ / "config").string(),
                        helper_.string(), "--set-options", source},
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

  fs::path dir_, helper_;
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
    std::string text;    // written to bad.json; empty: the file is missing
    std::string source;  // read instead of bad.json when set
    int exit_status;
  };
  const Case cases[] = {
      {"MissingFile", "", "", 2},
      {"AFolder", "", dir_.string(), 2},
      {"ADeviceThatFailsToRead", "", "/proc/self/mem", 2},
      {"NotJson", "enable-x=N", "", 3},
      {"NotAnObject", R"(["enable-x","N"])", "", 3},
      {"NumberValue", R"({"enable-x":"N","timeout":5})", "", 3},
      {"EmptyKey", R"({"":"N"})", "", 3},
  };
  write("good.json", R"({"allow-x":"Y"})");
  ASSERT_EQ(run((dir_ / "good.json").string()).exit_code, 0);
  for (const auto& c : cases) {
    fs::remove(dir_ / "bad.json");
    if (!c.text.empty()) write("bad.json", c.text);
    ProcessOutcome outcome = run(c.source.empty() ? (dir_ / "bad.json").string() : c.source);
    ASSERT_EQ(outcome.kind, ProcessOutcome::Kind::kExited) << c.name << outcome.output;
    EXPECT_EQ(outcome.exit_code, c.exit_status) << c.name << outcome.output;
    EXPECT_TRUE(outcome.output.starts_with("mirvan-settings-helper: ")) << c.name;
    // Nothing of a refused source is applied.
    EXPECT_EQ(options(), nlohmann::json({{"allow-x", "Y"}})) << c.name;
  }
}

// A store that cannot be read or written is answered, not a crash.
TEST_F(SimulatedCore, StoreThatIsAFolder) {
  fs::create_directories(dir_ / "config/core-options.json");
  write("good.json", R"({"allow-x":"Y"})");
  ProcessOutcome outcome = run((dir_ / "good.json").string());
  ASSERT_EQ(outcome.kind, ProcessOutcome::Kind::kExited) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 5) << outcome.output;
}
#endif

}  // namespace
}  // namespace mirvan::settings_helper
