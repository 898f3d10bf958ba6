// A whole session against the simulated core through the real bindings:
// password prompt, connection, displays, cursor, quality reports and frames
// that are fresh, in order and sized for their display.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "generated/core_future.h"
#include "generated/frb.h"
#include "generated/port_runtime.h"
#include "models/ffi.h"
#include "models/input_session.h"
#include "models/peer_info.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "session_fakes.h"
#include "sim_controls.h"

namespace mirvan::testing {
namespace {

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
    auto& svc = sessionServices();
    svc.showPasswordDialog = [this](FFI&, const QString&, bool waiting) {
      prompts << (waiting ? "input-password-waiting" : "input-password");
    };
    svc.showWrongPasswordDialog = [this](FFI&, const QString&) { prompts << "re-input-password"; };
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

// A session of the simulated peer read straight from its stream, without a
// session object: what the peer itself sends.
class RawPeer {
 public:
  explicit RawPeer(const QString& key) : key_(key) {
    FRB::sessionAddSync(key, core::ConnType::defaultConn);
    stream_ = FRB::sessionStart(key);
    stream_.listen(&owner_, [this](const core::EventToUI& item) {
      if (!item.isEvent()) return;
      const SessionEvent ev = SessionEvent::parse(item.eventJson().toStdString());
      const std::string name = ev.value("name", "");
      if (name == "peer_info") ++connects;
      if (name == "select_user_session")
        userSessionLists << QString::fromStdString(ev.value("content", ""));
      if (name != "msgbox") return;
      QString line = QString::fromStdString(ev.value("type", "") + ": " + ev.value("text", ""));
      if (ev.value("isOffline", false)) line += " (offline)";
      if (ev.value("hasRetry", false)) line += " (retry)";
      prompts << line;
    });
  }
  ~RawPeer() { FRB::sessionClose(key_); }

  QStringList prompts;  // "type: text", with (offline) and (retry) marks
  QStringList userSessionLists;
  int connects = 0;

 private:
  QString key_;
  QObject owner_;
  core::CoreStream<core::EventToUI> stream_;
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

// Frame notices that pile up while the UI thread is busy fetch once, and that
// fetch shows the newest frame.
TEST_F(SimSessionTest, NoticesWaitingTogetherFetchOnceForTheNewestFrame) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  run(40);
  ASSERT_TRUE(pumpUntil([&] { return ffi->imageModel().hasImage(); }));
  ASSERT_TRUE(pumpUntil([&] { return !ffi->frameFetchInFlight(); }));
  const auto fetched = ffi->imageModel().stats().fetched;
  const auto absorbed = core::PortRuntime::steadyStats().absorbed;
  sim().advance(300);  // about nine notices, a cursor position every 100 ms between
  sim().drain();
  EXPECT_GT(core::PortRuntime::steadyStats().absorbed, absorbed);
  ASSERT_TRUE(pumpUntil([&] { return ffi->imageModel().stats().fetched > fetched; }));
  ASSERT_TRUE(pumpUntil([&] { return !ffi->frameFetchInFlight(); }));
  for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(counterOf(ffi->imageModel().image()), sim().frameCounter("123456789"));
  // One notice fetched; the others came while that fetch was in flight.
  EXPECT_EQ(ffi->imageModel().stats().fetched, fetched + 1);
}

// A session that goes while a frame notice or a frame's reply still waits to
// be delivered: nothing is fetched or shown, nothing reaches what is gone.
TEST_F(SimSessionTest, SessionGoingWithANoticeOrAReplyWaiting) {
  struct Case {
    const char* name;
    bool replyWaiting;  // else a notice waits
    bool destroy;       // else closed
  };
  const Case cases[] = {{"closed, notice waiting", false, false},
                        {"destroyed, notice waiting", false, true},
                        {"closed, reply waiting", true, false},
                        {"destroyed, reply waiting", true, true}};
  for (const Case& c : cases) {
    ffi = startSession("123456789");
    ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); })) << c.name;
    run(40);
    ASSERT_TRUE(pumpUntil([&] { return ffi->imageModel().hasImage(); })) << c.name;
    ASSERT_TRUE(pumpUntil([&] { return !ffi->frameFetchInFlight(); })) << c.name;
    const auto fetched = ffi->imageModel().stats().fetched;
    if (c.replyWaiting) {
      ffi->onStreamRgba(0);
      EXPECT_TRUE(ffi->frameFetchInFlight()) << c.name;
      sim().drain();  // the reply is queued for delivery
    } else {
      sim().advance(40);
      sim().drain();
    }
    if (c.destroy) {
      ffi.reset();
      FRB::sessionClose("123456789");  // what the page would do after
    } else {
      ffi->close();
    }
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    if (ffi) {
      // A waiting notice fetches nothing; a waiting reply arrives and is dropped.
      EXPECT_EQ(ffi->imageModel().stats().fetched, fetched + (c.replyWaiting ? 1 : 0)) << c.name;
      EXPECT_FALSE(ffi->imageModel().hasImage()) << c.name;
    }
    ffi.reset();
  }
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

