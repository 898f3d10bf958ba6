// The layer check on small source trees: what it lets through, what it names,
// and the tables it refuses to read.
#include "layer_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace mirvan::layers;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

const char* kTable = R"(# Architecture

Some text.

## Layers

| Layer | Folders and files | Holds | May include |
|---|---|---|---|
| core | `include/` | the C interface | nothing else |
| kit | `app/kit/`, `app/helpers.h` | plain helpers | all rows above |
| pages | `app/pages/` | widgets | all rows above |
| shell | `app/shell/` | entry | all rows above |
| base | `base/` | shared by programs | nothing else |
| daemon | `daemon/` | a program | base |
| updater | `updater/` | a program | base, core |
| tests | `tests/` | tests | anything |

## Next section
)";

class Tree {
 public:
  Tree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("mv-layers-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  ~Tree() { fs::remove_all(root_); }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  std::vector<std::string> check() const { return checkTree(root_, parseLayerTable(kTable)); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Files every case starts from: each layer with a header of its own.
void baseTree(Tree& t) {
  t.write("include/core.h", "#pragma once\n");
  t.write("app/helpers.h", "#include \"kit/timer.h\"\n");
  t.write("app/kit/timer.h", "#include <string>\n#include \"helpers.h\"\n");
  t.write("app/pages/page.h", "#include \"kit/timer.h\"\n");
  t.write("app/shell/app.cpp", "#include \"pages/page.h\"\n#include \"app.moc\"\n");
  t.write("base/path.h", "#pragma once\n");
  t.write("daemon/main.cpp", "#include \"path.h\"\n");
  t.write("updater/run.h", "#include <vector>\n");
  t.write("tests/page_test.cpp", "#include \"shell/app.h\"\n#include \"pages/page.h\"\n");
  t.write("docs/notes.md", "#include \"pages/page.h\" in prose is not code\n");
}

}  // namespace

TEST(LayerCheck, AllowedIncludesPass) {
  Tree t;
  baseTree(t);
  // Same layer, lower layers, system and generated headers, a relative path,
  // an angled include of our own header, and a test reaching the top.
  t.write("app/pages/list.cpp",
          "#include \"page.h\"\n#include \"../kit/timer.h\"\n#include <kit/timer.h>\n"
          "#include <QWidget>\n#include \"ui_list.h\"\n");
  t.write("updater/run.cpp", "#include \"run.h\"\n#include \"core.h\"\n#include \"path.h\"\n");
  EXPECT_THAT(t.check(), IsEmpty());
}

TEST(LayerCheck, NamesEachBrokenRule) {
  struct Case {
    const char* what;
    const char* path;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a lower layer includes a higher one", "app/kit/dialog.cpp",
       "#include <string>\n\n#include \"pages/page.h\"\n",
       "app/kit/dialog.cpp:3: #include \"pages/page.h\" reaches app/pages/page.h (layer pages); "
       "layer kit may include only kit, core"},
      {"a file listed on its own includes a higher layer", "app/helpers.h",
       "#include \"shell/app.cpp\"\n",
       "app/helpers.h:1: #include \"shell/app.cpp\" reaches app/shell/app.cpp (layer shell); "
       "layer kit may include only kit, core"},
      {"an indented include with spaces after the hash", "app/kit/spaced.h",
       "#pragma once\n  #  include   \"pages/page.h\"  // why not\n",
       "app/kit/spaced.h:2: #include \"pages/page.h\" reaches app/pages/page.h"},
      {"an angled include of our own header", "app/pages/bad.cpp", "#include <shell/app.cpp>\n",
       "app/pages/bad.cpp:1: #include <shell/app.cpp> reaches app/shell/app.cpp (layer shell)"},
      {"a relative path climbing into a higher layer", "app/kit/up.cpp",
       "#include \"../pages/page.h\"\n",
       "app/kit/up.cpp:1: #include \"../pages/page.h\" reaches app/pages/page.h (layer pages)"},
      {"one program includes another", "daemon/update.cpp", "#include \"run.h\"\n",
       "daemon/update.cpp:1: #include \"run.h\" reaches updater/run.h (layer updater); layer "
       "daemon may include only daemon, base"},
      {"a program includes the App", "updater/ui.cpp", "#include \"kit/timer.h\"\n",
       "reaches app/kit/timer.h (layer kit); layer updater may include only updater, base, core"},
      {"the App includes a test", "app/shell/fake.cpp", "#include \"page_test.cpp\"\n",
       "reaches tests/page_test.cpp (layer tests)"},
      {"a file in no layer", "app/ai/chat.cpp", "#include \"kit/timer.h\"\n",
       "app/ai/chat.cpp: in no layer; give its folder a row in the layer table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    baseTree(t);
    t.write(c.path, c.text);
    const auto problems = t.check();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr(c.expected));
  }
}

