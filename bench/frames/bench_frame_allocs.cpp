// Heap allocations on the UI thread for each frame of the App's remote-control
// page showing the demo peer (the same page the App shows, through the real
// bindings and the simulated core, headless), over 1,000 frames after a
// warm-up.
//
// An allocator interposed in this program counts every malloc-family call of
// the UI thread. Each event the UI thread handles is put in one of these:
//   frame path   - it delivered a frame notice to the session or a fetched
//                  frame to the image model (port runtime, bindings, session,
//                  image model); limit 0
//   Qt repaint   - Qt's repaint request (QWidget::update, which the frame
//                  path calls when it cannot present) and the repaint itself;
//                  Qt's own
//   Qt present   - the backing store's begin, end and flush of a frame
//                  presented straight into it (the platform's own work)
//   looks        - the widgets over the image rendered again into the images
//                  the view composites (after they changed)
//   core         - inside a call into the core library (the simulated core
//                  paints its frame on the caller's thread)
//   other        - everything else: cursor and quality events, timers
// and the figures are printed per frame, the frame path's against its limit.
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QBackingStore>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "desktop/pages/remote_page.h"
#include "desktop/widgets/frame_presenter.h"
#include "desktop/widgets/remote_image_view.h"
#include "generated/core_bridge.h"
#include "generated/frb.h"
#include "generated/port_runtime.h"
#include "models/ffi.h"
#include "models/quality_monitor_model.h"
#include "models/session_core.h"
#include "models/session_services.h"
#include "models/window_engine.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MV_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MV_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef MV_COUNT_ALLOCATIONS
#define MV_COUNT_ALLOCATIONS 1
#endif

