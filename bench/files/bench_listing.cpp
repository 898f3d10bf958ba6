// UI-thread time of one pane of the file-transfer window with listings of 10k
// and 100k entries: a listing arriving from the core (event text to a laid-out,
// painted table), a re-sort, each keystroke of the filter (the slowest), and Select All
// followed by a Shift-click. Headless, on the simulated core.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <nlohmann/json.hpp>
#include <array>
#include <random>

#include "desktop/files/file_views.h"
#include "models/session_event.h"
#include "files_bench_world.h"

using namespace mirvan;
using namespace mirvan::bench;

namespace {

// The core's file_dir event for a peer folder of `n` entries: a tenth folders,
// names of a few words, numbers and extensions as a disk holds them.
std::string listingEvent(const std::string& path, int n) {
  static const char* words[] = {"report", "Photo", "notes", "invoice", "draft", "backup",
                                "scan",   "budget", "Video", "song",    "Readme", "data"};
  static const char* exts[] = {".txt", ".pdf", ".jpg", ".png", ".docx", ".xlsx",
                               ".mp4", ".zip", ".log", "",     ".tar.gz", ".cpp"};
  std::mt19937 rng(n);
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    const bool folder = rng() % 10 == 0;
    std::string name = std::string(words[rng() % 12]) + "_" + std::to_string(rng() % 1000000);
    if (!folder) name += exts[rng() % 12];
    entries.push_back({{"entry_type", folder ? 0 : 4},
                       {"modified_time", 1600000000 + static_cast<int64_t>(rng() % 100000000)},
                       {"name", name},
                       {"size", folder ? 0 : static_cast<int64_t>(rng() % (64u << 20))}});
  }
  const nlohmann::json listing = {{"id", 0}, {"path", path}, {"entries", entries}};
  return nlohmann::json{{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", "false"}}
      .dump();
}

// The UI thread's CPU time of an action (what the limits are about: the time
// the App spends, not the time others' work on a busy machine adds), and its
// wall time beside it.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = threadCpuMs();
  double cpuMs() const { return threadCpuMs() - cpu; }
  double wallMs() const { return msSince(wall); }
};

struct Figures {
  double arrive = 0;     // event text to painted table
  double arriveWall = 0;
  // Its parts, timed apart on the same text.
  double parse = 0, decode = 0, format = 0, sort = 0;
  double resort = 0;     // another order of the same listing
  double keystroke = 0;  // one letter more in the filter, the slowest letter
  double keystrokeWall = 0;
  double selectShift = 0;
  double selectShiftWall = 0;
};

// Each keystroke must be quick: the letter whose median is the highest.
double slowest(const std::array<std::vector<double>, 3>& byLetter) {
  double out = 0;
  for (const auto& times : byLetter) out = std::max(out, median(times));
  return out;
}

Figures measure(FilesWorld& w, int n, int rounds) {
  FileModel& m = w.model();
  FilePane* pane = w.page().pane(false);
  std::vector<double> arrive, arriveWall, resort, select, selectWall, parse, decode, format, sort;
  // By letter typed: the first goes through the whole listing, the next ones
  // through what it left.
  std::array<std::vector<double>, 3> keys, keysWall;
  for (int r = 0; r < rounds; ++r) {
    // A folder the core lists as empty; the bench's listing answers first.
    const QString path = QStringLiteral("/home/ann/n%1_%2").arg(n).arg(r);
    QDir(w.sandbox() + path).mkpath(".");
    const std::string event = listingEvent(path.toStdString(), n);
    bool opened = false;
    pane->onSearchText(QString());
    m.openDirectory(path, false, false, [&](bool ok) { opened = ok; });
    {
      const Stopwatch t;
      w.ffi().onStreamEvent(event);
      QApplication::processEvents();
      arrive.push_back(t.cpuMs());
      arriveWall.push_back(t.wallMs());
    }
    if (!opened || static_cast<int>(m.currentDir(false)->size()) != n)
      throw std::runtime_error("the listing was not installed");
    w.settle();  // the core's own answer, which nobody waits for any more
    {
      Stopwatch t;
      const SessionEvent ev = mvParseSessionEvent(event);
      parse.push_back(t.cpuMs());
      t = Stopwatch();
      auto dir = FileDirectory::decode(ev.at("value").get_ref<const std::string&>());
      decode.push_back(t.cpuMs());
      t = Stopwatch();
      dir->format(false);
      format.push_back(t.cpuMs());
      t = Stopwatch();
      dir->sort(SortBy::name, true);
      sort.push_back(t.cpuMs());
    }

    for (SortBy sort : {SortBy::size, SortBy::modified, SortBy::name}) {
      const Stopwatch t;
      m.changeSortStyle(sort, false, sort != SortBy::modified);
      QApplication::processEvents();
      resort.push_back(t.cpuMs());
    }
    // Typing "rep": each keystroke narrows the rows shown.
    QString typed;
    for (size_t letter = 0; letter < keys.size(); ++letter) {
      typed += QStringLiteral("rep")[static_cast<qsizetype>(letter)];
      const Stopwatch t;
      pane->onSearchText(typed);
      QApplication::processEvents();
      keys[letter].push_back(t.cpuMs());
      keysWall[letter].push_back(t.wallMs());
    }
    pane->onSearchText(QString());
    QApplication::processEvents();
    {
      const Stopwatch t;
      pane->selectAll();
      pane->clickRow(n / 2, false, Qt::ShiftModifier);
      QApplication::processEvents();
      select.push_back(t.cpuMs());
      selectWall.push_back(t.wallMs());
    }
    if (pane->selection().size() < n / 2) throw std::runtime_error("Shift-click selected too little");
    pane->unselectAll();
  }
  return {median(arrive), median(arriveWall), median(parse),  median(decode),
          median(format), median(sort),       median(resort), slowest(keys),
          slowest(keysWall), median(select),  median(selectWall)};
}

}  // namespace

