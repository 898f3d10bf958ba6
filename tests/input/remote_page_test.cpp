// The remote-control page driven with Qt's key and mouse events against the
// simulated core: the test reads back exactly what the core received.
#include "desktop/pages/remote_page.h"

#include <dlfcn.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest>

#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mirvan_session_bar.h"
#include "desktop/widgets/mv_input_paused_banner.h"
#include "desktop/widgets/raw_input_widgets.h"
#include "desktop/widgets/remote_image_view.h"
#include "generated/call_context.h"
#include "generated/core_bridge.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/input_session.h"
#include "test_main.h"

using namespace mirvan;

namespace {

const QString kPeer = QStringLiteral("123456789");

// The simulated core's test controls.
struct PageSimControls {
  void* handle = nullptr;
  void (*reset)() = nullptr;
  char* (*history)(const char*) = nullptr;

  bool load(const char* path) {
    handle = dlopen(path, RTLD_NOW);
    if (!handle) return false;
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "mirvan_sim_reset"));
    history = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "mirvan_sim_call_history"));
    return reset && history;
  }
  // Every call of `fn` since the last reset, one compact JSON array per call.
  QStringList calls(const char* fn) const {
    char* text = history(fn);
    const QJsonArray all = QJsonDocument::fromJson(QByteArray(text)).array();
    free(text);
    QStringList out;
    for (const auto& call : all) {
      out << QString::fromUtf8(QJsonDocument(call.toArray()).toJson(QJsonDocument::Compact));
    }
    return out;
  }
};

}  // namespace

class RemotePageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void legacyKeysReachTheCore_data();
  void legacyKeysReachTheCore();
  void mapModeSendsRawKeys();
  void escapeLeavesFullScreenUnsent();
  void pointerEventsReachTheCore();
  void wheelReachesTheCore();
  void enterAndLeaveTheImage();
  void dockQualityChoices_data();
  void dockQualityChoices();
  void droppedFiles_data();
  void droppedFiles();
  void sessionBarFollowsThePeer();
  void destroyingAFocusedPage();
  void inputPausedBannerFollowsHostReports();
  void fullscreenHintShowsUntilDismissed();

 private:
  void dispatch(const char* json) {
    page_->ffi()->ffiModel().dispatch(SessionEvent::parse(json), kPeer);
  }
  void keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                const QString& text = {}, quint32 scan = 0, quint32 keysym = 0,
                bool repeat = false) {
    QKeyEvent e(type, key, mods, scan, keysym, 0, text, repeat);
    QCoreApplication::sendEvent(page_->focusScope(), &e);
  }
  QWidget* image() const { return page_->imageView()->imageArea(); }
  // A window point as a point of the image area.
  QPoint at(int wx, int wy) const { return image()->mapFrom(page_.get(), QPoint(wx, wy)); }
  // A pointer move over the image (a hover without buttons); QTest's own move
  // goes through the platform cursor, which the offscreen platform lacks.
  void moveTo(int wx, int wy, Qt::MouseButtons buttons = Qt::NoButton) {
    const QPointF local = at(wx, wy);
    QMouseEvent e(QEvent::MouseMove, local, QPointF(wx, wy), image()->mapToGlobal(local),
                  Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(image(), &e);
  }

  PageSimControls sim_;
  std::unique_ptr<core::CoreBridge> bridge_;
  std::unique_ptr<core::CallContext::Scope> scope_;
  QTemporaryDir config_;
  std::unique_ptr<RemotePage> page_;
  bool fullscreen_ = false;
  QStringList toasts_;
  std::vector<DroppedEntry> sent_;
  std::optional<QPointF> sentFractions_;
  int hintsShown_ = 0;
  std::function<void(bool)> hintFinish_;
  RemotePageEnv env_;
};

void RemotePageTest::initTestCase() {
  qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
  QVERIFY(sim_.load(MIRVAN_SIM_LIBRARY));
  bridge_ = std::make_unique<core::CoreBridge>();
  bridge_->init(core::ExternalLibrary::open(QStringLiteral(MIRVAN_SIM_LIBRARY)));
  scope_ = std::make_unique<core::CallContext::Scope>(bridge_.get());
}

