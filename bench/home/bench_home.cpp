// The address book at 100, 1,000 and 10,000 machines:
//   - decoding the core's peer-list text and the cloud's load answer, each against
//     a bare JSON parse of the same text (limit: 2x),
//   - merge plus filter of the rows,
//   - the page over the simulated core: building it, and a search keystroke to the
//     repainted page (limits: p95 16 ms at 1,000, 100 ms at 10,000), with the
//     merges per rebuild and the row widgets against the rows in view.
// Each figure is printed with its limit and ratio_to_limit (<= 1 meets it).
// The core library is MIRVAN_CORE_LIB when set, else the one built with this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>

#include "common/theme.h"
#include "desktop/pages/mirvan_address_book.h"
#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/peer_model.h"
#include "models/window_engine.h"
#include "shell/cm_page_registration.h"
#include "shell/home_shell.h"

namespace {

using namespace mirvan;

QString corePath() {
  QString env = qEnvironmentVariable("MIRVAN_CORE_LIB");
  return env.isEmpty() ? QStringLiteral(MV_BENCH_CORE_LIB) : env;
}

const char* kTags[] = {"WORK", "HOME", "FAMILY", ""};
const char* kPlatforms[] = {"Mac OS", "Windows", "Linux"};

QJsonObject record(int i) {
  const QString id = QString::number(100000000 + i * 7919);
  QJsonArray tags;
  if (*kTags[i % 4]) tags.append(kTags[i % 4]);
  return {{"id", id},
          {"username", "user" + QString::number(i)},
          {"hostname", "host-" + QString::number(i)},
          {"platform", kPlatforms[i % 3]},
          {"alias", i % 2 ? "Machine " + QString::number(i) : QString()},
          {"tags", tags}};
}

QJsonArray records(int n) {
  QJsonArray out;
  for (int i = 0; i < n; ++i) out.append(record(i));
  return out;
}

// Times `work` and `bare` alternately and reports their ratio against `limit`.
template <class Work, class Bare>
void ratioAgainstBare(benchmark::State& state, Work work, Bare bare, double limit) {
  double workNs = 0, bareNs = 0;
  QElapsedTimer t;
  for (auto _ : state) {
    t.start();
    work();
    workNs += t.nsecsElapsed();
    state.PauseTiming();
    t.start();
    bare();
    bareNs += t.nsecsElapsed();
    state.ResumeTiming();
  }
  const double ratio = bareNs > 0 ? workNs / bareNs : 0;
  state.counters["ratio_to_bare"] = ratio;
  state.counters["limit"] = limit;
  state.counters["ratio_to_limit"] = ratio / limit;
}

void BM_DecodePeerListEvent(benchmark::State& state) {
  const QByteArray text = QJsonDocument(records(state.range(0))).toJson(QJsonDocument::Compact);
  ratioAgainstBare(
      state, [&] { benchmark::DoNotOptimize(mvDecodePeers(text)); },
      [&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(text)); }, 2.0);
}
BENCHMARK(BM_DecodePeerListEvent)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

class NoLink : public AbModelLink {
 public:
  QString accessToken() override { return {}; }
  void version(QObject*, std::function<void(QString)> done) override { done({}); }
  CloudClient* cloud() override { return nullptr; }
  QString userName() override { return {}; }
  void showError(const QString&) override {}
  QString translate(const QString& t) override { return t; }
};

