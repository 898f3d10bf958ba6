// Frame path benchmarks.
//
// BM_FramePath: one frame from notice to painted image on the UI thread: the
// notice, the fetch answered by a core stand-in that copies its frame into the
// buffer it is handed (the bindings' one copy), the length and age checks, the
// image install and the frame shown by the remote image view: presented
// straight into the window's backing store and flushed (or, where the view
// cannot, a synchronous repaint). Reports
// p50/p95 per frame, copies and heap allocations per frame after warm-up, and
// the p95 against one memcpy of the frame into a reused buffer, taken in turn
// with the frames (the floor of this path is about two full-frame passes: the
// copy out of the core and the blit to the window).
//
// BM_SimFrameRate: the simulated core through the real bindings at a frame
// rate above what the path sustains; reports the frames shown per second.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "../common/ratio.h"
#include "desktop/widgets/frame_presenter.h"
#include "desktop/widgets/remote_image_view.h"
#include "generated/byte_pool.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"

// ---- allocation counters (this thread; every thread) -------------------------
namespace {
thread_local std::uint64_t tAllocations = 0;
std::atomic<std::uint64_t> gAllocations{0};
}  // namespace
void* operator new(std::size_t n) {
  ++tAllocations;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace mirvan {
namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_frames";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

// Answers fetches at once from its own frame buffer, like a core that has the
// latest frame ready: one memcpy into the buffer it is handed.
class StandInCore : public SessionCore {
 public:
  explicit StandInCore(std::size_t frameBytes) : frame_(frameBytes, 0x55) {}
  std::uint64_t copies = 0;
  std::uint64_t counter = 0;

  QString sessionAddSync(const QString&, SessionConnType) override { return {}; }
  std::unique_ptr<SessionStreamHandle> sessionStart(const QString&, SessionStreamSink) override {
    return nullptr;
  }
  void sessionClose(const QString&) override {}
  std::optional<QString> sessionGetOption(const QString&, const QString& name) override {
    if (name == "view-style") return style;
    return std::nullopt;
  }
  void sessionPeerOption(const QString&, const QString&, const QString&) override {}
  std::optional<bool> sessionGetToggleOption(const QString&, const QString&) override {
    return std::nullopt;
  }
  bool sessionGetToggleOptionSync(const QString&, const QString&) override { return false; }
  void sessionSetCustomFps(const QString&, int) override {}
  void sessionRecordScreen(const QString&, bool, std::uint64_t, std::uint64_t) override {}
  void sessionRefresh(const QString&) override {}
  void sessionReconnect(const QString&) override {}
  std::optional<bool> sessionGetRemember(const QString&) override { return std::nullopt; }
  void sessionLogin(const QString&, const QString&, bool) override {}
  void sessionSendTfaCode(const QString&, const QString&) override {}
  void sessionOnSessionSelect(const QString&, int) override {}
  void sessionRemoteUpdate(const QString&, const QString&) override {}
  void startAudioService() override {}
  void mainGetFrame(FrameBytes reuse, FrameReceiver& receiver, std::uint64_t ticket) override {
    ++counter;
    std::memcpy(frame_.data(), &counter, sizeof counter);
    reuse.resize(static_cast<qsizetype>(frame_.size()));
    std::memcpy(reuse.data(), frame_.data(), frame_.size());
    ++copies;
    receiver.onFrame(ticket, std::move(reuse));
  }
  QString mainGetOption(const QString&) override { return {}; }
  QString mainDefaultVideoSaveDirectory() override { return {}; }
  void mainSetLocalOption(const QString&, const QString&) override {}
  void mainLoadRecentPeers() override {}

  QString style = QStringLiteral("original");

 private:
  std::vector<std::uint8_t> frame_;
};

using bench::percentile;

// range(0), range(1): frame size; range(2): 1 = fit into a 1280x720 view;
// range(3): the goal as tenths of one memcpy of the frame at p95 (0: none).
void BM_FramePath(benchmark::State& state) {
  app();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const bool fit = state.range(2) == 1;
  const double limit = static_cast<double>(state.range(3)) / 10;
  const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 4;
  StandInCore core(frameBytes);
  // The reference: the same bytes copied into a buffer that is reused, as the
  // frame is. Both are touched once first so no page fault is timed.
  std::vector<std::uint8_t> copyFrom(frameBytes, 0x33), copyTo(frameBytes, 0);
  core.style = fit ? QStringLiteral("adaptive") : QStringLiteral("original");
  setSessionCore(&core);
  sessionServices() = SessionServices{};
  {
    FFI ffi;
    ffi.start("bench");
    ffi.ffiModel().display().width = w;
    ffi.ffiModel().display().height = h;
    RemoteImageView view(&ffi);
    const QSize viewSize = fit ? QSize(1280, 720) : QSize(w, h);
    view.resize(viewSize);
    view.show();
    ffi.canvasModel().setWindowState(QSizeF(viewSize.width() + 2, viewSize.height() + 102), false);
    QCoreApplication::processEvents();
    std::uint64_t modelAllocs = 0;
    std::uint64_t repaints = 0;
    auto oneFrame = [&] {
      const std::uint64_t before = tAllocations;
      const std::uint64_t presented = view.presenter().presented();
      ffi.onStreamRgba(0);
      modelAllocs += tAllocations - before;
      if (view.presenter().presented() == presented) {
        view.viewport()->repaint();
        ++repaints;
      }
    };
    for (int i = 0; i < 5; ++i) oneFrame();  // warm-up: buffers, image headers, view style
    const std::uint64_t copies0 = core.copies;
    const std::uint64_t alloc0 = tAllocations;
    modelAllocs = 0;
    repaints = 0;
    const std::uint64_t rebuilds0 = ffi.imageModel().stats().imageRebuilds;
    std::vector<double> ms, copyMs;
    for (auto _ : state) {
      QElapsedTimer t;
      t.start();
      oneFrame();
      const double elapsed = t.nsecsElapsed() / 1e6;
      ms.push_back(elapsed);
      state.SetIterationTime(elapsed / 1e3);
      copyFrom[0] = static_cast<std::uint8_t>(ms.size());
      copyMs.push_back(bench::secondsOf([&] {
                         std::memcpy(copyTo.data(), copyFrom.data(), frameBytes);
                         benchmark::DoNotOptimize(copyTo.data());
                       }) *
                       1e3);
    }
    const double frames = static_cast<double>(ms.size());
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["copies_per_frame"] = (core.copies - copies0) / frames;
    state.counters["allocs_per_frame"] = (tAllocations - alloc0) / frames;
    state.counters["model_allocs"] = modelAllocs / frames;
    state.counters["repainted"] = repaints / frames;
    state.counters["image_rebuilds"] =
        static_cast<double>(ffi.imageModel().stats().imageRebuilds - rebuilds0);
    state.counters["scale"] = ffi.canvasModel().scale();
    const double frameP95 = percentile(ms, 0.95);
    const double copyP95 = percentile(copyMs, 0.95);
    state.counters["memcpy_p95_ms"] = copyP95;
    if (limit > 0) {
      bench::reportRatio(state, "p95_memcpy", frameP95, copyP95, limit);
    } else {
      state.counters["p95_memcpy_ratio"] = copyP95 > 0 ? frameP95 / copyP95 : 0;
    }
  }
  setSessionCore(nullptr);
}
BENCHMARK(BM_FramePath)
    ->Args({1280, 720, 0, 0})
    ->Args({1920, 1080, 0, 25})
    ->Args({1920, 1080, 1, 40})
    ->Args({3840, 2160, 0, 20})
    ->Args({3840, 2160, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The model half alone (notice, fetch, checks, install) with no view attached:
// what the session code itself costs and allocates per frame.
void BM_ModelOnly(benchmark::State& state) {
  app();
  StandInCore core(1920 * 1080 * 4);
  setSessionCore(&core);
  sessionServices() = SessionServices{};
  {
    FFI ffi;
    ffi.start("bench");
    ffi.ffiModel().display().width = 1920;
    ffi.ffiModel().display().height = 1080;
    for (int i = 0; i < 5; ++i) ffi.onStreamRgba(0);
    const std::uint64_t alloc0 = tAllocations;
    std::uint64_t frames = 0;
    for (auto _ : state) {
      ffi.onStreamRgba(0);
      ++frames;
    }
    state.counters["allocs_per_frame"] = static_cast<double>(tAllocations - alloc0) / frames;
  }
  setSessionCore(nullptr);
}
BENCHMARK(BM_ModelOnly)->Unit(benchmark::kMicrosecond);

// The simulated core through the bindings, asked for 120 frames a second.
void BM_SimFrameRate(benchmark::State& state) {
  app();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  QTemporaryDir config;
  qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
  void* lib = ::dlopen(MIRVAN_BENCH_CORE_LIB, RTLD_NOW | RTLD_LOCAL);
  auto scenario = reinterpret_cast<void (*)(const char*, const char*)>(
      ::dlsym(lib, "mirvan_sim_session_scenario"));
  auto reset = reinterpret_cast<void (*)()>(::dlsym(lib, "mirvan_sim_reset"));
  reset();
  const std::string sc =
      "{\"remembered\":true,\"fps\":120,\"cursor\":false,\"displays\":[{\"x\":0,"
      "\"y\":0,\"width\":" +
      std::to_string(w) + ",\"height\":" + std::to_string(h) + "}]}";
  scenario("424242", sc.c_str());
  setSessionCore(nullptr);
  sessionServices() = SessionServices{};
  WindowEngine engine(QString::fromUtf8(MIRVAN_BENCH_CORE_LIB));
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  {
    FFI ffi;
    RemoteImageView view(&ffi);
    view.resize(w, h);
    view.show();
    ffi.canvasModel().setWindowState(QSizeF(w + 2, h + 102), false);
    QObject::connect(&ffi.imageModel(), &ImageModel::changed, view.viewport(),
                     [&] { view.viewport()->repaint(); });
    ffi.start("424242");
    // Keep asking for 120 fps: the page's first-frame rule lowers it to 30.
    QObject::connect(&ffi.imageModel(), &ImageModel::firstFrame, [&] {
      QMetaObject::invokeMethod(
          &ffi, [] { FRB::sessionSetCustomFps("424242", 120); }, Qt::QueuedConnection);
    });
    QDeadlineTimer warm(1000);
    while (!warm.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto _ : state) {
      const auto shown0 = ffi.imageModel().stats().shown;
      const auto alloc0 = tAllocations;
      const auto allThreads0 = gAllocations.load();
      const auto pool0 = core::BytePool::shared().stats();
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const double secs = t.nsecsElapsed() / 1e9;
      const double shown = static_cast<double>(ffi.imageModel().stats().shown - shown0);
      state.SetIterationTime(secs);
      state.counters["shown_fps"] = shown / secs;
      state.counters["ui_allocs_per_frame"] = shown > 0 ? (tAllocations - alloc0) / shown : 0;
      // Every thread, the core's worker included (the simulated core's own
      // bookkeeping counts here too).
      state.counters["all_allocs_per_frame"] =
          shown > 0 ? (gAllocations.load() - allThreads0) / shown : 0;
      // Frame-sized buffers the bindings made; 0 once the pool is warm.
      const auto pool = core::BytePool::shared().stats();
      state.counters["frame_buffer_allocs"] =
          static_cast<double>(pool.allocations - pool0.allocations);
      state.counters["frame_buffer_reuses_per_frame"] =
          shown > 0 ? (pool.reuses - pool0.reuses) / shown : 0;
      state.counters["dropped_length"] =
          static_cast<double>(ffi.imageModel().stats().droppedLength);
    }
    ffi.close();
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_SimFrameRate)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvan

BENCHMARK_MAIN();