void RemotePageTest::init() {
  // Peer options outlive a reset (they are kept in the config folder).
  FRB::sessionSetKeyboardMode(kPeer, QStringLiteral("legacy"));
  FRB::sessionSetImageQuality(kPeer, QStringLiteral("balanced"));
  sim_.reset();
  fullscreen_ = false;
  toasts_.clear();
  sent_.clear();
  sentFractions_.reset();
  hintsShown_ = 0;
  RemotePageEnv env;
  env.showFullscreenHint = [this](std::function<void(bool)> finish) {
    ++hintsShown_;
    hintFinish_ = std::move(finish);
  };
  env.isFullscreen = [this] { return fullscreen_; };
  env.setFullscreen = [this](bool on) { fullscreen_ = on; };
  env.showToast = [this](const QString& text) { toasts_ << text; };
  env.sendFiles = [this](const std::vector<DroppedEntry>& entries, std::optional<QPointF> frac,
                         std::function<void(const QString&)> done) {
    sent_ = entries;
    sentFractions_ = frac;
    done(frac ? QStringLiteral("cursor") : QString());
  };
  env_ = env;
  page_ = std::make_unique<RemotePage>(kPeer, env);
  page_->resize(1000, 800);
  page_->show();
  QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  // The peer shows one 800 x 600 display at scale 1.
  dispatch(R"({"name":"peer_info","version":"1.5.0","username":"alice","hostname":"box",
               "platform":"Linux","sas_enabled":"false","current_display":"0",
               "displays":"[{\"x\":0,\"y\":0,\"width\":800,\"height\":600}]",
               "features":"{}","resolutions":"[]","is_installed":"true"})");
  page_->ffi()->canvasModel().update(0, 0, 1);
  sim_.reset();  // only what the test does is checked
}

void RemotePageTest::cleanup() { page_.reset(); }

void RemotePageTest::legacyKeysReachTheCore_data() {
  QTest::addColumn<QList<int>>("steps");  // key, +press / -release
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("letter") << QList<int>{Qt::Key_A, -Qt::Key_A}
                          << QStringList{
                                 R"(["123456789","VK_A",true,false,false,false,false,false])",
                                 R"(["123456789","VK_A",false,false,false,false,false,false])"};
  QTest::newRow("shift held")
      << QList<int>{Qt::Key_Shift, Qt::Key_B, -Qt::Key_B, -Qt::Key_Shift}
      << QStringList{R"(["123456789","VK_SHIFT",true,false,false,false,true,false])",
                     R"(["123456789","VK_B",true,false,false,false,true,false])",
                     R"(["123456789","VK_B",false,false,false,false,true,false])",
                     R"(["123456789","VK_SHIFT",false,false,false,false,false,false])"};
  QTest::newRow("period label") << QList<int>{Qt::Key_Period}
                                << QStringList{
                                       R"(["123456789",".",true,false,false,false,false,false])"};
  QTest::newRow("tab stays with the peer")
      << QList<int>{Qt::Key_Tab}
      << QStringList{R"(["123456789","VK_TAB",true,false,false,false,false,false])"};
}

void RemotePageTest::legacyKeysReachTheCore() {
  QFETCH(QList<int>, steps);
  QFETCH(QStringList, expected);
  Qt::KeyboardModifiers mods;
  for (int step : steps) {
    const int key = std::abs(step);
    if (key == Qt::Key_Shift)
      mods = step > 0 ? mods | Qt::ShiftModifier : mods & ~Qt::ShiftModifier;
    QTest::simulateEvent(page_->focusScope(), step > 0, key,
                         key == Qt::Key_Shift ? Qt::NoModifier : mods, QString(), false);
  }
  QCOMPARE(sim_.calls("session_input_key"), expected);
}

void RemotePageTest::mapModeSendsRawKeys() {
  FRB::sessionSetKeyboardMode(kPeer, QStringLiteral("map"));
  // X11 data: key code 38 is A, key symbol 0x61; Caps Lock in the XKB state.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0x2, "A");
  QCoreApplication::sendEvent(page_->focusScope(), &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0x2, "A");
  QCoreApplication::sendEvent(page_->focusScope(), &up);
  QCOMPARE(
      sim_.calls("session_handle_toolkit_raw_key_event"),
      (QStringList{R"(["123456789","A",97,38,2,true])", R"(["123456789","A",97,38,2,false])"}));
  QVERIFY(sim_.calls("session_input_key").isEmpty());
}

void RemotePageTest::escapeLeavesFullScreenUnsent() {
  fullscreen_ = true;
  QTest::keyClick(page_->focusScope(), Qt::Key_Escape);
  QVERIFY(!fullscreen_);
  QVERIFY(sim_.calls("session_input_key").isEmpty());
  QTest::keyClick(page_->focusScope(), Qt::Key_Escape);
  QCOMPARE(sim_.calls("session_input_key").size(), 2);
  QVERIFY(sim_.calls("session_input_key")[0].contains("VK_ESCAPE"));
}