void BM_DecodeCloudLoad(benchmark::State& state) {
  QJsonArray peers = records(state.range(0));
  for (QJsonValueRef v : peers) {
    QJsonObject o = v.toObject();
    o.insert("status", "online");
    v = o;
  }
  const QByteArray body =
      QJsonDocument(QJsonObject{{"data", QJsonObject{{"tags", QJsonArray{"WORK", "HOME", "FAMILY"}},
                                                     {"peers", peers}}}})
          .toJson(QJsonDocument::Compact);
  AbModel model(std::make_shared<NoLink>());
  ratioAgainstBare(
      state, [&] { model.applyLoadAnswer(body); },
      [&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(body)); }, 2.0);
}
BENCHMARK(BM_DecodeCloudLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MergeAndFilter(benchmark::State& state) {
  const int n = state.range(0);
  QList<Peer> cloud, favourites;
  QSet<QString> favIds, online;
  const QJsonArray all = records(n);
  for (int i = 0; i < n; ++i) {
    const Peer p = Peer::fromJson(all[i].toObject());
    (i % 3 ? cloud : favourites).append(p);
    if (i % 3 == 0) favIds.insert(p.id);
    if (i % 2) online.insert(p.id);
  }
  MvAbMergeInput in;
  in.cloud = &cloud;
  in.favourites = &favourites;
  in.favIds = favIds;
  in.onlineIds = online;
  in.savedTag = [](const QString&) { return QString(); };
  for (auto _ : state) {
    const QList<MvAbRow> rows = mvAbMerge(in);
    benchmark::DoNotOptimize(mvAbFilter(rows, "Work", "machine 1"));
  }
}
BENCHMARK(BM_MergeAndFilter)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- the page

struct World {
  World() {
    static int argc = 1;
    static char name[] = "bench_home";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(argc, argv);
    kit::MyTheme::loadFonts();
    kit::MyTheme::apply(*app);
    qputenv("MIRVAN_SIM_CONFIG_DIR", dir.path().toUtf8());
    void* h = dlopen(corePath().toUtf8().constData(), RTLD_NOW | RTLD_GLOBAL);
    set = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(h, "mirvan_sim_set"));
    drain = reinterpret_cast<void (*)()>(dlsym(h, "mirvan_sim_drain"));
    registerHomeModels();
    registerConnectionManagerPage();
    engine = new WindowEngine(corePath());
    engine->initBridge();
    scope = new WindowEngine::Scope(engine);
    engine->platformFFI().setLogSink([](const QString&) {});
    engine->platformFFI().init("main");
    global = std::make_shared<FFI>();
    engine->adopt(global.get());
    engine->setGlobalSession(global);
  }
  // The simulated core's favourites become `n` machines.
  void favourites(int n) {
    QJsonObject peers;
    QJsonArray ids;
    const QJsonArray all = records(n);
    for (const QJsonValue& v : all) {
      peers.insert(v["id"].toString(), v);
      ids.append(v["id"]);
    }
    set("peers", QJsonDocument(peers).toJson(QJsonDocument::Compact).constData());
    set("favourites", QJsonDocument(ids).toJson(QJsonDocument::Compact).constData());
    set("recent_peers", "[]");
  }
  void settle() {
    drain();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  QApplication* app;
  QTemporaryDir dir;
  WindowEngine* engine;
  WindowEngine::Scope* scope;
  std::shared_ptr<FFI> global;
  bool (*set)(const char*, const char*);
  void (*drain)();
};

World& world() {
  static World* w = new World;
  return *w;
}

// A page showing `n` machines, built and laid out.
std::unique_ptr<MirvanAddressBook> openPage(int n) {
  World& w = world();
  w.favourites(n);
  auto page = std::make_unique<MirvanAddressBook>(w.engine);
  page->resize(1100, 800);
  page->show();
  for (int i = 0; i < 50 && page->rows().size() != n; ++i) w.settle();
  return page;
}

void BM_AddressBookPageBuild(benchmark::State& state) {
  const int n = state.range(0);
  for (auto _ : state) {
    auto page = openPage(n);
    page->repaint();
    if (page->rows().size() != n) state.SkipWithError("the machines did not arrive");
    state.PauseTiming();
    page.reset();
    world().settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddressBookPageBuild)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_SearchKeystrokeToRepaint(benchmark::State& state) {
  const int n = state.range(0);
  const double limitMs = n >= 10000 ? 100 : 16;
  auto page = openPage(n);
  const int mergesBefore = page->merges();
  const QString typed = "machine 12";
  std::vector<double> ms;
  int keystrokes = 0, maxRowWidgets = 0;
  QElapsedTimer t;
  for (auto _ : state) {
    // Type the text one key at a time, then erase it the same way.
    const int step = keystrokes % (2 * typed.size());
    const QString text =
        step < typed.size() ? typed.left(step + 1) : typed.left(2 * typed.size() - step - 1);
    t.start();
    page->setSearch(text);
    page->rebuildNow();
    page->repaint();
    ms.push_back(t.nsecsElapsed() / 1e6);
    ++keystrokes;
    maxRowWidgets = std::max(maxRowWidgets, page->rowWidgets());
  }
  std::sort(ms.begin(), ms.end());
  const double p95 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))];
  // Rows that fit the list's height at the smallest row height, plus the margin kept.
  const int visibleBound = 800 / 48 + 4;
  state.counters["p95_ms"] = p95;
  state.counters["limit_ms"] = limitMs;
  state.counters["ratio_to_limit"] = p95 / limitMs;
  state.counters["merges_per_rebuild"] =
      double(page->merges() - mergesBefore) / std::max(1, keystrokes);
  state.counters["row_widgets"] = maxRowWidgets;
  state.counters["row_widget_bound"] = visibleBound;
}
BENCHMARK(BM_SearchKeystrokeToRepaint)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
