// The remote-control window as a user meets it, on the real page and the
// simulated peer: the session bar's status from the first moment to the
// reconnect, the picture after a display switch, the system monitor
// among the session's prompts, the toolbar's menus and the keyboard, the
// dock in a narrow window and its recording mark. Both clocks (the session's and
// the peer's) run by hand.
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_timers.h"
#include "desktop/dialogs/system_monitor_dialog.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mirvan_session_bar.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/raw_input_widgets.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "desktop/widgets/voice_mic_button.h"
#include "generated/frb.h"
#include "manual_session_clock.h"
#include "models/ffi.h"
#include "models/voice_question.h"
#include "models/window_engine.h"
#include "remote_sim_support.h"
#include "test_main.h"
#include "utils/multi_window_manager.h"

using namespace mirvan;
using mirvan::testing::click;
using mirvan::testing::SimControls;

namespace {

// A device whose process list never answers: the monitor only has to stand.
class SilentProcesses : public SysMonSource {
 public:
  void list(const QString&, std::function<void(std::optional<ProcSnapshot>, QString)>) override {}
  void terminate(const QString&, const ProcRow&, std::function<void(QString)>) override {}
};

const QString kWindowPeer = QStringLiteral("777000333");

// Three displays of different shapes.
const char* kThreeDisplays = R"({"remembered":true,"displays":[
    {"x":0,"y":0,"width":2560,"height":1440},
    {"x":2560,"y":0,"width":1920,"height":1080},
    {"x":-1280,"y":0,"width":1280,"height":1024}]})";

}  // namespace

class RemoteWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void sessionBarTellsWhereTheSessionStands_data();
  void sessionBarTellsWhereTheSessionStands();
  void displaySwitchRefitsThePicture_data();
  void displaySwitchRefitsThePicture();
  void pictureFitsTheWindowItOpensIn();
  void systemMonitorClosesOnlyWhenAskedTo();
  void escapeClosesAMenuAndTheNextClickActs_data();
  void escapeClosesAMenuAndTheNextClickActs();
  void narrowWindowKeepsEveryDockControl_data();
  void narrowWindowKeepsEveryDockControl();
  void recordMarkLastsAsLongAsTheRecording_data();
  void recordMarkLastsAsLongAsTheRecording();
  void permissionOffReachesDockAndToolbarAlike_data();
  void permissionOffReachesDockAndToolbarAlike();
  void qualityHasOneNameInDockAndMenu_data();
  void qualityHasOneNameInDockAndMenu();

 private:
  // The page on the peer of `scenario`, shown; `built` looks at it before
  // anything of the peer has been handled.
  void open(const QString& scenario, SessionWindowSession* windowSession = nullptr,
            const std::function<void()>& built = {}, QSize size = {1280, 800});
  // The same, then until the peer's picture is up.
  void start(const QString& scenario, SessionWindowSession* windowSession = nullptr,
             QSize size = {1280, 800});
  void pump(int turns = 8) {
    sim_.drain();
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
  }
  void runPeer(int ms) {
    sim_.advance(ms);
    pump();
  }
  QWidget* barButton(const char* name) const {
    for (QWidget* w : page_->toolbar()->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(page_->toolbar())) return w;
    return nullptr;
  }
  void expand() {
    if (!page_->toolbarExpanded()) click(page_->toolbar()->findChild<QWidget*>("toolbarHandle"));
  }
  // A click where `target` is on screen: it reaches whatever lies on top there
  // (an open menu's barrier, a dialog's mask), as a real pointer's would.
  void pointerClick(QWidget* target) {
    QVERIFY2(target, "no such widget");
    QWidget* window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    QWidget* hit = window->childAt(at);
    if (!hit) hit = window;
    QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(window, at));
  }
  kit::MvMenuRoute* openMenu(const char* button) {
    expand();
    click(barButton(button));
    for (auto* r : page_->findChildren<kit::MvMenuRoute*>())
      if (!r->isClosed()) return r;
    return nullptr;
  }
  // The labels of a toolbar menu as it opens (once its answers are in); then it is closed.
  QStringList menuLabels(const char* button) {
    QStringList out;
    QPointer<kit::MvMenuRoute> route = openMenu(button);
    if (!route) return out;
    pump();
    for (auto* t : route->surface()->findChildren<kit::MvText*>()) out << t->text();
    route->close();
    pump();
    return out;
  }
  // The display menu's marked image quality, by its label.
  QString displayMenuQuality() {
    QString marked;
    QPointer<kit::MvMenuRoute> route = openMenu("toolbarDisplay");
    if (!route) return marked;
    pump();
    for (auto* item : route->surface()->findChildren<QWidget*>()) {
      if (!item->objectName().startsWith(QLatin1String("menuRadio:"))) continue;
      auto* mark = item->findChild<kit::MvIcon*>();
      auto* text = item->findChild<kit::MvText*>();
      if (mark && text && mark->isVisibleTo(item) &&
          MirvanControlDock::qualityLabelKey(item->objectName().section(u':', 1)))
        marked = text->text();
    }
    route->close();
    pump();
    return marked;
  }

  SimControls sim_;
  QTemporaryDir config_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
  mirvan::testing::ManualSchedule schedule_;
  std::unique_ptr<RemotePage> page_;
  std::unique_ptr<SessionWindowSession> windowSession_;  // the window's, when a test has one
  kit::ManualTimerSource monitorClock_;
};

