// Microseconds of UI-thread time per mouse move and per key event, from the Qt
// event to the returned core call (simulated core, through the bindings), with
// the events paced at 1000 per second. Only the handling is timed; the wait for
// the next millisecond slot is not.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <thread>

#include "desktop/pages/remote_page.h"
#include "desktop/widgets/raw_input_widgets.h"
#include "desktop/widgets/remote_image_view.h"
#include "generated/call_context.h"
#include "generated/core_bridge.h"
#include "generated/frb.h"
#include "models/ffi.h"

using namespace mirvan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSlot = std::chrono::microseconds(1000);  // 1000 events per second

struct World {
  QTemporaryDir config;
  core::CoreBridge bridge;
  std::unique_ptr<core::CallContext::Scope> scope;
  std::unique_ptr<RemotePage> page;

  World() {
    qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
    bridge.init(core::ExternalLibrary::open(QStringLiteral(MIRVAN_BENCH_CORE_LIB)));
    scope = std::make_unique<core::CallContext::Scope>(&bridge);
    RemotePageEnv env;
    env.isFullscreen = [] { return false; };
    page = std::make_unique<RemotePage>(QStringLiteral("123456789"), env);
    page->resize(1280, 800);
    page->show();
    page->ffi()->canvasModel().update(0, 0, 1);
    QApplication::processEvents();
  }
};

World& world() {
  static World w;
  return w;
}

// Runs `handle(i)` once per 1 ms slot and reports the handling time only.
template <typename Fn>
void paced(benchmark::State& state, Fn&& handle) {
  auto next = Clock::now();
  int i = 0;
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    handle(i++);
    const auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    next += kSlot;
    if (next < Clock::now()) next = Clock::now();  // fell behind: do not burst
  }
  state.counters["events_per_s"] = 1000;
}

void BM_MouseMove(benchmark::State& state) {
  World& w = world();
  QWidget* image = w.page->imageView()->imageArea();
  paced(state, [&](int i) {
    const QPointF local(100 + (i % 400), 100 + (i % 300));
    const QPointF window = image->mapTo(w.page.get(), local.toPoint());
    QMouseEvent move(QEvent::MouseMove, local, window, image->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &move);
  });
}

void BM_KeyEvent(benchmark::State& state, const char* mode) {
  World& w = world();
  FRB::sessionSetKeyboardMode(QStringLiteral("123456789"), QString::fromLatin1(mode));
  paced(state, [&](int i) {
    // X11 data of the A key: key code 38, key symbol 0x61.
    QKeyEvent key(i % 2 ? QEvent::KeyRelease : QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38,
                  0x61, 0, QStringLiteral("a"));
    QCoreApplication::sendEvent(w.page->focusScope(), &key);
  });
}

}  // namespace

BENCHMARK(BM_MouseMove)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK_CAPTURE(BM_KeyEvent, legacy, "legacy")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK_CAPTURE(BM_KeyEvent, map, "map")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("machine: %s, %s, %d threads\n", qPrintable(QSysInfo::prettyProductName()),
              qPrintable(QSysInfo::currentCpuArchitecture()), QThread::idealThreadCount());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  world().page.reset();
  return 0;
}
