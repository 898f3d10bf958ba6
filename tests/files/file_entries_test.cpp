// Listings, their order and the selections made in them.

#include <gtest/gtest.h>

#include "desktop/files/file_views.h"
#include "models/file_entries.h"
#include "models/file_model.h"

namespace mirvan::testing {
namespace {

FileDirectoryPtr listing(const char* json, bool windows = false) {
  auto dir = FileDirectory::decode(json);
  dir->format(windows);
  return dir;
}

QStringList names(const FileDirectory& d) {
  QStringList out;
  for (const Entry* e : d.entries()) out << e->name;
  return out;
}

constexpr const char* kMixed = R"({"id":0,"path":"/p","entries":[
  {"name":"b.txt","entry_type":4,"size":10,"modified_time":3},
  {"name":"Docs","entry_type":0,"modified_time":5},
  {"name":"a.ZIP","entry_type":4,"size":30,"modified_time":1},
  {"name":"c.md","entry_type":4,"size":20,"modified_time":9},
  {"name":"apps","entry_type":1,"modified_time":2}]})";

TEST(FileEntries, OrdersByEachKeyWithFoldersFirstExceptByTime) {
  const auto dir = listing(kMixed);
  struct Case {
    SortBy sort;
    bool ascending;
    QStringList order;
  } cases[] = {
      {SortBy::name, true, {"apps", "Docs", "a.ZIP", "b.txt", "c.md"}},
      {SortBy::name, false, {"Docs", "apps", "c.md", "b.txt", "a.ZIP"}},
      {SortBy::type, true, {"apps", "Docs", "c.md", "b.txt", "a.ZIP"}},
      {SortBy::size, true, {"apps", "Docs", "a.ZIP", "c.md", "b.txt"}},
      {SortBy::size, false, {"Docs", "apps", "b.txt", "c.md", "a.ZIP"}},
      {SortBy::modified, true, {"c.md", "Docs", "b.txt", "apps", "a.ZIP"}},
      {SortBy::modified, false, {"a.ZIP", "apps", "b.txt", "Docs", "c.md"}},
  };
  for (const auto& c : cases) {
    dir->sort(c.sort, c.ascending);
    EXPECT_EQ(names(*dir), c.order) << sortByText(c.sort).toStdString() << c.ascending;
  }
  EXPECT_EQ(dir->entries()[0]->path, "/p/a.ZIP");
}

// Names compare by their lower-cased UTF-16 units: long common beginnings, a
// name that begins another, letters beyond ASCII, names equal but for case.
TEST(FileEntries, NamesOrderByTheirLowerCasedText) {
  const auto dir = listing(R"({"id":0,"path":"/p","entries":[
    {"name":"photo_2024_0001_b.jpg"}, {"name":"ÉTÉ.txt"}, {"name":"photo_2024_0001_a.jpg"},
    {"name":"zeta"}, {"name":"Photo_2024_0001"}, {"name":"été-2.txt"}, {"name":"a"}]})");
  dir->sort(SortBy::name, true);
  EXPECT_EQ(names(*dir), (QStringList{"a", "Photo_2024_0001", "photo_2024_0001_a.jpg",
                                      "photo_2024_0001_b.jpg", "zeta", "été-2.txt", "ÉTÉ.txt"}));
  dir->sort(SortBy::type, true);
  EXPECT_EQ(names(*dir), (QStringList{"a", "photo_2024_0001_a.jpg", "photo_2024_0001_b.jpg",
                                      "Photo_2024_0001", "été-2.txt", "ÉTÉ.txt", "zeta"}));

  const auto cased = listing(R"({"id":0,"path":"/p","entries":[
    {"name":"Zeta"}, {"name":"zet"}, {"name":"zeta"}]})");
  cased->sort(SortBy::name, true);
  EXPECT_EQ(cased->entries()[0]->name, "zet");
  EXPECT_LT(cased->entries()[0]->nameRank, cased->entries()[1]->nameRank);
  EXPECT_EQ(cased->entries()[1]->nameRank, cased->entries()[2]->nameRank);
}

