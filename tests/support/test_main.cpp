// The main of an area's test program: `<program> <test> [arguments of the test]` runs the
// sources that made up <test> when it was a program of its own, under that program's name.

#include "test_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvan::testing {

namespace {

std::vector<std::pair<std::string, TestMain>>& registeredMains() {
  static std::vector<std::pair<std::string, TestMain>> mains;
  return mains;
}

// __FILE__ is the path the compiler was given: absolute, or relative when the compiler
// cache rewrites it, so the source's path from the root is matched as a suffix.
bool sameSource(std::string_view file, std::string_view fromRoot) {
  if (file == fromRoot) return true;
  return file.size() > fromRoot.size() && file.ends_with(fromRoot) &&
         file[file.size() - fromRoot.size() - 1] == '/';
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  while (true) {
    const auto at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool inSources(std::string_view file, const std::vector<std::string>& sources) {
  for (const auto& s : sources)
    if (sameSource(file, s)) return true;
  return false;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s <test> [arguments of the test]\ntests:\n", program);
  for (const JoinedTest* t = kJoinedTests; t->name; ++t) std::fprintf(stderr, "  %s\n", t->name);
  return 2;
}

// Leaves only the Google Test cases of the test's sources to run, on top of any filter the
// caller gave (--gtest_filter, GTEST_FILTER). Returns how many it leaves.
int keepGoogleTestsOf(const std::vector<std::string>& sources) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  std::string others;
  int kept = 0;
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* info = suite->GetTestInfo(j);
      if (inSources(info->file(), sources)) {
        ++kept;
        continue;
      }
      if (!others.empty()) others += ':';
      others += std::string(info->test_suite_name()) + '.' + info->name();
    }
  }
  if (others.empty()) return kept;
  const std::string given = GTEST_FLAG_GET(filter);
  const auto dash = given.find('-');
  std::string positive = given.substr(0, dash);
  std::string negative = dash == std::string::npos ? std::string() : given.substr(dash + 1);
  // push_back, not assignment of a literal: GCC 12 -O2 reports a false overlap
  // (-Wrestrict) for the assignment, and release builds treat warnings as errors.
  if (positive.empty()) positive.push_back('*');
  if (!negative.empty()) negative += ':';
  GTEST_FLAG_SET(filter, positive + '-' + negative + others);
  return kept;
}

}  // namespace

bool registerTestMain(const char* file, TestMain main) {
  registeredMains().emplace_back(file, main);
  return true;
}

}  // namespace mirvan::testing

int main(int argc, char** argv) {
  using namespace mirvan::testing;
  if (argc < 2 || argv[1][0] == '-') return usage(argv[0]);
  const JoinedTest* test = kJoinedTests;
  while (test->name && std::strcmp(test->name, argv[1]) != 0) ++test;
  if (!test->name) {
    std::fprintf(stderr, "%s: no test named %s\n", argv[0], argv[1]);
    return usage(argv[0]);
  }
  const auto sources = split(test->sources, '|');

  // The test runs under its former program's name, next to this program: Qt takes the
  // application's name from it, and with it the folders of its settings, cache and data,
  // which tests running side by side must not share.
  std::string self = argv[0];
  const auto slash = self.rfind('/');
  std::string name =
      (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + test->name;
  std::vector<char*> args{name.data()};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  int count = argc - 1;

  ::testing::InitGoogleTest(&count, args.data());
  const int googleTests = keepGoogleTestsOf(sources);
  for (const auto& [file, run] : registeredMains())
    if (inSources(file, sources)) return run(count, args.data());
  if (googleTests == 0) {
    std::fprintf(stderr, "%s: %s has no tests in this program\n", argv[0], test->name);
    return 1;
  }
  return RUN_ALL_TESTS();
}