TEST(LayerCheck, AnAllowedFileOfTheSameNameWins) {
  // The daemon links base, so "path.h" is base's even though the updater has one.
  Tree t;
  baseTree(t);
  t.write("updater/path.h", "#pragma once\n");
  EXPECT_THAT(t.check(), IsEmpty());
  // With only the updater's left, the include is the updater's.
  fs::remove(t.root() / "base/path.h");
  EXPECT_THAT(t.check(), ElementsAre(HasSubstr("daemon/main.cpp:1: #include \"path.h\" reaches "
                                               "updater/path.h (layer updater)")));
}

TEST(LayerCheck, BuildTreesAndHiddenFoldersAreNotRead) {
  Tree t;
  baseTree(t);
  t.write("build/dev/ui/moc_page.cpp", "#include \"shell/app.cpp\"\n");
  t.write("out/CMakeCache.txt", "");
  t.write("out/gen/x.cpp", "#include \"shell/app.cpp\"\n");
  t.write(".git/hooks/x.c", "#include \"shell/app.cpp\"\n");
  EXPECT_THAT(t.check(), IsEmpty());
}

TEST(LayerTable, ReadsRowsAndRules) {
  const LayerTable table = parseLayerTable(kTable);
  ASSERT_EQ(table.layers.size(), 8u);
  EXPECT_EQ(table.layerOf("app/helpers.h"), 1);
  EXPECT_EQ(table.layerOf("app/helpers.cpp"), -1);
  EXPECT_EQ(table.layerOf("app/pages/x/y.h"), 2);
  EXPECT_TRUE(table.allows(3, 0));  // shell -> core: all rows above
  EXPECT_FALSE(table.allows(1, 2));
  EXPECT_TRUE(table.allows(6, 0));
  EXPECT_FALSE(table.allows(5, 0));
  EXPECT_TRUE(table.allows(7, 3));
}

TEST(LayerTable, RefusesTablesItCannotTrust) {
  struct Case {
    const char* what;
    std::string markdown;
    const char* error;
  };
  auto replaced = [](std::string from, const std::string& what, const std::string& with) {
    from.replace(from.find(what), what.size(), with);
    return from;
  };
  const Case cases[] = {
      {"no section", "# Architecture\n", "no \"## Layers\" section"},
      {"no table", "## Layers\n\nText only.\n\n## Next\n| a |\n", "no table"},
      {"no rows", "## Layers\n| Layer | Folders and files | May include |\n|---|---|---|\n",
       "no rows"},
      {"a column renamed", replaced(kTable, "May include", "Uses"), "no \"May include\" column"},
      {"an unknown layer", replaced(kTable, "| base, core |", "| base, kernel |"),
       "layer updater may include an unknown layer: kernel"},
      {"a folder in two rows", replaced(kTable, "`daemon/`", "`base/`"),
       "base/ is in both base and daemon"},
      {"a row without a path", replaced(kTable, "`daemon/`", "daemon"), "needs a name and a path"},
      {"a row of the wrong width", replaced(kTable, "| a program | base |", "| base |"),
       "wrong width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parseLayerTable(c.markdown);
      ADD_FAILURE() << "accepted";
    } catch (const TableError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}