void RemoteWindowTest::initTestCase() {
  qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
  QVERIFY(sim_.load(MIRVAN_SIM_LIBRARY));
  engine_ = std::make_unique<WindowEngine>(QStringLiteral(MIRVAN_SIM_LIBRARY));
  engine_->initBridge();
  engine_->setGlobalSession(std::make_shared<FFI>());
  scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  registerKitSessionServices();
  registerConnectionPromptServices();
  schedule_.install();
  sessionServices().closeConnection = [](FFI&) {};
  sessionServices().showToast = [](const QString&, int) {};
}

void RemoteWindowTest::init() {
  char* path = sim_.optionsPath();
  QFile::remove(QString::fromUtf8(path));
  free(path);
  sim_.reset();
  sim_.manualClock(true);
}

void RemoteWindowTest::cleanup() {
  page_.reset();
  windowSession_.reset();
  if (auto* global = engine_->globalSessionAs<FFI>()) global->dialogManager().dismissAll();
  pump();
}

void RemoteWindowTest::open(const QString& scenario, SessionWindowSession* windowSession,
                            const std::function<void()>& built, QSize size) {
  sim_.scenario(kWindowPeer.toUtf8().constData(), scenario.toUtf8().constData());
  RemotePageEnv env;
  env.sessionWindowSession = windowSession;
  env.isFullscreen = [] { return false; };
  env.setFullscreen = [](bool) {};
  env.showToast = [](const QString&) {};
  env.toolbar.windowInfo = [](QObject*, std::function<void(const QString&)>) {};
  env.systemMonitorAvailable = [](const QString&) { return true; };
  // The voice button as a window without an AI key has it: there, and greyed.
  env.makeMicButton = [](FFI&) {
    auto ignore = [](const QString&) {};
    return new VoiceMicButton(
        std::make_shared<VoiceChatController>(ignore, ignore, nullptr, nullptr, nullptr));
  };
  env.showSystemMonitor = [this](const QString& id) {
    showSystemMonitorDialog(page_->ffi()->dialogManager(), id, std::make_shared<SilentProcesses>(),
                            monitorClock_);
  };
  page_ = std::make_unique<RemotePage>(kWindowPeer, env);
  if (built) built();
  page_->resize(size);
  page_->show();
  QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  page_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page_.get()));
}

void RemoteWindowTest::start(const QString& scenario, SessionWindowSession* windowSession,
                             QSize size) {
  open(scenario, windowSession, {}, size);
  pump();
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  for (int i = 0; i < 50 && !page_->ffi()->imageModel().hasImage(); ++i) runPeer(100);
  QTRY_VERIFY(page_->ffi()->imageModel().hasImage());
}

