// A whole session against the simulated core through the real bindings:
// password prompt, connection, displays, cursor, quality reports and frames
// that are fresh, in order and sized for their display.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "generated/frb.h"
#include "models/ffi.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

struct SimControls {
  void (*reset)() = nullptr;
  void (*drain)() = nullptr;
  void (*manualClock)(bool) = nullptr;
  void (*advance)(int64_t) = nullptr;
  void (*scenario)(const char*, const char*) = nullptr;
  uint64_t (*frameCounter)(const char*) = nullptr;
};

SimControls& sim() {
  static SimControls c = [] {
    SimControls s;
    void* h = ::dlopen(qgetenv("MIRVAN_CORE_LIB").constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(::dlerror());
    auto bind = [h](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
      if (!slot) throw std::runtime_error(name);
    };
    bind(s.reset, "mirvan_sim_reset");
    bind(s.drain, "mirvan_sim_drain");
    bind(s.manualClock, "mirvan_sim_session_manual_clock");
    bind(s.advance, "mirvan_sim_session_advance");
    bind(s.scenario, "mirvan_sim_session_scenario");
    bind(s.frameCounter, "mirvan_sim_session_frame_counter");
    return s;
  }();
  return c;
}

uint64_t counterOf(const QImage& image) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | image.constBits()[i];
  return v;
}

class SimSessionTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
    qunsetenv("MIRVAN_SIM_SCENARIO");
    qunsetenv("MIRVAN_SIM_SESSIONS");
    sim().reset();
    setSessionCore(nullptr);  // the real bindings
    engine = std::make_unique<WindowEngine>(QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB")));
    engine->initBridge();
    scope = std::make_unique<WindowEngine::Scope>(engine.get());
    sim().manualClock(true);
    sessionServices().handleMsgBox = [this](FFI&, const SessionEvent& ev, const QString&) {
      prompts << QString::fromStdString(ev.value("type", ""));
    };
  }
  void TearDown() override {
    ffi.reset();
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    scope.reset();
    engine.reset();
  }
  // Advances the peer's clock and lets every item it posted arrive.
  void run(int ms) {
    sim().advance(ms);
    sim().drain();
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
  }
  std::unique_ptr<FFI> startSession(const char* peer) {
    auto f = std::make_unique<FFI>();
    f->canvasModel().setWindowState(QSizeF(1282, 822), false);
    f->start(peer);
    return f;
  }

  QTemporaryDir config;
  std::unique_ptr<WindowEngine> engine;
  std::unique_ptr<WindowEngine::Scope> scope;
  std::unique_ptr<FFI> ffi;
  QStringList prompts;
};

TEST_F(SimSessionTest, DemoPeerConnectsWithoutPromptAndStreamsFreshFrames) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  EXPECT_TRUE(prompts.isEmpty());
  EXPECT_EQ(ffi->ffiModel().pi().displays.size(), 2u);
  EXPECT_EQ(ffi->ffiModel().display().width, 1920);
  EXPECT_TRUE(ffi->ffiModel().keyboard());
  EXPECT_EQ(ffi->ffiModel().secure(), std::nullopt);  // no shared value registered
  ASSERT_TRUE(pumpUntil([&] { return ffi->cursorModel().cache().has_value(); }));

  uint64_t last = 0;
  for (int i = 0; i < 10; ++i) {
    run(34);
    ASSERT_TRUE(pumpUntil([&] { return !ffi->frameFetchInFlight(); }));
    if (!ffi->imageModel().hasImage()) continue;
    const QImage& img = ffi->imageModel().image();
    EXPECT_EQ(img.size(), QSize(1920, 1080));
    const uint64_t counter = counterOf(img);
    EXPECT_GE(counter, last) << "an older frame replaced a newer one";
    last = counter;
  }
  EXPECT_GT(last, 0u);
  EXPECT_EQ(ffi->imageModel().stats().droppedLength, 0u);
  // The loading wait ended with the first frame.
  EXPECT_FALSE(mvWaitForImage("123456789"));
}

TEST_F(SimSessionTest, SwitchDisplayChangesFrameSize) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  run(40);
  ASSERT_TRUE(pumpUntil([&] { return ffi->imageModel().hasImage(); }));
  FRB::sessionSwitchDisplay("123456789", 1);
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().pi().currentDisplay == 1; }));
  EXPECT_EQ(ffi->ffiModel().display().width, 1280);
  for (int i = 0; i < 20 && ffi->imageModel().image().width() != 1280; ++i) {
    run(34);
    pumpUntil([&] { return !ffi->frameFetchInFlight(); });
  }
  EXPECT_EQ(ffi->imageModel().image().size(), QSize(1280, 720));
  EXPECT_EQ(ffi->cursorModel().displayOriginX(), 1920);
}

TEST_F(SimSessionTest, QualityFiguresArriveEverySecond) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  run(1000);
  ASSERT_TRUE(pumpUntil([&] { return ffi->qualityMonitorModel().data().fps.has_value(); }));
  EXPECT_EQ(ffi->qualityMonitorModel().data().codecFormat, "VP9");
}

TEST_F(SimSessionTest, PasswordPromptThenLogin) {
  ffi = startSession("555000111");
  ASSERT_TRUE(pumpUntil([&] { return prompts.contains("input-password"); }));
  EXPECT_FALSE(ffi->ffiModel().peerInfoReceived());
  FRB::sessionLogin("555000111", "wrong", false);
  ASSERT_TRUE(pumpUntil([&] { return prompts.contains("re-input-password"); }));
  FRB::sessionLogin("555000111", "mirvan", false);
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
}

TEST_F(SimSessionTest, ScenarioCanMakeThePeerOffline) {
  sim().scenario("777000111", R"({"outcome":"offline"})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return prompts.contains("error"); }));
  run(200);
  EXPECT_FALSE(ffi->ffiModel().peerInfoReceived());
}

TEST_F(SimSessionTest, NothingHappensAfterClose) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  ffi->close();
  run(100);
  EXPECT_FALSE(ffi->imageModel().hasImage());
  EXPECT_FALSE(ffi->ffiModel().peerInfoReceived());
}

}  // namespace
}  // namespace mirvan::testing
