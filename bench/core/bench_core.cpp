// Overhead of the core bindings over the simulated core:
//   - a synchronous call (main_get_option) from the UI thread,
//   - an asynchronous round trip: call, the core's worker posts the result, the
//     UI thread delivers it to a continuation,
//   - global events through PlatformFFI's loop to a registered handler.
// The core library is MIRVAN_CORE_LIB when set, else the one built with this program.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <dlfcn.h>

#include "generated/frb.h"
#include "models/window_engine.h"

namespace {

using namespace mirvan;

QString corePath() {
  QString env = qEnvironmentVariable("MIRVAN_CORE_LIB");
  return env.isEmpty() ? QStringLiteral(MV_BENCH_CORE_LIB) : env;
}

struct World {
  World() {
    static int argc = 1;
    static char name[] = "bench_core";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    qputenv("MIRVAN_SIM_CONFIG_DIR", dir.path().toUtf8());
    engine = new WindowEngine(corePath());
    engine->initBridge();
    void* h = dlopen(corePath().toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    emitEvent = reinterpret_cast<int32_t (*)(const char*, const char*)>(dlsym(h, "mirvan_sim_emit_global_event"));
  }
  QCoreApplication* app;
  QTemporaryDir dir;
  WindowEngine* engine;
  int32_t (*emitEvent)(const char*, const char*);
};

World& world() {
  static World* w = new World;
  return *w;
}

void BM_SyncMainGetOption(benchmark::State& state) {
  WindowEngine::Scope scope(world().engine);
  FRB::mainSetOption(QStringLiteral("bench-key"), QStringLiteral("some value"));
  for (auto _ : state) benchmark::DoNotOptimize(FRB::mainGetOption(QStringLiteral("bench-key")));
}
BENCHMARK(BM_SyncMainGetOption);

void BM_AsyncRoundTripToUiThread(benchmark::State& state) {
  WindowEngine::Scope scope(world().engine);
  QObject owner;
  for (auto _ : state) {
    bool done = false;
    FRB::mainGetVersion().then(&owner, [&](const QString&) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}
BENCHMARK(BM_AsyncRoundTripToUiThread)->UseRealTime();

void BM_GlobalEventsToHandler(benchmark::State& state) {
  static bool ready = false;
  static int64_t handled = 0;
  WindowEngine::Scope scope(world().engine);
  PlatformFFI& ffi = world().engine->platformFFI();
  if (!ready) {
    ffi.setLogSink([](const QString&) {});
    ffi.init(QStringLiteral("main"));
    ffi.registerEventHandler(QStringLiteral("bench"), QStringLiteral("count"),
                             [](const QJsonObject&) { ++handled; });
    ready = true;
  }
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    const int64_t target = handled + batch;
    for (int64_t i = 0; i < batch; ++i) world().emitEvent("main", R"({"name":"bench","n":1})");
    while (handled < target) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_GlobalEventsToHandler)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