// ---- The session bar ------------------------------------------------------------------

void RemoteWindowTest::sessionBarTellsWhereTheSessionStands_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("step");    // what happens before the bar is read
  QTest::addColumn<QString>("status");  // what the bar says then
  QTest::addColumn<QString>("wait");    // what the offline wait's dialog says; empty: none
  QTest::addColumn<bool>("back");       // the peer comes back by itself
  const QString offline60 = QStringLiteral(
      "The remote computer is not online yet. Retrying automatically for another 60 s.");
  QTest::newRow("not answered yet") << R"({"remembered":true})"
                                    << "nothing" << "Connecting..." << "" << true;
  QTest::newRow("the peer's user must accept")
      << R"({"password_prompt":"waiting","accept_after_ms":8000})"
      << "prompt" << "Waiting for Accept" << "" << true;
  QTest::newRow("a password is asked") << R"({})"
                                       << "prompt" << "Password Required" << "" << false;
  QTest::newRow("a two-factor code is asked")
      << R"({"remembered":true,"tfa":"123456"})"
      << "prompt" << "Two-factor authentication" << "" << false;
  QTest::newRow("the peer is offline")
      << R"({"remembered":true,"outcome":"offline","offline_reconnects":2})"
      << "prompt" << "Waiting for the remote computer" << offline60 << true;
  QTest::newRow("refused, a retry is armed")
      << R"({"remembered":true,"outcome":"error","error_boxes":1})"
      << "prompt" << "Reconnecting..." << "" << true;
  QTest::newRow("the connection drops")
      << R"({"remembered":true,"outcome":"lost","lost_after_ms":3000})"
      << "drop" << "Reconnecting..." << "" << true;
  QTest::newRow("the peer installs an update")
      << R"({"remembered":true,"platform":"Windows","remote_update":{"supported":true,
             "allowed":true,"step_ms":500,"offline_ms":35000}})"
      << "update" << "Waiting for the remote computer"
      << "The remote computer is installing an update and will be back in about a minute. "
         "Retrying automatically."
      << true;
}

// The bar says where the session stands, whatever the peer does, and shows
// the latency (and the picture its frame rate) only while they are the
// figures of a running connection.
void RemoteWindowTest::sessionBarTellsWhereTheSessionStands() {
  QFETCH(QString, scenario);
  QFETCH(QString, step);
  QFETCH(QString, status);
  QFETCH(QString, wait);
  QFETCH(bool, back);
  auto said = [&] {
    return page_->sessionBar()->findChild<kit::MvTag*>("sessionBarStatus")->label()->text();
  };
  // The figures the user sees: the bar's latency and the badge over the picture.
  auto figures = [&] {
    QStringList out;
    for (const QString& tag : page_->sessionBar()->tagTexts())
      if (tag.endsWith(QLatin1String(" ms"))) out << tag;
    auto* badge = page_->findChild<kit::QualityMonitor*>();
    if (badge && badge->isVisibleTo(page_.get())) out << QStringLiteral("badge");
    return out;
  };
  auto waitSays = [&] {
    auto* text = page_->findChild<QLabel*>("offlineWaitText");
    return text && text->isVisibleTo(page_.get()) ? text->text() : QString();
  };

  // What the user reads: the status, the figures, the wait's text.
  auto look = [&] { return QStringList{said(), figures().join(','), waitSays()}; };
  const QStringList expected{status, QString(), wait};
  if (step == "nothing") {
    QStringList atOnce;
    open(scenario, nullptr, [&] { atOnce = look(); });
    QCOMPARE(atOnce, expected);
  } else if (step == "prompt") {
    open(scenario);
    pump();
  } else {
    start(scenario);
    runPeer(2000);  // the figures of the running connection
    QCOMPARE(said(), QStringLiteral("Connected"));
    QCOMPARE(figures().size(), 2);
    if (step == "drop") {
      runPeer(1000);
    } else {
      QPointer<kit::MvMenuRoute> menu = openMenu("toolbarControl");
      QVERIFY(menu);
      for (auto* t : menu->surface()->findChildren<kit::MvText*>())
        if (t->text() == QLatin1String("Update this computer")) click(t);
      runPeer(500);  // the peer offers the version
      QTRY_VERIFY(page_->findChild<QWidget*>("remoteUpdateNow"));
      click(page_->findChild<QWidget*>("remoteUpdateNow"));
      for (int i = 0; i < 4; ++i) runPeer(500);  // downloads, installs, drops
    }
  }
  if (step != "nothing") QCOMPARE(look(), expected);
  if (!back) return;

  // Both clocks run until the peer is back: the bar says so, and the figures
  // return with the first report of the new connection.
  for (int i = 0; i < 60 && said() != QLatin1String("Connected"); ++i) {
    schedule_.advance(1000);
    runPeer(1000);
  }
  QCOMPARE(said(), QStringLiteral("Connected"));
  QCOMPARE(waitSays(), QString());
  runPeer(1100);
  QCOMPARE(figures().size(), 2);
}