int main(int argc, char** argv) {
  initApp();
  QApplication app(argc, argv);
  Figures small;
  Figures big;
  {
    FilesWorld w(MIRVAN_BENCH_CORE_LIB);
    measure(w, 10000, 1);  // warm-up: fonts, caches, first layouts
    small = measure(w, 10000, 7);
    big = measure(w, 100000, 5);
  }
  Report report("file pane, UI-thread CPU time per action (median, ms)");
  report.info("10k entries: listing arrives (decode, format, sort, show)", small.arrive, "ms");
  report.info("10k entries: re-sort", small.resort, "ms");
  report.info("10k entries: filter keystroke", small.keystroke, "ms");
  report.info("10k entries: Select All, then Shift-click", small.selectShift, "ms");
  for (const auto& [name, f] : {std::pair{"10k", small}, std::pair{"100k", big}}) {
    const std::string n = name;
    report.info(n + " entries, parts: event text parsed", f.parse, "ms");
    report.info(n + " entries, parts: listing decoded", f.decode, "ms");
    report.info(n + " entries, parts: paths and sort keys", f.format, "ms");
    report.info(n + " entries, parts: sorted by name", f.sort, "ms");
  }
  report.info("100k entries, wall time: listing arrives", big.arriveWall, "ms");
  report.info("100k entries, wall time: filter keystroke", big.keystrokeWall, "ms");
  report.info("100k entries, wall time: Select All, then Shift-click", big.selectShiftWall, "ms");
  report.atMost("100k entries: listing arrives (decode, format, sort, show)", big.arrive, 200, "ms");
  report.atMost("100k / 10k listing arrival", big.arrive / small.arrive, 12, "x");
  report.atMost("100k entries: re-sort", big.resort, 40, "ms");
  report.atMost("100k entries: filter keystroke", big.keystroke, 15, "ms");
  report.atMost("100k entries: Select All, then Shift-click", big.selectShift, 20, "ms");
  return 0;
}