void RemotePageTest::pointerEventsReachTheCore() {
  // Window point (101, 145) is canvas point (100, 100) below the 44-pixel bar
  // and the 1-pixel border.
  moveTo(101, 145);
  QTest::mousePress(image(), Qt::LeftButton, Qt::NoModifier, at(101, 145));
  moveTo(111, 145, Qt::LeftButton);
  QTest::mouseRelease(image(), Qt::LeftButton, Qt::NoModifier, at(111, 145));
  QTest::mousePress(image(), Qt::RightButton, Qt::NoModifier, at(111, 145));
  QTest::mouseRelease(image(), Qt::RightButton, Qt::NoModifier, at(111, 145));
  QCOMPARE(
      sim_.calls("session_send_mouse"),
      (QStringList{
          R"(["123456789","{\"type\":\"\",\"x\":\"100\",\"y\":\"100\",\"buttons\":\"\"}"])",
          R"(["123456789","{\"type\":\"down\",\"x\":\"0\",\"y\":\"0\",\"buttons\":\"left\"}"])",
          R"(["123456789","{\"type\":\"\",\"x\":\"110\",\"y\":\"100\",\"buttons\":\"left\"}"])",
          R"(["123456789","{\"type\":\"up\",\"x\":\"0\",\"y\":\"0\",\"buttons\":\"left\"}"])",
          R"(["123456789","{\"type\":\"down\",\"x\":\"0\",\"y\":\"0\",\"buttons\":\"right\"}"])",
          R"(["123456789","{\"type\":\"up\",\"x\":\"0\",\"y\":\"0\",\"buttons\":\"right\"}"])",
      }));
}

void RemotePageTest::wheelReachesTheCore() {
  const QPointF pos = at(200, 200);
  QWheelEvent down(pos, image()->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(image(), &down);
  QWheelEvent left(pos, image()->mapToGlobal(pos), QPoint(), QPoint(120, 0), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(image(), &left);
  QCOMPARE(sim_.calls("session_send_mouse"),
           (QStringList{R"(["123456789","{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}"])",
                        R"(["123456789","{\"type\": \"wheel\", \"x\": \"1\", \"y\": \"0\"}"])"}));
}

void RemotePageTest::enterAndLeaveTheImage() {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), image()->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(image(), &enter);
  QVERIFY(page_->cursorOverImage());
  QTest::keyPress(page_->focusScope(), Qt::Key_Control);
  QVERIFY(page_->inputModel()->ctrl());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(image(), &leave);
  QVERIFY2(!page_->inputModel()->ctrl(), "leaving releases the modifiers");
  QCOMPARE(sim_.calls("session_enter_or_leave"),
           (QStringList{R"(["123456789",true])", R"(["123456789",false])"}));
  QCOMPARE(sim_.calls("host_stop_system_key_propagate"), (QStringList{"[false]", "[true]"}));
}

void RemotePageTest::dockQualityChoices_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("call");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("face");
  QTest::addColumn<bool>("toolbar");
  QTest::newRow("max") << "max"
                       << "session_set_custom_image_quality" << QStringList{R"(["123456789",200])"}
                       << "Maximum quality" << false;
  QTest::newRow("best") << "best"
                        << "session_set_image_quality" << QStringList{R"(["123456789","best"])"}
                        << "Best quality" << false;
  QTest::newRow("low") << "low"
                       << "session_set_image_quality" << QStringList{R"(["123456789","low"])"}
                       << "Fast (low latency)" << false;
  QTest::newRow("custom opens the toolbar")
      << "custom"
      << "session_set_image_quality" << QStringList{} << "Balanced" << true;
}

void RemotePageTest::dockQualityChoices() {
  QFETCH(QString, key);
  QFETCH(QString, call);
  QFETCH(QStringList, args);
  QFETCH(QString, face);
  QFETCH(bool, toolbar);
  kit::MvMenuRoute* menu = page_->controlDock()->openQualityMenu();
  QVERIFY(menu);
  QTest::mouseClick(menu->surface()->findChild<QWidget*>("menuChoice:" + key), Qt::LeftButton);
  QCOMPARE(sim_.calls(call.toUtf8().constData()), args);
  QVERIFY2(page_->controlDock()->button(face),
           qPrintable(page_->controlDock()->buttonLabels().join(",")));
  QCOMPARE(page_->toolbarExpanded(), toolbar);
}

void RemotePageTest::droppedFiles_data() {
  QTest::addColumn<QString>("permission");  // "", "true" or "false"
  QTest::addColumn<QString>("what");        // "file", "folder", "missing"
  QTest::addColumn<QStringList>("toasts");
  QTest::addColumn<int>("sent");
  QTest::newRow("file, permission absent")
      << ""
      << "file" << QStringList{"Sending 1 file(s)...", "Sent to cursor"} << 1;
  QTest::newRow("folder") << "true"
                          << "folder" << QStringList{"Sending 1 file(s)...", "Sent to cursor"} << 1;
  QTest::newRow("permission off") << "false"
                                  << "file" << QStringList{"Remote not allowing file transfer"}
                                  << 0;
  QTest::newRow("size unreadable") << ""
                                   << "missing" << QStringList{"Failed to transfer files"} << 0;
}

void RemotePageTest::droppedFiles() {
  QFETCH(QString, permission);
  QFETCH(QString, what);
  QFETCH(QStringList, toasts);
  QFETCH(int, sent);
  if (!permission.isEmpty()) {
    dispatch(QStringLiteral(R"({"name":"permission","file":"%1"})").arg(permission).toUtf8());
  }
  QTemporaryDir dir;
  QString path = dir.filePath("report.txt");
  if (what == "file") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("12345");
  } else if (what == "folder") {
    path = dir.path();
  }
  page_->handleSessionFileDrop({path}, QPointF(401, 345));
  QCOMPARE(toasts_, toasts);
  QCOMPARE(int(sent_.size()), sent);
  if (sent) {
    QCOMPARE(sent_[0].path, path);
    QCOMPARE(sent_[0].size, what == "folder" ? 0 : 5);
    QCOMPARE(sentFractions_, std::optional<QPointF>(QPointF(0.5, 0.5)));
  }
}

void RemotePageTest::sessionBarFollowsThePeer() {
  MirvanSessionBar* bar = page_->sessionBar();
  MirvanControlDock* dock = page_->controlDock();
  QCOMPARE(bar->data().title, QStringLiteral("alice"));
  QCOMPARE(bar->data().initials, QStringLiteral("AL"));
  QCOMPARE(bar->data().peerIdText, QStringLiteral("123 456 789"));
  QCOMPARE(bar->data().platformLabel, QStringLiteral("Linux"));
  QCOMPARE(bar->data().resolution, std::optional<QString>(QStringLiteral("800×600")));
  const QStringList figures = bar->tagTexts();
  QVERIFY2(figures.contains("800×600"), qPrintable(figures.join(",")));
  // Quality figures arrive every second: the same bar shows them, nothing is
  // built again.
  for (const char* delay : {"35ms", "48ms"}) {
    dispatch(QStringLiteral(
                 R"({"name":"update_quality_status","speed":"1 MB/s","fps":"30","delay":"%1",)"
                 R"("target_bitrate":"2000","codec_format":"VP9"})")
                 .arg(delay)
                 .toUtf8()
                 .constData());
  }
  dispatch(R"({"name":"permission","file":"true"})");
  QCOMPARE(page_->sessionBar(), bar);
  QCOMPARE(page_->controlDock(), dock);
  QCOMPARE(page_->findChildren<MirvanSessionBar*>().size(), 1);
  QCOMPARE(page_->findChildren<MirvanControlDock*>().size(), 1);
  QCOMPARE(bar->tagTexts(), QStringList{"48 ms"} + figures);
  fullscreen_ = true;
  page_->onFullscreenChanged(true);
  QVERIFY(!page_->sessionBar()->isVisible());
  QVERIFY(!page_->controlDock()->isVisible());
}

void RemotePageTest::destroyingAFocusedPage() {
  page_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  QTRY_VERIFY(page_->viewHasFocus());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), image()->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(image(), &enter);
  QVERIFY(page_->cursorOverImage());
  // The focus and the pointer leave while the page's widgets go; the sanitizers
  // catch a callback that reaches the page after its own destructor.
  page_.reset();
}

