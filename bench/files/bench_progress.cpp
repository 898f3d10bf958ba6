// Progress events of transfer jobs at 1k and 10k events a second, spread over
// 1 and 1,000 jobs, with the file-transfer window shown: the UI thread's CPU
// time per event (event text to repainted job row), job-list repaints a
// second, and file-table rebuilds (there must be none). Headless, on the
// simulated core.
//
// The events come as the core sends them: posted by another thread at the
// rate, through the session's stream. The UI thread runs its event loop
// meanwhile, and all of its CPU time in a case counts (two reads of its clock
// per case): the delivery of the events and the wake-ups they cause are the
// App's work as much as the handling and the repaints.
#include <sys/resource.h>

#include <QApplication>
#include <nlohmann/json.hpp>
#include <atomic>
#include <map>
#include <thread>

#include "desktop/files/file_views.h"
#include "files_bench_world.h"

using namespace mirvan;
using namespace mirvan::bench;

namespace {

struct Run {
  double cpuPerEventUs = 0;
  double repaintsPerSecond = 0;
  int tableRebuilds = 0;
  double switchesPerSecond = 0;  // the UI thread's context switches
  double eventsPerSecond = 0;    // events its loop delivered
};

// The calling thread's context switches, voluntary (it slept) and not: each
// is a wake-up, and on this kind of machine a costly one.
long threadSwitches() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// Counts the events the UI thread's loop delivers (timers, posted events,
// update requests, paints): a turn of the loop each, or a share of one.
class EventCounter : public QObject {
 public:
  long count = 0;
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
};
EventCounter* eventCounter = nullptr;

// Restored jobs stand still in the core, so only the bench's events move them.
void addJobs(FilesWorld& w, int count) {
  const int before = static_cast<int>(w.model().jobTable().size());
  for (int i = 0; i < count; ++i) {
    const nlohmann::json job = {{"remote", "/home/ann/f" + std::to_string(i) + ".bin"},
                                {"to", "/tmp/f" + std::to_string(i) + ".bin"},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
    w.ffi().onStreamEvent(nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  }
  w.settle();
  if (static_cast<int>(w.model().jobTable().size()) != before + count)
    throw std::runtime_error("jobs were not restored");
  for (int i = before; i < before + count; ++i) {
    // Sizes as the core reports them before progress.
    const nlohmann::json info = {{"id", w.model().jobTable()[i].id},
                                 {"num_entries", 1},
                                 {"total_size", 1 << 30}};
    w.ffi().onStreamEvent(
        nlohmann::json{{"name", "update_folder_files"}, {"info", info.dump()}}.dump());
  }
  w.settle();
}

Run run(FilesWorld& w, int jobs, int rate, double seconds) {
  const auto& table = w.model().jobTable();
  std::vector<std::string> events;
  const int total = static_cast<int>(rate * seconds);
  events.reserve(total);
  // What each moving job must show at the end: its last event's figures.
  std::map<int, qint64> last;
  for (int i = 0; i < total; ++i) {
    const JobProgress& job = table[table.size() - jobs + (i % jobs)];
    const qint64 finished = static_cast<qint64>(i + 1) * 4096;
    last[job.id] = finished;
    events.push_back(nlohmann::json{{"name", "job_progress"},
                                    {"id", std::to_string(job.id)},
                                    {"file_num", "0"},
                                    {"speed", std::to_string(1e8 + i)},
                                    {"finished_size", std::to_string(finished)}}
                         .dump());
  }
  int rebuilds = 0;
  QList<QMetaObject::Connection> watch;
  for (bool local : {true, false}) {
    FileTableModel* t = w.page().pane(local)->table();
    watch << QObject::connect(t, &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    watch << QObject::connect(t, &QAbstractItemModel::layoutChanged, [&] { ++rebuilds; });
  }
  JobListView* list = w.page().jobList();
  const int paintsBefore = list->paintCount();
  const auto slot = std::chrono::nanoseconds(1'000'000'000 / rate);
  // The core's side: a thread posts the events at the rate, as a transfer's
  // worker does, and they reach the UI thread through the session's stream.
  std::atomic<bool> fed{false};
  std::atomic<bool> lost{false};
  const long events0 = eventCounter->count;
  const long switches0 = threadSwitches();
  const double cpu0 = threadCpuMs();
  const auto start = Clock::now();
  std::thread feeder([&] {
    auto next = start;
    for (const std::string& e : events) {
      std::this_thread::sleep_until(next);
      if (!w.emitEvent(e)) lost = true;
      next += slot;
    }
    fed = true;
  });
  // The UI thread sleeps in its event loop between what it has to do; its
  // CPU time is all it did for the events: their delivery and wake-ups, the
  // handling, the repaints.
  pump([&] { return fed.load(); }, static_cast<int>(seconds * 1000) + 30000);
  feeder.join();
  if (lost) throw std::runtime_error("the session's stream is gone");
  w.drain();
  // The last events and the last coalesced repaint: the loop runs for 40 ms more.
  pump([] { return false; }, 40);
  const double cpu = threadCpuMs() - cpu0;
  const long switches = threadSwitches() - switches0;
  const long delivered = eventCounter->count - events0;
  const double wall = msSince(start) / 1e3;
  for (const auto& c : watch) QObject::disconnect(c);
  for (const auto& [id, finished] : last) {
    const int index = w.model().getJob(id);
    if (index < 0 || table[index].finishedSize != finished)
      throw std::runtime_error("a job does not show its last progress");
  }
  return {cpu * 1e3 / total, (list->paintCount() - paintsBefore) / wall, rebuilds,
          switches / wall, delivered / wall};
}

}  // namespace

int main(int argc, char** argv) {
  initApp();
  QApplication app(argc, argv);
  EventCounter counter;
  eventCounter = &counter;
  app.installEventFilter(&counter);
  FilesWorld w(MIRVAN_BENCH_CORE_LIB);
  addJobs(w, 1);
  addJobs(w, 999);
  if (!w.page().jobListShown()) throw std::runtime_error("the job list is not shown");
  struct Case {
    int rate;
    int jobs;
    Run result;
  };
  std::vector<Case> cases = {{1000, 1, {}}, {1000, 1000, {}}, {10000, 1, {}}, {10000, 1000, {}}};
  auto caseName = [](const Case& c) {
    return std::to_string(c.rate / 1000) + "k events/s over " + std::to_string(c.jobs) +
           (c.jobs == 1 ? " job" : " jobs");
  };
  // A text given on the command line runs only the cases whose name holds it
  // (to profile one case). Options ("--...", as the benchmark runner passes to
  // every program) are not such a text.
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (!std::string_view(argv[i]).starts_with("--")) only = argv[i];
  if (!only.empty())
    std::erase_if(cases, [&](const Case& c) { return caseName(c).find(only) == std::string::npos; });
  run(w, 1, 1000, 0.3);  // warm-up
  // The jobs that move are the last ones: shown, so their repaints are real.
  w.page().jobList()->scrollToBottom();
  // The scroll's own layout and repaint of every row in view are not progress:
  // they are over before the first case counts.
  for (int quiet = 0; quiet < 3;) {
    const int before = w.page().jobList()->paintCount();
    pump([] { return false; }, 40);
    quiet = w.page().jobList()->paintCount() == before ? quiet + 1 : 0;
  }
  for (Case& c : cases) c.result = run(w, c.jobs, c.rate, 2.0);
  Report report("job progress with the window shown (2 s per case)");
  for (const Case& c : cases) {
    const std::string name = caseName(c);
    report.atMost(name + ": UI-thread CPU per event", c.result.cpuPerEventUs, 20, "us");
    report.atMost(name + ": job-list repaints per second", c.result.repaintsPerSecond, 60, "/s");
    report.atMost(name + ": file-table rebuilds", c.result.tableRebuilds, 0, "");
    report.info(name + ": UI-thread context switches per second", c.result.switchesPerSecond,
                "/s");
    report.info(name + ": events its loop delivered per second", c.result.eventsPerSecond, "/s");
  }
  if (cases.size() < 4) return 0;
  for (int rate : {1000, 10000}) {
    const Case& one = rate == 1000 ? cases[0] : cases[2];
    const Case& many = rate == 1000 ? cases[1] : cases[3];
    report.atMost(std::to_string(rate / 1000) + "k events/s: 1,000 jobs / 1 job, CPU per event",
                  many.result.cpuPerEventUs / one.result.cpuPerEventUs, 2, "x");
  }
  return 0;
}
