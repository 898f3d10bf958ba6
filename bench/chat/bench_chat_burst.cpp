// A caller writes 1500 short lines, one a millisecond, into the connection-manager
// window (the simulated core's controller, the real models and page, shown
// offscreen). Goals: the burst costs the UI thread at most 1 s of CPU in all and
// the process at most 50 MB more at its peak; Dismiss, pressed halfway through,
// answers (the refusal reaches the core) within 100 ms. Run once for a caller
// nobody accepted yet (with Dismiss) and once for an accepted controller.
#include <dlfcn.h>
#include <time.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/event_pump.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/cm/cm_window.h"
#include "desktop/cm/server_page.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/window_engine.h"
#include "shell/cm_page_registration.h"

using namespace mirvan;

namespace {

constexpr int kLines = 1500;
constexpr double kCpuLimitMs = 1000;
constexpr double kMemoryLimitMb = 50;
constexpr double kAnswerLimitMs = 100;

using Clock = std::chrono::steady_clock;

double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The process's resident memory now and at its peak, in MB.
double statusMb(const char* key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

struct Sim {
  void (*reset)() = nullptr;
  void (*drain)() = nullptr;
  bool (*play)(const char*) = nullptr;
  int64_t (*callCount)(const char*) = nullptr;
  int32_t (*emitGlobal)(const char*, const char*) = nullptr;
  explicit Sim(const char* library) {
    void* h = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(::dlerror());
    reset = reinterpret_cast<void (*)()>(::dlsym(h, "mirvan_sim_reset"));
    drain = reinterpret_cast<void (*)()>(::dlsym(h, "mirvan_sim_drain"));
    play = reinterpret_cast<bool (*)(const char*)>(::dlsym(h, "mirvan_sim_controllers_play"));
    callCount = reinterpret_cast<int64_t (*)(const char*)>(::dlsym(h, "mirvan_sim_call_count"));
    emitGlobal = reinterpret_cast<int32_t (*)(const char*, const char*)>(
        ::dlsym(h, "mirvan_sim_emit_global_event"));
    if (!reset || !drain || !play || !callCount || !emitGlobal)
      throw std::runtime_error("not the simulated core");
  }
};

// The window around the page: brought to the front as the App's is.
struct BenchWindow : CmWindow {
  QWidget* widget = nullptr;
  QRect place{100, 80, 420, 640};
  void minimize() override {}
  void close() override {}
  void toFront() override {
    if (!widget) return;
    widget->raise();
    widget->activateWindow();
  }
  std::optional<QRect> frame() const override { return place; }
  void setFrame(const QRect& frame) override {
    place = frame;
    if (widget) widget->setGeometry(frame);
  }
  QRect screenArea() const override { return {0, 0, 1600, 1000}; }
  void startDragging() override {}
};

using bench::pump;

struct Figures {
  double cpuMs = 0;
  double peakMb = 0;
  double answerMs = -1;
};

Figures burst(Sim& sim, const char* library, bool accepted) {
  sim.reset();
  WindowEngine engine{QString::fromLatin1(library)};
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  engine.platformFFI().init("main");
  auto global = std::make_shared<FFI>();
  engine.adopt(global.get());
  engine.setGlobalSession(global);
  auto window = std::make_unique<BenchWindow>();
  BenchWindow* w = window.get();
  auto host = std::make_unique<QWidget>();
  w->widget = host.get();
  auto* layout = new QVBoxLayout(host.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new DesktopServerPage(&engine, std::move(window));
  layout->addWidget(page);
  host->resize(420, 640);
  host->show();

  std::string arrive =
      R"({"steps":[{"step":"arrive","id":1,"name":"Chatty Caller","peer_id":"612345789"})";
  if (accepted) arrive += R"(,{"step":"login","id":1})";
  arrive += "]}";
  sim.play(arrive.c_str());
  sim.drain();
  ChatModel* chat = page->chat();
  kit::OverlayDialogManager* dialogs = page->dialogs();
  pump([&] { return page->model()->clientById(1) != nullptr; });
  if (accepted) dialogs->dismissAll();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  auto arrived = [&] {
    const MessageBody* body = chat->conversation(1);
    return body ? static_cast<int>(body->inserted) : 0;
  };
  const double rssBefore = statusMb("VmRSS:");
  const double cpuBefore = threadCpuMs();
  std::atomic<bool> go{true};
  std::thread writer([&sim, &go] {
    auto next = Clock::now();
    for (int i = 1; i <= kLines && go; ++i) {
      const std::string event = R"({"name":"chat_server_mode","id":"1","text":"line )" +
                                std::to_string(i) + R"( of a caller who will not stop"})";
      sim.emitGlobal("main", event.c_str());
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });

  Figures f;
  const int64_t refusalsBefore = sim.callCount("cm_login_res");
  bool pressed = false;
  Clock::time_point pressedAt;
  pump([&] {
    if (!accepted && !pressed && arrived() >= kLines / 2) {
      QWidget* dismiss = nullptr;
      if (QWidget* prompt = dialogs->dialogWidget(getLoginDialogTag(1)))
        dismiss = prompt->findChild<QWidget*>("dialogButton:Dismiss");
      if (dismiss) {
        // As the window system hands a click to the App: queued behind what waits.
        const QPointF at = QRectF(dismiss->rect()).center();
        pressedAt = Clock::now();
        QCoreApplication::postEvent(
            dismiss, new QMouseEvent(QEvent::MouseButtonPress, at, dismiss->mapToGlobal(at),
                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            dismiss, new QMouseEvent(QEvent::MouseButtonRelease, at, dismiss->mapToGlobal(at),
                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        pressed = true;
      }
    }
    if (pressed && f.answerMs < 0 && sim.callCount("cm_login_res") > refusalsBefore)
      f.answerMs = std::chrono::duration<double, std::milli>(Clock::now() - pressedAt).count();
    return arrived() >= kLines;
  });
  // The last frame's update.
  pump([] { return false; }, 100);
  go = false;
  writer.join();
  f.cpuMs = threadCpuMs() - cpuBefore;
  f.peakMb = statusMb("VmHWM:") - rssBefore;
  host.reset();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  return f;
}

void line(const char* what, double measured, double limit, const char* unit) {
  std::printf("%-62s %9.1f %-2s %9.1f %-2s %7.3f  %s\n", what, measured, unit, limit, unit,
              measured / limit, measured <= limit ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
  QTemporaryDir state;
  qputenv("XDG_STATE_HOME", state.path().toUtf8());
  QApplication app(argc, argv);
  registerConnectionManagerPage();
  Sim sim(MIRVAN_BENCH_CORE_LIB);
  std::printf("machine: %s, %s, %d threads\n", qPrintable(QSysInfo::prettyProductName()),
              qPrintable(QSysInfo::currentCpuArchitecture()), QThread::idealThreadCount());
  std::printf("\n%d chat lines, 1 ms apart, into the connection-manager window\n", kLines);
  std::printf("%-62s %12s %12s %7s\n", "measurement", "measured", "limit", "ratio");
  const Figures waiting = burst(sim, MIRVAN_BENCH_CORE_LIB, false);
  line("caller nobody accepted: UI-thread CPU for the burst", waiting.cpuMs, kCpuLimitMs, "ms");
  line("caller nobody accepted: peak memory above the start", waiting.peakMb, kMemoryLimitMb,
       "MB");
  line("caller nobody accepted: Dismiss halfway, until the core hears", waiting.answerMs,
       kAnswerLimitMs, "ms");
  const Figures accepted = burst(sim, MIRVAN_BENCH_CORE_LIB, true);
  line("accepted controller: UI-thread CPU for the burst", accepted.cpuMs, kCpuLimitMs, "ms");
  line("accepted controller: peak memory above the start", accepted.peakMb, kMemoryLimitMb,
       "MB");
  return 0;
}