// ---- Displays ----------------------------------------------------------------------

void RemoteWindowTest::displaySwitchRefitsThePicture_data() {
  QTest::addColumn<QString>("style");
  QTest::newRow("adaptive") << "adaptive";
  QTest::newRow("shrink") << "shrink";
  QTest::newRow("original") << "original";
  QTest::newRow("none stored") << "";
}

// Whichever display the user picks, the picture is fitted and centred for it
// as the view style says, without touching the window.
void RemoteWindowTest::displaySwitchRefitsThePicture() {
  QFETCH(QString, style);
  FRB::sessionPeerOption(kWindowPeer, "view-style", style);
  start(kThreeDisplays);
  const CanvasModel& canvas = page_->ffi()->canvasModel();
  const QSizeF room = canvas.size();
  for (int index : {2, 1, 0}) {
    QPointer<kit::MvMenuRoute> route = openMenu("toolbarMonitor");
    QVERIFY(route);
    click(route->findChild<QWidget*>(QStringLiteral("monitor%1").arg(index + 1)));
    runPeer(100);
    const mirvan::Display& shown = page_->ffi()->ffiModel().display();
    const QSize display(shown.width, shown.height);
    const ViewStyle expected{style, room.width(), room.height(), display.width(), display.height()};
    QCOMPARE(page_->ffi()->ffiModel().pi().currentDisplay, index);
    QTRY_COMPARE(canvas.scale(), expected.scale());
    QCOMPARE(canvas.x(), (room.width() - display.width() * expected.scale()) / 2);
    QCOMPARE(canvas.y(), (room.height() - display.height() * expected.scale()) / 2);
  }
  FRB::sessionPeerOption(kWindowPeer, "view-style", "");
}

// A window opens with the picture fitted to its own size, whatever size the
// last window on the peer had when it closed.
void RemoteWindowTest::pictureFitsTheWindowItOpensIn() {
  QSettings().remove(QStringLiteral("peer") + kWindowPeer);  // no view stored yet
  const CanvasModel* canvas = nullptr;
  // The picture's place in the canvas, against the fitted one of the view style.
  auto fitted = [&] {
    const mirvan::Display& shown = page_->ffi()->ffiModel().display();
    const QSizeF room = canvas->size();
    const auto style = FRB::sessionGetOption(kWindowPeer, "view-style");
    const double scale =
        ViewStyle{style.value_or(QString()), room.width(), room.height(), shown.width,
                  shown.height}
            .scale();
    return QStringLiteral("%1 at (%2, %3)")
        .arg(canvas->scale() / scale, 0, 'f', 3)
        .arg(canvas->x() - (room.width() - shown.width * scale) / 2, 0, 'f', 1)
        .arg(canvas->y() - (room.height() - shown.height * scale) / 2, 0, 'f', 1);
  };
  const QString asFitted = QStringLiteral("1.000 at (0.0, 0.0)");
  for (QSize size : {QSize(1280, 800), QSize(698, 680), QSize(1280, 800)}) {
    start(R"({"remembered":true})", nullptr, size);
    canvas = &page_->ffi()->canvasModel();
    QCOMPARE(page_->size(), size);
    QCOMPARE(fitted(), asFitted);
    page_.reset();  // the window closes and keeps its view for the peer
    pump();
  }
}