// Each row: a scenario, then what the peer answers to a start and to each
// reconnect until it connects (or the rows run out).
TEST_F(SimSessionTest, ScenariosAnswerStartAndReconnects) {
  struct Case {
    const char* name;
    const char* scenario;
    QStringList promptsBeforeConnecting;  // one per start or reconnect
    bool connects;
  };
  const Case cases[] = {
      {"offline for two reconnects",
       R"({"remembered":true,"outcome":"offline","offline_reconnects":2})",
       {"error: Remote desktop is offline (offline)", "error: Remote desktop is offline (offline)",
        "error: Remote desktop is offline (offline)"},
       true},
      {"offline for ever",
       R"({"remembered":true,"outcome":"offline"})",
       {"error: Remote desktop is offline (offline)", "error: Remote desktop is offline (offline)",
        "error: Remote desktop is offline (offline)", "error: Remote desktop is offline (offline)"},
       false},
      {"two retryable boxes",
       R"({"remembered":true,"outcome":"error","error_boxes":2})",
       {"error: Connection refused (retry)", "error: Connection refused (retry)"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().scenario("777000111", c.scenario);
    RawPeer peer("777000111");
    for (int i = 0; i < c.promptsBeforeConnecting.size(); ++i) {
      ASSERT_TRUE(pumpUntil([&] { return peer.prompts.size() == i + 1; }));
      EXPECT_EQ(peer.prompts.last(), c.promptsBeforeConnecting[i]);
      FRB::sessionReconnect("777000111");
    }
    if (c.connects) {
      ASSERT_TRUE(pumpUntil([&] { return peer.connects == 1; }));
    } else {
      run(200);
      EXPECT_EQ(peer.connects, 0);
    }
    EXPECT_EQ(peer.prompts.size(), c.promptsBeforeConnecting.size() + (c.connects ? 0 : 1));
  }
}

TEST_F(SimSessionTest, LostConnectionDropsAgainForItsReconnects) {
  sim().scenario("777000111",
                 R"({"remembered":true,"outcome":"lost","lost_after_ms":500,"lost_reconnects":2})");
  RawPeer peer("777000111");
  ASSERT_TRUE(pumpUntil([&] { return peer.connects == 1; }));
  run(499);
  EXPECT_TRUE(peer.prompts.isEmpty());
  run(1);
  const QString lost = "connecting: Connection lost. Reconnecting...";
  ASSERT_TRUE(pumpUntil([&] { return peer.prompts == QStringList{lost}; }));
  for (int i = 2; i <= 3; ++i) {
    FRB::sessionReconnect("777000111");
    ASSERT_TRUE(pumpUntil([&] { return peer.prompts.size() == i; }));
    EXPECT_EQ(peer.prompts.last(), lost);
  }
  FRB::sessionReconnect("777000111");
  ASSERT_TRUE(pumpUntil([&] { return peer.connects == 2; }));
  run(5000);  // connected for good
  EXPECT_EQ(peer.prompts.size(), 3);
}

TEST_F(SimSessionTest, TwoFactorRepliesByCode) {
  sim().scenario("777000111",
                 R"({"password":"pw","tfa":"123456",
                     "tfa_replies":{"111111":"reused","222222":"clock"}})");
  RawPeer peer("777000111");
  ASSERT_TRUE(pumpUntil([&] { return peer.prompts.contains("input-password: "); }));
  FRB::sessionLogin("777000111", "pw", false);
  ASSERT_TRUE(pumpUntil([&] { return peer.prompts.contains("input-2fa: "); }));
  const std::pair<const char*, QString> replies[] = {
      {"999999", "input-2fa: Wrong 2FA Code"},
      {"111111", "input-2fa: This code was already used, wait for the next one"},
      {"222222",
       "input-2fa: The clock on this computer is off, the code can't be checked. Fix the time on "
       "this computer."},
  };
  for (const auto& [code, reply] : replies) {
    const int before = peer.prompts.size();
    FRB::sessionSendTfaCode("777000111", code);
    ASSERT_TRUE(pumpUntil([&] { return peer.prompts.size() > before; }));
    EXPECT_EQ(peer.prompts.last(), reply) << code;
  }
  FRB::sessionSendTfaCode("777000111", "123456");
  ASSERT_TRUE(pumpUntil([&] { return peer.connects == 1; }));
}

TEST_F(SimSessionTest, WaitingPromptIsAcceptedByThePeer) {
  sim().scenario("777000111", R"({"password_prompt":"waiting","accept_after_ms":3000})");
  RawPeer peer("777000111");
  ASSERT_TRUE(pumpUntil([&] { return peer.prompts.contains("input-password-waiting: "); }));
  run(2999);
  EXPECT_EQ(peer.connects, 0);
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return peer.connects == 1; }));
}