void RemotePageTest::inputPausedBannerFollowsHostReports() {
  MvInputPausedBanner* banner = page_->inputPausedBanner();
  QVERIFY(!banner->isVisible());
  dispatch(R"({"name":"host_input_blocked","cause":"uac","blocked":"true"})");
  QVERIFY(banner->isVisible());
  QVERIFY(banner->shownText().startsWith("The remote computer is asking"));
  dispatch(R"({"name":"host_input_blocked","cause":"uac","blocked":"false"})");
  QVERIFY(!banner->isVisible());
}

void RemotePageTest::fullscreenHintShowsUntilDismissed() {
  FRB::mainSetLocalOption(QStringLiteral("mirvan-fullscreen-hint-dismissed"), QString());
  page_ = std::make_unique<RemotePage>(kPeer, env_);
  auto enter = [this] {
    fullscreen_ = true;
    page_->onFullscreenChanged(true);
  };
  auto leave = [this] {
    fullscreen_ = false;
    page_->onFullscreenChanged(false);
  };
  enter();
  page_->onFullscreenChanged(true);  // a second report while the hint is open
  QCOMPARE(hintsShown_, 1);
  hintFinish_(false);
  leave();
  enter();
  QCOMPARE(hintsShown_, 2);
  hintFinish_(true);
  leave();
  enter();
  QCOMPARE(hintsShown_, 2);
  // A later window reads the choice.
  page_ = std::make_unique<RemotePage>(kPeer, env_);
  fullscreen_ = false;
  enter();
  QCOMPARE(hintsShown_, 2);
}

MV_QTEST_MAIN(RemotePageTest)
#include "remote_page_test.moc"