// ---- System monitor -------------------------------------------------------------

// The monitor is the user's: a click beside it, a question of the session, a
// lost connection and the peer coming back leave it open; Escape, its close
// button and its window close it.
void RemoteWindowTest::systemMonitorClosesOnlyWhenAskedTo() {
  start(R"({"remembered":true,"outcome":"lost","lost_after_ms":3000})");
  auto* dock = page_->controlDock();
  auto openMonitor = [&]() -> QPointer<SystemMonitorDialog> {
    QTest::mouseClick(dock->button(QStringLiteral("System monitor")), Qt::LeftButton, {},
                      QPoint(5, 5));
    pump();
    return page_->findChild<SystemMonitorDialog*>();
  };
  QPointer<SystemMonitorDialog> monitor = openMonitor();
  QVERIFY(monitor);
  QWidget* closeButton = monitor->findChild<QWidget*>("sysmon-close");
  QVERIFY(closeButton && closeButton->isVisible());

  // The dimmed layer around the monitor takes the click.
  QTest::mouseClick(monitor->parentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
  pump();
  QVERIFY2(monitor && monitor->isVisible(), "a click beside it");

  mvClientClose(page_->ffi()->dialogManager());  // Disconnect asks
  QTRY_VERIFY(page_->findChild<QWidget*>("msgBoxButton:Cancel"));
  QVERIFY2(monitor && monitor->isVisible(), "a message box");
  click(page_->findChild<QWidget*>("msgBoxButton:Cancel"));

  runPeer(3000);  // the connection drops
  QTRY_VERIFY(page_->ffi()->ffiModel().recovery().autoReconnect().active());
  QVERIFY2(monitor && monitor->isVisible(), "a lost connection");
  schedule_.advance(1000);  // the reconnect
  for (int i = 0; i < 20 && page_->ffi()->ffiModel().recovery().autoReconnect().active(); ++i)
    runPeer(100);
  QVERIFY(!page_->ffi()->ffiModel().recovery().autoReconnect().active());
  schedule_.advance(300);  // the clean-up after the peer's information
  pump();
  QVERIFY2(monitor && monitor->isVisible(), "the peer back");

  // Escape, from wherever the keyboard is, and never to the peer.
  const int keysBefore = sim_.calls("session_input_key").size();
  QTRY_VERIFY(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTRY_VERIFY(!monitor);
  QCOMPARE(sim_.calls("session_input_key").size(), keysBefore);

  monitor = openMonitor();
  click(monitor->findChild<QWidget*>("sysmon-close"));
  QTRY_VERIFY(!monitor);

  monitor = openMonitor();
  QVERIFY(monitor);
  page_.reset();  // the window closes
  pump();
  QVERIFY(!monitor);
}

// ---- Toolbar menus and the keyboard -------------------------------------------------

void RemoteWindowTest::escapeClosesAMenuAndTheNextClickActs_data() {
  QTest::addColumn<QString>("menu");
  for (const char* menu : {"toolbarControl", "toolbarDisplay", "toolbarKeyboard", "toolbarMonitor"})
    QTest::newRow(menu) << menu;
}

// Escape closes the open menu and is not sent to the peer; the next click on
// the toolbar (the chat button here) acts at once, and keys go to the peer again.
void RemoteWindowTest::escapeClosesAMenuAndTheNextClickActs() {
  QFETCH(QString, menu);
  start(R"({"remembered":true})");
  expand();
  pointerClick(barButton(menu.toLatin1().constData()));
  QPointer<kit::MvMenuRoute> route;
  for (auto* r : page_->findChildren<kit::MvMenuRoute*>())
    if (!r->isClosed()) route = r;
  QVERIFY(route);
  QTRY_VERIFY(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QVERIFY(!route || route->isClosed());
  QVERIFY(sim_.calls("session_input_key").isEmpty());
  QVERIFY(sim_.calls("session_handle_toolkit_raw_key_event").isEmpty());

  pointerClick(barButton("toolbarChat"));
  QVERIFY2(page_->chatWindow(), "the first click after Escape");
  pointerClick(barButton("toolbarChat"));
  QTRY_VERIFY(!page_->chatWindow());

  QCOMPARE(QApplication::focusWidget(), page_->focusScope());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
  QCOMPARE(sim_.calls("session_input_key").size() +
               sim_.calls("session_handle_toolkit_raw_key_event").size(),
           2);  // down and up
}

// ---- The dock in a narrow window ----------------------------------------------------

void RemoteWindowTest::narrowWindowKeepsEveryDockControl_data() {
  QTest::addColumn<int>("width");  // asked of the window; 0: as narrow as it goes
  QTest::addColumn<QStringList>("labelled");
  const QStringList ai = {"Health", "Report", "Translate", "Ask AI"};
  const QStringList left = {"Balanced", "Fullscreen", "Controls"};
  QTest::newRow("narrowest") << 0 << QStringList();
  QTest::newRow("800") << 800 << ai;
  QTest::newRow("900") << 900 << left + ai;
  QTest::newRow("1280") << 1280 << left + QStringList{"Files", "System monitor", "Record"} + ai;
}

// However narrow the user makes the window, every control of the dock stays
// whole where it can be seen and clicked, without scrolling: labels go first,
// a group at a time (the session groups' from the AI group leftwards, then the
// AI group's), and a bare button names itself in its tooltip.
void RemoteWindowTest::narrowWindowKeepsEveryDockControl() {
  QFETCH(int, width);
  QFETCH(QStringList, labelled);
  start(R"({"remembered":true})");
  page_->resize(width, 700);
  pump();
  const QString at = QStringLiteral(" in a window %1 wide").arg(page_->width());
  if (width) QCOMPARE(page_->width(), width);

  MirvanControlDock* dock = page_->controlDock();
  QList<QWidget*> controls;
  for (auto* button : dock->findChildren<MvDockButton*>())
    if (!button->isHidden()) controls << button;
  for (const char* name : {"voiceMic", "voiceReadback", "dockDisconnect"})
    controls << dock->findChild<QWidget*>(QString::fromLatin1(name));
  for (QWidget* control : controls) {
    QVERIFY(control);
    auto* button = qobject_cast<MvDockButton*>(control);
    const QString what = (button ? button->label() : control->objectName()) + at;
    QVERIFY2(control->isVisible(), qPrintable(what));
    QVERIFY2(control->visibleRegion() == QRegion(control->rect()),
             qPrintable(what + QStringLiteral(": cut")));
    // What the pointer meets at the control's middle.
    const QPoint middle = control->mapTo(page_.get(), control->rect().center());
    QWidget* hit = page_->childAt(middle);
    QVERIFY2(hit == control || control->isAncestorOf(hit),
             qPrintable(what + QStringLiteral(": covered")));
  }
  for (auto* bar : dock->findChildren<QScrollBar*>()) QVERIFY2(!bar->isVisible(), qPrintable(at));

  QStringList shown;
  for (const QString& label : dock->buttonLabels()) {
    MvDockButton* button = dock->button(label);
    if (!button->shownLabel().isEmpty()) {
      shown << label;
      QCOMPARE(button->shownLabel(), kit::mvKitTr(label));  // never cut
      continue;
    }
    if (button->objectName() == QLatin1String("dockQuality")) continue;  // "Image quality"
    QHelpEvent hover(QEvent::ToolTip, button->rect().center(),
                     button->mapToGlobal(button->rect().center()));
    QApplication::sendEvent(button, &hover);
    QCOMPARE(QToolTip::text(), kit::mvKitTr(label));
    QToolTip::hideText();
  }
  QCOMPARE(shown, labelled);
}

// ---- The dock's recording mark ------------------------------------------------------

void RemoteWindowTest::recordMarkLastsAsLongAsTheRecording_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("end");
  QTest::newRow("stopped by the user") << R"({"remembered":true})" << "click";
  QTest::newRow("the session ends") << R"({"remembered":true})" << "session";
  QTest::newRow("the peer cannot record") << R"({"remembered":true,"recorder":false})" << "";
}

// A click on Record puts the red mark on it for as long as the session is
// recorded, and the mark goes when the recording does, however it ends; a
// recording that never starts never shows it.
void RemoteWindowTest::recordMarkLastsAsLongAsTheRecording() {
  QFETCH(QString, scenario);
  QFETCH(QString, end);
  QTemporaryDir videos;  // where the recordings go
  FRB::mainSetOption("video-save-directory", videos.path());
  windowSession_ = std::make_unique<SessionWindowSession>();
  start(scenario, windowSession_.get());
  MvDockButton* record = page_->controlDock()->button(QStringLiteral("Record"));
  QVERIFY(record);
  // What the user sees (the red of the mark on the button) and what the
  // button says of itself.
  auto look = [&] {
    const QImage face = record->grab().toImage();
    bool red = false;
    for (int y = 0; y < face.height() && !red; ++y)
      for (int x = 0; x < face.width() && !red; ++x) red = face.pixel(x, y) == 0xFFDC2626;
    return QStringLiteral("%1, %2")
        .arg(red ? "red" : "no red",
             record->check() == MvDockCheck::recording ? "recording" : "not recording");
  };
  const QString marked = QStringLiteral("red, recording");
  const QString plain = QStringLiteral("no red, not recording");
  QCOMPARE(look(), plain);
  pointerClick(record);
  if (end.isEmpty()) {
    QVERIFY(!page_->ffi()->recordingModel().recording());
    QCOMPARE(look(), plain);
    return;
  }
  QVERIFY(page_->ffi()->recordingModel().recording());
  QCOMPARE(look(), marked);
  runPeer(2000);  // while it records
  QCOMPARE(look(), marked);

  if (end == "click") {
    pointerClick(record);
  } else {
    windowSession_->end([] {});  // the window closes: its session ends first
  }
  pump();
  QCOMPARE(sim_.calls("session_record_screen").last(),
           QStringLiteral(R"(["%1",false,0,0])").arg(kWindowPeer));
  QCOMPARE(look(), plain);
  QCOMPARE(QDir(videos.path()).entryList(QDir::Files).size(), 1);
}

// ---- The peer's permissions -----------------------------------------------------------

void RemoteWindowTest::permissionOffReachesDockAndToolbarAlike_data() {
  QTest::addColumn<QString>("permission");
  QTest::addColumn<QStringList>("controls");  // the dock's and the bar's, then menu entries
  QTest::newRow("recording") << "recording" << QStringList{"Record", "toolbarRecording"};
  QTest::newRow("file transfer") << "file" << QStringList{"Files", "Transfer File"};
  QTest::newRow("clipboard") << "clipboard" << QStringList{"Paste", "Disable clipboard"};
}

// The peer turns a permission off while the user works: whatever records,
// transfers files or uses the clipboard goes from the dock and the toolbar
// alike, and a recording under way ends with its file closed.
void RemoteWindowTest::permissionOffReachesDockAndToolbarAlike() {
  QFETCH(QString, permission);
  QFETCH(QStringList, controls);
  QTemporaryDir videos;
  FRB::mainSetOption("video-save-directory", videos.path());
  start(QStringLiteral(R"({"remembered":true,"timeline":[
      {"at_ms":3000,"event":{"name":"permission","%1":"false"}}]})")
            .arg(permission));
  MirvanControlDock* dock = page_->controlDock();
  // The controls of `controls` that the user can reach now.
  auto offered = [&] {
    QStringList out;
    expand();
    const QStringList menus = menuLabels("toolbarControl") + menuLabels("toolbarDisplay");
    for (const QString& control : controls) {
      if (dock->button(control) || barButton(qPrintable(control)) || menus.contains(control))
        out << control;
    }
    return out;
  };
  QCOMPARE(offered(), controls);
  const bool recording = permission == QLatin1String("recording");
  if (recording) {
    pointerClick(dock->button(QStringLiteral("Record")));
    QVERIFY(page_->ffi()->recordingModel().recording());
  }

  runPeer(3000);
  QCOMPARE(offered(), QStringList());
  if (!recording) return;
  QVERIFY(!page_->ffi()->recordingModel().recording());
  QCOMPARE(sim_.calls("session_record_screen").last(),
           QStringLiteral(R"(["%1",false,0,0])").arg(kWindowPeer));
  const QStringList files = QDir(videos.path()).entryList(QDir::Files);
  QCOMPARE(files.size(), 1);
  QFile file(QDir(videos.path()).filePath(files.first()));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  QVERIFY2(lines.last().startsWith("frames "), lines.last().constData());  // written to the end
  // Whatever still asks to record (a button a moment old) starts nothing.
  const int calls = sim_.calls("session_record_screen").size();
  page_->ffi()->recordingModel().toggle();
  QVERIFY(!page_->ffi()->recordingModel().recording());
  QCOMPARE(sim_.calls("session_record_screen").size(), calls);
}

