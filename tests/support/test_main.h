// One program per test area: each former test program of the area is a source of it, and
// the program's first argument names which one runs (README, Development notes). A source
// that needs a main of its own (its application object, several Qt Test classes) declares it
// with one of these macros instead of `main`; Google Test sources need none.
#pragma once

namespace mirvan::testing {

using TestMain = int (*)(int argc, char** argv);

// Records the main of the source `file` (its __FILE__). Returns true, so that a static
// initialiser can call it.
bool registerTestMain(const char* file, TestMain main);

// The program's tests and their sources (paths from the source root, separated by '|'),
// ended by a null name; the build writes it (mv_test_program).
struct JoinedTest {
  const char* name;
  const char* sources;
};
extern const JoinedTest kJoinedTests[];

}  // namespace mirvan::testing

#define MV_TEST_CONCAT_(a, b) a##b
#define MV_TEST_CONCAT(a, b) MV_TEST_CONCAT_(a, b)
#define MV_TEST_MAIN_AS_(fn, argc, argv)                              \
  static int fn(int argc, char** argv);                               \
  [[maybe_unused]] static const bool MV_TEST_CONCAT(fn, Registered) = \
      ::mirvan::testing::registerTestMain(__FILE__, &fn);             \
  static int fn(int argc, char** argv)

// `MV_TEST_MAIN(argc, argv) { ... }` in place of `int main(int argc, char** argv) { ... }`.
// The counter keeps the names apart when sources are compiled in one batch.
#define MV_TEST_MAIN(argc, argv) \
  MV_TEST_MAIN_AS_(MV_TEST_CONCAT(mvTestMain, __COUNTER__), argc, argv)

// The joined forms of QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN: the same
// application object, attributes and source path as those set up.
#define MV_QTEST_MAIN_WITH_APP_(TestObject, App) \
  MV_TEST_MAIN(argc, argv) {                     \
    App app(argc, argv);                         \
    app.setAttribute(Qt::AA_Use96Dpi, true);     \
    TestObject tc;                               \
    QTEST_SET_MAIN_SOURCE_PATH                   \
    return QTest::qExec(&tc, argc, argv);        \
  }
#define MV_QTEST_MAIN(TestObject) MV_QTEST_MAIN_WITH_APP_(TestObject, QApplication)
#define MV_QTEST_GUILESS_MAIN(TestObject) MV_QTEST_MAIN_WITH_APP_(TestObject, QCoreApplication)
#define MV_QTEST_APPLESS_MAIN(TestObject) \
  MV_TEST_MAIN(argc, argv) {              \
    TestObject tc;                        \
    QTEST_SET_MAIN_SOURCE_PATH            \
    return QTest::qExec(&tc, argc, argv); \
  }