#if !MV_COUNT_ALLOCATIONS
int main() {
  std::printf("frame_allocs: not counted in a sanitizer build\n");
  return 0;
}
#else
namespace {
// Per thread; only the UI thread turns counting on.
thread_local bool tCounting = false;
thread_local int tInCore = 0;
thread_local int tInRepaint = 0;
thread_local int tInPresent = 0;
thread_local int tInLook = 0;
thread_local std::uint64_t tApp = 0;
thread_local std::uint64_t tCore = 0;
thread_local std::uint64_t tRepaint = 0;
thread_local std::uint64_t tPresent = 0;
thread_local std::uint64_t tLook = 0;
// MIRVAN_BENCH_TRACE=N prints the call stacks of up to N allocations made
// in frame-path events (to find what the frame path still allocates).
thread_local bool tInDelivery = false;
void* gHeldFrames[8][32];
int gHeldDepth[8];
int gHeld = 0;
thread_local bool tTracing = false;
int gTracesLeft = 0;

inline void noteAllocation() {
  if (!tCounting) return;
  if (tInDelivery && tInCore == 0 && tInRepaint == 0 && tInPresent == 0 && tInLook == 0 &&
      gTracesLeft > 0 && !tTracing && gHeld < 8) {
    tTracing = true;
    gHeldDepth[gHeld] = ::backtrace(gHeldFrames[gHeld], 32);
    ++gHeld;
    tTracing = false;
  }
  if (tInCore > 0) {
    ++tCore;
  } else if (tInLook > 0) {
    ++tLook;
  } else if (tInPresent > 0) {
    ++tPresent;
  } else if (tInRepaint > 0) {
    ++tRepaint;
  } else {
    ++tApp;
  }
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  noteAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  noteAllocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  noteAllocation();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t n) {
  noteAllocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  noteAllocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  noteAllocation();
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

// Qt's repaint request, told apart from the frame path that calls it: this
// program's QWidget::update() wraps the library's.
void QWidget::update() {
  static auto real =
      reinterpret_cast<void (*)(QWidget*)>(::dlsym(RTLD_NEXT, "_ZN7QWidget6updateEv"));
  ++tInRepaint;
  real(this);
  --tInRepaint;
}

// The platform's preparing and flushing of a presented frame, and the widgets
// over the image rendered into their kept images, told apart the same way.
void QBackingStore::beginPaint(const QRegion& region) {
  static auto real = reinterpret_cast<void (*)(QBackingStore*, const QRegion&)>(
      ::dlsym(RTLD_NEXT, "_ZN13QBackingStore10beginPaintERK7QRegion"));
  ++tInPresent;
  real(this, region);
  --tInPresent;
}
void QBackingStore::endPaint() {
  static auto real = reinterpret_cast<void (*)(QBackingStore*)>(
      ::dlsym(RTLD_NEXT, "_ZN13QBackingStore8endPaintEv"));
  ++tInPresent;
  real(this);
  --tInPresent;
}
void QBackingStore::flush(const QRegion& region, QWindow* window, const QPoint& offset) {
  static auto real =
      reinterpret_cast<void (*)(QBackingStore*, const QRegion&, QWindow*, const QPoint&)>(
          ::dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
  ++tInPresent;
  real(this, region, window, offset);
  --tInPresent;
}
void QWidget::render(QPaintDevice* target, const QPoint& offset, const QRegion& region,
                     RenderFlags flags) {
  static auto real = reinterpret_cast<void (*)(QWidget*, QPaintDevice*, const QPoint&,
                                               const QRegion&, RenderFlags)>(
      ::dlsym(RTLD_NEXT,
              "_ZN7QWidget6renderEP12QPaintDeviceRK6QPointRK7QRegion6QFlagsINS_10RenderFlagEE"));
  ++tInLook;
  real(this, target, offset, region, flags);
  --tInLook;
}

namespace mirvan {
namespace {

// Every core function the page calls goes through a wrapper that marks the
// time spent in the core's own code.
template <class D, class Ex = typename D::Export>
struct InCore;
template <class D, class R, class... A>
struct InCore<D, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static R call(A... args) {
    ++tInCore;
    struct Leave {
      ~Leave() { --tInCore; }
    } leave;
    return real(args...);
  }
};

core::ExternalLibrary markedLibrary(const core::ExternalLibrary& library) {
  return core::ExternalLibrary(library.description(), [library](const char* name) -> void* {
    void* p = library.lookup(name);
    if (p == nullptr) return nullptr;
#define MV_CORE_FN(name_, camel, shape, R, ARGS)          \
  if (std::strcmp(name, core::fn::name_::kExport) == 0) { \
    using W = InCore<core::fn::name_>;                    \
    W::real = reinterpret_cast<decltype(W::real)>(p);     \
    return reinterpret_cast<void*>(&W::call);             \
  }
#include "mirvan/core_api.def"
#undef MV_CORE_FN
    return p;
  });
}

// The bindings, with a mark when a frame notice reaches the session.
bool gNoticeDelivered = false;

class MarkingCore final : public SessionCore {
 public:
  explicit MarkingCore(SessionCore& bindings) : b_(bindings) {}
  QString sessionAddSync(const QString& k, SessionConnType t) override {
    return b_.sessionAddSync(k, t);
  }
  std::unique_ptr<SessionStreamHandle> sessionStart(const QString& k,
                                                    SessionStreamSink sink) override {
    auto onRgba = std::move(sink.onRgba);
    sink.onRgba = [onRgba](std::int64_t notice) {
      gNoticeDelivered = true;
      onRgba(notice);
    };
    return b_.sessionStart(k, std::move(sink));
  }
  void sessionClose(const QString& k) override { b_.sessionClose(k); }
  std::optional<QString> sessionGetOption(const QString& k, const QString& n) override {
    return b_.sessionGetOption(k, n);
  }
  void sessionPeerOption(const QString& k, const QString& n, const QString& v) override {
    b_.sessionPeerOption(k, n, v);
  }
  std::optional<bool> sessionGetToggleOption(const QString& k, const QString& n) override {
    return b_.sessionGetToggleOption(k, n);
  }
  bool sessionGetToggleOptionSync(const QString& k, const QString& n) override {
    return b_.sessionGetToggleOptionSync(k, n);
  }
  void sessionSetCustomFps(const QString& k, int fps) override { b_.sessionSetCustomFps(k, fps); }
  void sessionRecordScreen(const QString& k, bool s, std::uint64_t w, std::uint64_t h) override {
    b_.sessionRecordScreen(k, s, w, h);
  }
  void sessionRefresh(const QString& k) override { b_.sessionRefresh(k); }
  void sessionReconnect(const QString& k) override { b_.sessionReconnect(k); }
  std::optional<bool> sessionGetRemember(const QString& k) override {
    return b_.sessionGetRemember(k);
  }
  void sessionLogin(const QString& k, const QString& p, bool r) override {
    b_.sessionLogin(k, p, r);
  }
  void sessionSendTfaCode(const QString& k, const QString& c) override {
    b_.sessionSendTfaCode(k, c);
  }
  void sessionOnSessionSelect(const QString& k, int id) override {
    b_.sessionOnSessionSelect(k, id);
  }
  void sessionRemoteUpdate(const QString& k, const QString& a) override {
    b_.sessionRemoteUpdate(k, a);
  }
  void startAudioService() override { b_.startAudioService(); }
  void mainGetFrame(FrameBytes reuse, FrameReceiver& r, std::uint64_t ticket) override {
    b_.mainGetFrame(std::move(reuse), r, ticket);
  }
  QString mainGetOption(const QString& k) override { return b_.mainGetOption(k); }
  QString mainDefaultVideoSaveDirectory() override { return b_.mainDefaultVideoSaveDirectory(); }
  void mainSetLocalOption(const QString& k, const QString& v) override {
    b_.mainSetLocalOption(k, v);
  }
  void mainLoadRecentPeers() override { b_.mainLoadRecentPeers(); }

 private:
  SessionCore& b_;
};

// Paint events per widget class while counting, in a table that never
// allocates (a map would count its own nodes).
struct PaintCount {
  const QMetaObject* type = nullptr;
  std::uint64_t paints = 0;
  std::uint64_t allocations = 0;  // in its paint events, its children's included
};
PaintCount gPaints[64];

PaintCount* notePaint(const QObject* widget) {
  const QMetaObject* type = widget->metaObject();
  for (PaintCount& p : gPaints) {
    if (p.type == nullptr) p.type = type;
    if (p.type == type) {
      ++p.paints;
      return &p;
    }
  }
  return nullptr;
}
std::uint64_t allocationsSoFar() { return tApp + tRepaint + tCore + tPresent + tLook; }

struct Buckets {
  std::uint64_t framePath = 0;
  std::uint64_t repaint = 0;
  std::uint64_t present = 0;
  std::uint64_t looks = 0;
  std::uint64_t core = 0;
  std::uint64_t other = 0;
  std::uint64_t noticeEvents = 0;
  std::uint64_t replyEvents = 0;
};

// Sorts each outermost event of the UI thread into its bucket.
class CountingApp final : public QApplication {
 public:
  using QApplication::QApplication;
  FFI* session = nullptr;
  Buckets buckets;

  bool notify(QObject* receiver, QEvent* event) override {
    PaintCount* paint = tCounting && session != nullptr && event->type() == QEvent::Paint
                            ? notePaint(receiver)
                            : nullptr;
    const std::uint64_t before = allocationsSoFar();
    if (depth_ > 0 || !tCounting || session == nullptr) {
      ++depth_;
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      if (paint) paint->allocations += allocationsSoFar() - before;
      return handled;
    }
    const std::uint64_t app0 = tApp;
    const std::uint64_t repaint0 = tRepaint;
    const std::uint64_t present0 = tPresent;
    const std::uint64_t look0 = tLook;
    const std::uint64_t core0 = tCore;
    const std::uint64_t fetched0 = session->imageModel().stats().fetched;
    gNoticeDelivered = false;
    const bool repaint = event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint;
    tInDelivery = event->type() >= QEvent::User && receiver->parent() != nullptr &&
                  receiver->metaObject() == &QObject::staticMetaObject;
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    tInDelivery = false;
    if (paint) paint->allocations += allocationsSoFar() - before;
    const std::uint64_t app = tApp - app0;
    const bool reply = session->imageModel().stats().fetched != fetched0;
    if ((gNoticeDelivered || reply) && gHeld > 0) {
      for (int i = 0; i < gHeld && gTracesLeft > 0; ++i, --gTracesLeft) {
        ::backtrace_symbols_fd(gHeldFrames[i], gHeldDepth[i], 2);
        static const char line[] = "----\n";
        (void)!::write(2, line, sizeof line - 1);
      }
    }
    gHeld = 0;
    if (gNoticeDelivered || reply) {
      buckets.framePath += app;
      buckets.noticeEvents += gNoticeDelivered ? 1 : 0;
      buckets.replyEvents += reply ? 1 : 0;
    } else if (repaint) {
      buckets.repaint += app;
    } else {
      buckets.other += app;
    }
    // Qt's repaint request made inside any event, and the core's own work.
    buckets.repaint += tRepaint - repaint0;
    buckets.present += tPresent - present0;
    buckets.looks += tLook - look0;
    buckets.core += tCore - core0;
    // What the event loop allocates between events goes to "other" below.
    tApp = app0;
    tRepaint = repaint0;
    tPresent = present0;
    tLook = look0;
    tCore = core0;
    return handled;
  }

 private:
  int depth_ = 0;
};

void runUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace
}  // namespace mirvan

int main(int argc, char** argv) {
  using namespace mirvan;
  constexpr int kWarmFrames = 120;
  constexpr int kWarmFramesAfterFigures = 30;
  constexpr int kFrames = 1000;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
  int qtArgc = 1;
  CountingApp app(qtArgc, argv);
  (void)argc;
  SessionCore& bindings = sessionCore();
  MarkingCore marking(bindings);
  setSessionCore(&marking);
  WindowEngine engine(QStringLiteral(MIRVAN_BENCH_CORE_LIB));
  engine.initBridge(markedLibrary(engine.openLibrary()));
  WindowEngine::Scope scope(&engine);
  const QString peer = QStringLiteral("123456789");
  auto page = std::make_unique<RemotePage>(peer);
  page->resize(1280, 800);
  page->show();
  FFI* ffi = page->ffi();
  // The page lowers the rate to 30 at the first frame; ask for more so that
  // 1,000 frames take seconds, not half a minute.
  QObject::connect(&ffi->imageModel(), &ImageModel::firstFrame,
                   [&] { QTimer::singleShot(0, [&] { FRB::sessionSetCustomFps(peer, 120); }); });
  // The demo peer's first quality figures come about a second in, near the
  // end of the warm-up frames, and the next frame draws the badge they show
  // over the image into a new kept image: the page coming up, not the steady
  // state, so the warm-up lasts some frames past them.
  const QualityMonitorModel& quality = ffi->qualityMonitorModel();
  std::uint64_t warmUntil = kWarmFrames;
  bool figures = false;
  runUntil(
      [&] {
        const std::uint64_t shown = ffi->imageModel().stats().shown;
        if (!figures && (quality.data().fps || quality.data().delay)) {
          figures = true;
          warmUntil = std::max<std::uint64_t>(warmUntil, shown + kWarmFramesAfterFigures);
        }
        return figures && shown >= warmUntil;
      },
      30000);
  if (ffi->imageModel().stats().shown < kWarmFrames) {
    std::fprintf(stderr, "frame_allocs: the demo peer showed no frames\n");
    return 1;
  }
  if (!figures) {
    std::fprintf(stderr, "frame_allocs: the demo peer sent no quality figures\n");
    return 1;
  }
  gTracesLeft = qEnvironmentVariableIntValue("MIRVAN_BENCH_TRACE");
  const auto shown0 = ffi->imageModel().stats().shown;
  const auto steady0 = core::PortRuntime::steadyStats();
  app.session = ffi;
  QElapsedTimer clock;
  clock.start();
  tApp = tRepaint = tCore = tPresent = tLook = 0;
  FramePresenter& presenter = page->imageView()->presenter();
  const auto presented0 = presenter.presented();
  const auto looks0 = presenter.looksRendered();
  tCounting = true;
  while (ffi->imageModel().stats().shown - shown0 < static_cast<std::uint64_t>(kFrames) &&
         clock.elapsed() < 120000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  tCounting = false;
  Buckets b = app.buckets;
  b.other += tApp;  // between events: the event loop itself
  b.repaint += tRepaint;
  b.present += tPresent;
  b.looks += tLook;
  b.core += tCore;
  const double frames = static_cast<double>(ffi->imageModel().stats().shown - shown0);
  const auto steady = core::PortRuntime::steadyStats();
  std::printf(
      "frame_allocs: App remote-control page, demo peer %s, %.0f frames in %.1f s "
      "(%.0f shown/s)\n",
      qPrintable(peer), frames, clock.elapsed() / 1000.0, frames * 1000.0 / clock.elapsed());
  std::printf(
      "  frame path (notice, fetch, install): %llu allocations, %.3f per frame, limit 0: %s\n",
      static_cast<unsigned long long>(b.framePath), b.framePath / frames,
      b.framePath == 0 ? "met" : "MISSED");
  std::printf(
      "  notice deliveries %llu, frame deliveries %llu, notices absorbed %llu, "
      "messages past the slots %llu\n",
      static_cast<unsigned long long>(b.noticeEvents),
      static_cast<unsigned long long>(b.replyEvents),
      static_cast<unsigned long long>(steady.absorbed - steady0.absorbed),
      static_cast<unsigned long long>(steady.overflowed - steady0.overflowed));
  std::printf(
      "  frames presented straight to the backing store: %llu; widgets over the image composited "
      "at the last: %d\n",
      static_cast<unsigned long long>(presenter.presented() - presented0), presenter.overlays());
  std::printf(
      "  Qt's backing store preparing and flushing the presented frames: %.2f per frame (the "
      "platform's own)\n",
      b.present / frames);
  std::printf(
      "  widgets over the image rendered again into their kept images: %llu times, %.2f "
      "allocations per frame\n",
      static_cast<unsigned long long>(presenter.looksRendered() - looks0), b.looks / frames);
  std::printf("  Qt repaint request and paint: %.2f per frame (Qt's own)\n", b.repaint / frames);
  std::printf("  inside the simulated core's calls: %.2f per frame (not the App's)\n",
              b.core / frames);
  std::printf("  other events (cursor, quality, timers, the event loop): %.2f per frame\n",
              b.other / frames);
  std::printf(
      "  widgets painted (paints per frame; allocations per frame in their paint events), "
      "Qt's repaints and the renders of kept images alike:\n");
  for (const PaintCount& p : gPaints) {
    if (p.type != nullptr && p.paints > 0)
      std::printf("    %s %.3f (%.2f)\n", p.type->className(), p.paints / frames,
                  p.allocations / frames);
  }
  app.session = nullptr;
  page.reset();
  setSessionCore(nullptr);
  return 0;
}
#endif