TEST(FileEntries, RefusesWhatIsNoListing) {
  for (const char* bad : {"[]", "{\"entries\":{}}", "{\"entries\":[1]}", "{\"path\":3}",
                          "{\"entries\":[{\"name\":5}]}", "{", "\"x\""}) {
    EXPECT_THROW(FileDirectory::decode(bad), std::runtime_error) << bad;
  }
  EXPECT_EQ(FileDirectory::decode(R"({"path":"/","extra":{"a":[1]},"entries":[]})")->path, "/");
}

// Entries as disks and the core's encoder give them: escaped and non-ASCII
// names, sizes past 2^63 or written as floats, members nobody reads (nested
// ones holding known keys too), values of the wrong kind in an entry, empty
// entries; the listing's own members after its entries.
TEST(FileEntries, DecodesOddEntries) {
  const auto dir = FileDirectory::decode(R"({"entries":[
    {"name":"say \"hi\"\\\/\t\u00e9\ud83d\ude00.txt","entry_type":4,"size":12},
    {"name":"Ёлка 🎄","size":18446744073709551615,"modified_time":-5},
    {"name":"f","size":1.9e3,"modified_time":1e300,"entry_type":-7},
    {"x":{"name":"inner","size":[1,{"a":2}]},"name":"after","size":"7","entry_type":null},
    {},
    {"name":"", "modified_time":true}],
    "id":42, "path":"/p\u00e4th", "more":[{"entries":1}]})");
  struct Row {
    const char* name;
    int type;
    qint64 size;
    qint64 modified;
  } rows[] = {
      {"say \"hi\"\\/\té😀.txt", 4, 12, 0},
      {"Ёлка 🎄", 4, INT64_MAX, -5},
      {"f", -7, 1900, INT64_MAX},
      {"after", 4, 0, 0},
      {"", 4, 0, 0},
      {"", 4, 0, 0},
  };
  EXPECT_EQ(dir->id, 42);
  EXPECT_EQ(dir->path, QString::fromUtf8("/päth"));
  ASSERT_EQ(dir->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Entry& e = *dir->entries()[i];
    EXPECT_EQ(e.name, QString::fromUtf8(rows[i].name)) << i;
    EXPECT_EQ(e.entryType, rows[i].type) << i;
    EXPECT_EQ(e.size, rows[i].size) << i;
    EXPECT_EQ(e.modifiedTime, rows[i].modified) << i;
    EXPECT_EQ(e.index, i);
  }

  // A name that is no UTF-8, or text after the listing, refuses the whole listing.
  for (const char* bad : {"{\"entries\":[{\"name\":\"a\xC3\"}]}", "{\"entries\":[]} []",
                          "{\"entries\":[{\"name\":\"a\"}", "{\"entries\":[{\"name\":\"a\\q\"}]}"}) {
    EXPECT_THROW(FileDirectory::decode(bad), std::runtime_error) << bad;
  }
}

TEST(FileEntries, SelectionByIdentityRefusesDrivesAndTheOtherSide) {
  const auto dir = listing(R"({"path":"/","entries":[{"name":"C:","entry_type":3},
      {"name":"x","entry_type":4},{"name":"y","entry_type":4}]})");
  const auto& e = dir->entries();
  SelectedItems s;
  s.add(false, e[0]);
  EXPECT_TRUE(s.empty());
  s.add(false, e[1]);
  s.add(false, e[1]);
  s.add(true, e[2]);
  EXPECT_EQ(s.size(), 1);
  EXPECT_EQ(s.isLocal(), false);
  s.remove(e[1]);
  EXPECT_FALSE(s.isLocal().has_value());

  // A new listing of the same folder keeps the entries still there; another clears.
  s.add(true, e[1]);
  s.add(true, e[2]);
  const auto again = listing(R"({"path":"/","entries":[{"name":"y","entry_type":4}]})");
  s.rebind(again);
  ASSERT_EQ(s.size(), 1);
  EXPECT_TRUE(s.contains(again->entries()[0]));
  EXPECT_FALSE(s.contains(e[2]));
  s.rebind(listing(R"({"path":"/other","entries":[{"name":"y","entry_type":4}]})"));
  EXPECT_TRUE(s.empty());
}