TEST_F(SimSessionTest, ConnectsAsTheChosenUserSession) {
  QStringList asked;
  sessionServices().showSelectUserSession = [&](FFI&, const QString& key) {
    asked << key;
    return true;
  };
  sim().scenario("777000111", R"({"remembered":true,"username":"console",
      "user_sessions":[{"id":1,"domain":"","username":"alice"},
                       {"id":2,"domain":"","username":"bob"}]})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return !asked.isEmpty(); }));
  ASSERT_EQ(ffi->ffiModel().userSessions().size(), 2u);
  EXPECT_EQ(ffi->ffiModel().userSessions()[1].username, "bob");
  run(100);
  EXPECT_FALSE(ffi->ffiModel().peerInfoReceived());
  ffi->ffiModel().selectUserSession("777000111", 2);
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  EXPECT_EQ(ffi->ffiModel().pi().username, "bob");
  EXPECT_EQ(ffi->ffiModel().lastSelectedUserSession(), 2);
}

TEST_F(SimSessionTest, TimelineEventsFollowTheConnection) {
  sim().scenario("777000111", R"({"remembered":true,"timeline":[
      {"at_ms":1000,"event":{"name":"permission","keyboard":"false"}},
      {"at_ms":2000,"event":{"name":"permission","keyboard":"true"}}]})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  run(999);
  EXPECT_TRUE(ffi->ffiModel().keyboard());
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return !ffi->ffiModel().keyboard(); }));
  run(1000);
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().keyboard(); }));
}

TEST_F(SimSessionTest, PeerAnswersToggleAndRestart) {
  sim().scenario("777000111", R"({"remembered":true,"platform":"Windows","restart_ms":2000})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  FRB::sessionToggleOption("777000111", "block-input");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().inputBlocked(); }));
  FRB::sessionToggleOption("777000111", "unblock-input");
  ASSERT_TRUE(pumpUntil([&] { return !ffi->ffiModel().inputBlocked(); }));

  bool restored = false;
  QStringList boxes;
  sessionServices().msgBox = [&](FFI&, const MsgBoxRequest& box) { boxes << box.type; };
  FRB::sessionRestartRemoteDevice("777000111");
  ASSERT_TRUE(pumpUntil([&] { return boxes.contains("restarting"); }));
  QObject::connect(&ffi->ffiModel(), &FfiModel::changed, [&] { restored = true; });
  run(1999);
  EXPECT_FALSE(restored);
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return restored; }));
}