// ---- Image quality ------------------------------------------------------------------

void RemoteWindowTest::qualityHasOneNameInDockAndMenu_data() {
  QTest::addColumn<QString>("where");  // where the user chooses
  QTest::addColumn<QString>("key");
  for (const char* where : {"dock", "menu"})
    for (const char* key : {"max", "best", "low"})
      QTest::addRow("%s, %s", where, key) << where << key;
  QTest::newRow("menu, custom") << "menu" << "custom";
}

// Whichever place the user chooses an image quality in, the dock's face, its
// menu and the display menu name the same choice, and the next session of the
// peer reads it back.
void RemoteWindowTest::qualityHasOneNameInDockAndMenu() {
  QFETCH(QString, where);
  QFETCH(QString, key);
  FRB::sessionSetImageQuality(kWindowPeer, "balanced");
  FRB::sessionPeerOption(kWindowPeer, "custom_image_quality", "");  // the simulated core's store
  start(R"({"remembered":true})");
  // The dock's face, the choice its menu checks and the display menu's mark.
  auto names = [&] {
    MirvanControlDock* dock = page_->controlDock();
    auto* face = qobject_cast<MvDockButton*>(dock->findChild<QWidget*>("dockQuality"));
    QStringList out{face ? kit::mvKitTr(face->label()) : QString()};
    QPointer<kit::MvMenuRoute> route = dock->openQualityMenu();
    QString checked;
    for (auto* item : route->surface()->findChildren<QWidget*>())
      if (item->property("mvChecked").toBool()) checked = item->objectName().section(u':', 1);
    route->close();
    pump();
    out << MirvanControlDock::qualityLabel(checked).value_or(QStringLiteral("none"));
    out << displayMenuQuality();
    return out;
  };
  const QString name = *MirvanControlDock::qualityLabel(key);
  const QStringList expected{name, name, name};

  if (where == QLatin1String("dock")) {
    QPointer<kit::MvMenuRoute> route = page_->controlDock()->openQualityMenu();
    pointerClick(route->findChild<QWidget*>("menuChoice:" + key));
  } else {
    QPointer<kit::MvMenuRoute> route = openMenu("toolbarDisplay");
    pump();
    pointerClick(route->findChild<QWidget*>("menuRadio:" + key));
    if (key == QLatin1String("custom")) {
      QTRY_VERIFY(page_->findChild<QWidget*>("msgBoxButton:Close"));
      click(page_->findChild<QWidget*>("msgBoxButton:Close"));
    }
  }
  pump();
  QCOMPARE(names(), expected);

  // The window closes; the next one for the peer starts where this one ended.
  page_.reset();
  pump();
  start(R"({"remembered":true})");
  pump();
  QCOMPARE(names(), expected);
  FRB::sessionSetImageQuality(kWindowPeer, "balanced");
}

MV_QTEST_MAIN(RemoteWindowTest)
#include "remote_window_test.moc"