// A selection made in one pass (a Shift-click's range) holds what clearing it
// and adding each entry would; its span is where the selected entries show.
TEST(FileEntries, ARangeSelectsAsAddingEachEntry) {
  const auto dir = listing(R"({"path":"/","entries":[{"name":"C:","entry_type":3},
      {"name":"x","entry_type":4},{"name":"y","entry_type":4},{"name":"z","entry_type":4}]})");
  const auto other = listing(R"({"path":"/o","entries":[{"name":"w","entry_type":4}]})");
  const auto& e = dir->entries();
  const Entry* w = other->entries()[0];
  struct Case {
    const char* what;
    std::vector<const Entry*> range;
  } cases[] = {
      {"files", {e[1], e[2]}},
      {"a drive among them", {e[0], e[1], e[3]}},
      {"only a drive", {e[0]}},
      {"an entry twice", {e[2], e[2], e[3]}},
      {"an entry of another listing", {e[1], w, e[2]}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelectedItems added;
    added.add(false, e[3]);
    added.clear();
    for (const Entry* x : c.range) added.add(true, x);
    SelectedItems assigned;
    assigned.add(false, e[3]);
    assigned.assign(true, c.range);
    EXPECT_EQ(assigned.items(), added.items());
    EXPECT_EQ(assigned.isLocal(), added.isLocal());
    for (const Entry* x : {e[0], e[1], e[2], e[3], w})
      EXPECT_EQ(assigned.contains(x), added.contains(x));
  }
  SelectedItems s;
  const std::vector<const Entry*> shown = {e[3], e[1], e[0], e[2]};
  EXPECT_FALSE(s.span(shown));
  s.add(true, e[1]);
  EXPECT_EQ(s.span(shown), (std::pair{1, 1}));
  s.add(true, e[2]);
  EXPECT_EQ(s.span(shown), (std::pair{1, 3}));
  s.add(true, e[3]);
  EXPECT_EQ(s.span(shown), (std::pair{0, 3}));
  EXPECT_FALSE(s.span({w}));
}

// The search keeps the entries asked about whose names hold the text, in the
// order asked, whichever way it goes through a listing.
TEST(FileEntries, AFilterKeepsTheOrderAskedFor) {
  std::string json = R"({"path":"/p","entries":[)";
  for (int i = 0; i < 300; ++i)
    json += (i ? "," : "") + ("{\"name\":\"f" + std::to_string(i * 7 % 300) + ".txt\",\"entry_type\":4}");
  json += "]}";
  const auto dir = listing(json.c_str());
  dir->sort(SortBy::name, false);
  const auto other = listing(R"({"path":"/o","entries":[{"name":"f10.txt","entry_type":4}]})");
  const std::vector<const Entry*>& all = dir->entries();
  std::vector<const Entry*> reversed(all.rbegin(), all.rend());
  std::vector<const Entry*> third(all.begin(), all.begin() + 100);
  std::vector<const Entry*> withAStranger = all;
  withAStranger.insert(withAStranger.begin() + 150, other->entries()[0]);
  std::vector<const Entry*> twice = all;
  twice.push_back(all[3]);
  struct Case {
    const char* what;
    const std::vector<const Entry*>& among;
    QString text;
  } cases[] = {
      {"the whole listing, sorted", all, "1"},
      {"the whole listing, the other way", reversed, "2"},
      {"a part of it", third, "9"},
      {"an entry of another listing among them", withAStranger, "10"},
      {"an entry twice", twice, "f"},
      {"nothing holds the text", all, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const Entry*> expected;
    for (const Entry* e : c.among)
      if (e->name.contains(c.text)) expected.push_back(e);
    EXPECT_EQ(FileDirectory::filtered(c.text, c.among), expected);
  }
  EXPECT_EQ(dir->filtered("f29").size(), 11u);  // f29.txt, f290.txt to f299.txt
  EXPECT_EQ(dir->placeOf(all[0]), all[0]->index);
  EXPECT_FALSE(dir->placeOf(other->entries()[0]));
}

TEST(FileEntries, PathRulesOfBothSides) {
  EXPECT_EQ(PathUtil::join("/a", "b", false), "/a/b");
  EXPECT_EQ(PathUtil::join("/", "b", false), "/b");
  EXPECT_EQ(PathUtil::join("/a", "/b", false), "/b");
  EXPECT_EQ(PathUtil::join("C:\\Work", "x", true), "C:\\Work\\x");
  EXPECT_EQ(PathUtil::dirname("/", false), "/");
  EXPECT_EQ(PathUtil::dirname("/a", false), "/");
  EXPECT_EQ(PathUtil::dirname("C:\\Work\\Projects\\Old", true), "C:\\Work\\Projects");
  EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\");
  EXPECT_EQ(PathUtil::split("/Users/anna", false), (QStringList{"/", "Users", "anna"}));
  EXPECT_EQ(PathUtil::split("C:\\Work\\Projects", true), (QStringList{"C:\\", "Work", "Projects"}));
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(mvIsSafeTargetName(bad, false)) << bad;
  EXPECT_TRUE(mvIsSafeTargetName("a:b\\c", false));
  EXPECT_FALSE(mvIsSafeTargetName("a:b", true));
  EXPECT_FALSE(mvIsSafeTargetName("a\\b", true));
}

// A peer's modification time is any 64-bit number: the date shown is the
// nearest a date's four-digit year can show, never an overflowed product.
TEST(FileEntries, APeersTimeShowsAsTheNearestDateThatCanBeShown) {
  const auto dir = FileDirectory::decode(R"({"path":"/p","entries":[
    {"name":"max","modified_time":9223372036854775807},
    {"name":"min","modified_time":-9223372036854775808},
    {"name":"past the product","modified_time":9223372036854776},
    {"name":"year 10000","modified_time":253402300800},
    {"name":"year 0","modified_time":-62135596801},
    {"name":"plain","modified_time":1700000000}]})");
  const QString last = "9999-12-31T23:59:59";
  const QString first = "0001-01-01T00:00:00";
  const QString shown[] = {last, first, last, last, first, "2023-11-14T22:13:20"};
  ASSERT_EQ(dir->size(), std::size(shown));
  for (size_t i = 0; i < std::size(shown); ++i) {
    const Entry& e = *dir->entries()[i];
    SCOPED_TRACE(e.name.toStdString());
    const QDateTime at = e.lastModified();
    ASSERT_TRUE(at.isValid());
    EXPECT_EQ(at.toUTC().toString(Qt::ISODate), shown[i] + "Z");
    // The Modified column: a date and time of the local zone.
    EXPECT_EQ(mvFileModifiedText(e), at.toString("yyyy-MM-dd HH:mm:ss") + "   ");
  }
}