TEST_F(SimSessionTest, RecordingWritesAFileFromStartToStop) {
  QTemporaryDir videos;
  FRB::mainSetOption("video-save-directory", videos.path());
  sim().scenario("777000111", R"({"remembered":true})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  FRB::sessionRecordScreen("777000111", true, 1920, 1080);
  const QStringList files = QDir(videos.path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  FRB::sessionRecordScreen("777000111", false, 0, 0);
  QFile file(videos.filePath(files[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains("display 1920x1080"));
  EXPECT_TRUE(text.contains("frames "));
  FRB::mainSetOption("video-save-directory", "");

  sim().scenario("777000222", R"({"remembered":true,"recorder":false})");
  auto other = startSession("777000222");
  EXPECT_THROW(FRB::sessionRecordScreen("777000222", true, 1920, 1080), std::exception);
}

TEST_F(SimSessionTest, OsPasswordStaysOutOfTheOptionsFileAndTheCallRecords) {
  FRB::sessionPeerOption("777000111", "os-password", "hunter2");
  EXPECT_EQ(FRB::sessionGetOption("777000111", "os-password"), "hunter2");
  FRB::sessionPeerOption("777000111", "auto-login", "Y");  // written to the file
  char* path = sim().optionsPath();
  QFile options(QString::fromUtf8(path));
  free(path);
  ASSERT_TRUE(options.open(QIODevice::ReadOnly));
  const QByteArray stored = options.readAll();
  EXPECT_TRUE(stored.contains("auto-login"));
  EXPECT_FALSE(stored.contains("hunter2"));
  FRB::sessionPeerOption("777000111", "os-password", "hunter2");
  char* args = sim().lastArgs("session_peer_option");
  EXPECT_EQ(std::string(args), R"(["777000111","os-password","***"])");
  free(args);
}

TEST_F(SimSessionTest, NothingHappensAfterClose) {
  ffi = startSession("123456789");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  ffi->close();
  run(100);
  EXPECT_FALSE(ffi->imageModel().hasImage());
  EXPECT_FALSE(ffi->ffiModel().peerInfoReceived());
}

// A peer that sends numbers no screen has: 1e300 and -1e300, integers beyond any
// int (as text and as JSON numbers), NaN and infinity, for the display's origin and
// size, the cursor's position and its picture. Each number is held where it enters,
// or the event is dropped when it is no number at all; the session keeps a sane state,
// and the position the App sends the peer's mouse to stays a whole number on the
// peer's desktop.
TEST_F(SimSessionTest, PeerNumbersAreHeldWhereTheyEnter) {
  constexpr double kFar = kMvPeerCoordinateLimit;
  struct Case {
    const char* name;
    const char* event;  // sent by the peer a second after connecting
    double displayX, displayY;
    int width, height;
    double cursorX, cursorY;
    const char* mouse;  // the last position the App sent the peer's mouse to
  } cases[] = {
      {"origin and size far out as text",
       R"({"name":"switch_display","display":"0","x":"1e300","y":"-1e300",)"
       R"("width":"99999999999","height":"-5"})",
       kFar, -kFar, kMvDisplaySideLimit, 0, kFar + 1, -kFar + 1, R"("x":"2097152","y":"-2097152")"},
      {"origin and size far out as numbers",
       R"({"name":"switch_display","display":0,"x":1e300,"y":-1e300,)"
       R"("width":18446744073709551615,"height":4294967312})",
       kFar, -kFar, kMvDisplaySideLimit, kMvDisplaySideLimit, kFar + 1, -kFar + 1,
       R"("x":"2097152","y":"-2097152")"},
      {"NaN origin",
       R"({"name":"switch_display","display":"0","x":"nan","y":"0","width":"1","height":"1"})", 0,
       0, 1920, 1080, 1, 1, R"("x":"0","y":"0")"},
      {"infinite origin",
       R"({"name":"switch_display","display":"0","x":"0","y":"-inf","width":"1","height":"1"})", 0,
       0, 1920, 1080, 1, 1, R"("x":"0","y":"0")"},
      {"cursor far out", R"({"name":"cursor_position","x":"1e300","y":"-1e300"})", 0, 0, 1920, 1080,
       kFar, -kFar, R"("x":"0","y":"0")"},
      {"cursor at infinity", R"({"name":"cursor_position","x":"inf","y":"0"})", 0, 0, 1920, 1080, 1,
       1, R"("x":"0","y":"0")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serviceCalls.clear();
    sim().reset();
    sim().manualClock(true);
    sim().scenario(
        "777000111",
        (std::string(R"({"remembered":true,"cursor":false,"timeline":[)"
                     R"({"at_ms":1000,"event":)") +
         c.event + R"(},{"at_ms":1000,"event":{"name":"chat_client_mode","text":"next"}}]})")
            .c_str());
    mvInstallInputModel();
    sessionServices().moveMouse = [](FFI& f, double x, double y) {
      if (InputModel* input = mvInputModelOf(f)) input->moveMouse(x, y);
    };
    ffi = startSession("777000111");
    ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
    // The first picture puts the cursor where the session starts.
    for (int i = 0; i < 20 && !ffi->imageModel().hasImage(); ++i) run(20);
    ASSERT_TRUE(pumpUntil([&] { return ffi->imageModel().hasImage(); }));
    run(1000);
    // The peer's next event has arrived, so the one before it has been handled.
    ASSERT_TRUE(pumpUntil([&] { return serviceCalls.contains("chatReceive(-1, next)"); }));
    const Display& d = ffi->ffiModel().display();
    EXPECT_EQ(d.x, c.displayX);
    EXPECT_EQ(d.y, c.displayY);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(ffi->ffiModel().pi().currentDisplay, 0);
    EXPECT_EQ(ffi->cursorModel().x(), c.cursorX);
    EXPECT_EQ(ffi->cursorModel().y(), c.cursorY);
    char* args = sim().lastArgs("session_send_mouse");
    const QString sent = QString::fromUtf8(args);
    free(args);
    EXPECT_TRUE(sent.contains(QString::fromUtf8(c.mouse).replace("\"", "\\\"")))
        << sent.toStdString();
    ffi.reset();
  }
}

// A cursor picture whose hotspot lies far outside it, and one claimed wider than any
// int: the hotspot is held within the picture, the wrapped-around size is refused.
TEST_F(SimSessionTest, CursorPictureNumbersAreHeld) {
  sim().scenario("777000111", R"({"remembered":true,"cursor":false,"timeline":[
      {"at_ms":1000,"event":{"name":"cursor_data","id":"4294967297","hotx":"1e300",
                             "hoty":"-1e300","width":"1","height":"1","colors":[0,0,0,255]}},
      {"at_ms":2000,"event":{"name":"cursor_data","id":"2","hotx":"0","hoty":"0",
                             "width":"4294967297","height":"1","colors":[0,0,0,255]}},
      {"at_ms":2000,"event":{"name":"chat_client_mode","text":"next"}}]})");
  ffi = startSession("777000111");
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
  run(1000);
  ASSERT_TRUE(pumpUntil([&] { return ffi->cursorModel().cache().has_value(); }));
  EXPECT_EQ(ffi->cursorModel().cache()->id, std::numeric_limits<int>::max());
  EXPECT_EQ(ffi->cursorModel().hotx(), 1);
  EXPECT_EQ(ffi->cursorModel().hoty(), 0);
  run(1000);
  ASSERT_TRUE(pumpUntil([&] { return serviceCalls.contains("chatReceive(-1, next)"); }));
  EXPECT_EQ(ffi->cursorModel().cache()->id, std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace mirvan::testing