// Only what lies below a folder is inside it: by whole components, nothing
// climbing back out, under the side's rules.
TEST(FileEntries, InsideAFolderByWholeComponents) {
  struct Case {
    const char* folder;
    const char* path;
    bool windows;
    bool inside;
  } cases[] = {
      {"/home/ann/full", "/home/ann/full/a.txt", false, true},
      {"/home/ann/full", "/home/ann/full/sub/b.txt", false, true},
      {"/home/ann/full/", "/home/ann/full/a.txt", false, true},
      {"/home/ann/full", "/home/ann/full", false, false},
      {"/home/ann/full", "/home/ann/fullness/a.txt", false, false},
      {"/home/ann/full", "/home/ann/full/../other/y.txt", false, false},
      {"/home/ann/full", "/home/ann/full/sub/../../other/z.txt", false, false},
      {"/home/ann/full", "/home/ann/full/./a.txt", false, false},
      {"/home/ann/full", "/etc/passwd", false, false},
      {"/", "/a", false, true},
      {"", "a", false, false},
      {"C:\\Users\\ann", "C:\\Users\\ann\\a.txt", true, true},
      {"C:\\Users\\ann", "C:/Users/ann/sub\\b.txt", true, true},
      {"C:\\Users\\ann", "C:\\Users\\ann\\..\\bob\\a.txt", true, false},
      {"C:\\Users\\ann", "C:\\Users\\ann/../bob/a.txt", true, false},
      {"C:\\Users\\ann", "D:\\Users\\ann\\a.txt", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mvIsInsideFolder(c.folder, c.path, c.windows), c.inside) << c.folder << " " << c.path;
  }
}

TEST(FileEntries, PercentagesClamp) {
  JobProgress j;
  EXPECT_FALSE(j.percent());
  j.totalSize = 1536;
  j.finishedSize = 768;
  EXPECT_EQ(*j.percent(), 50.0);
  j.finishedSize = 4000;
  EXPECT_EQ(*j.percent(), 100.0);
  j.finishedSize = -5;
  EXPECT_EQ(*j.percent(), 0.0);
}

}  // namespace
}  // namespace mirvan::testing
