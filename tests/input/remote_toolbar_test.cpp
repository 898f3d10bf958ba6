// The remote page's toolbar, prompts and reconnection on the real page and
// the simulated core: each test starts a page for a scenario of the peer,
// drives the widgets as a user would and reads back what the core received.
// The session clock runs by hand; the peer's own clock too.
#include <dlfcn.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include "bidi_order.h"
#include "common/custom_alert_dialog.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mv_auto_reconnect_banner.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "desktop/widgets/select_user_session_dialog.h"
#include "generated/frb.h"
#include "manual_session_clock.h"
#include "models/ffi.h"
#include "models/peer_states.h"
#include "models/window_engine.h"
#include "remote_sim_support.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::click;
using mirvan::testing::SimControls;
using mirvan::testing::textsOf;

namespace {

const QString kToolbarPeer = QStringLiteral("777000111");

}  // namespace

class RemoteToolbarTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void handleExpandsAndAsksForTheScreen();
  void barFoldsAfterTheImageHoldsThePointer_data();
  void barFoldsAfterTheImageHoldsThePointer();
  void buttonsFollowPlatformAndPermissions_data();
  void buttonsFollowPlatformAndPermissions();
  void monitorSwitcher();
  void keyboardMenu_data();
  void keyboardMenu();
  void controlMenuEntries_data();
  void controlMenuEntries();
  void displayMenuEntries_data();
  void displayMenuEntries();
  void customQualitySends_data();
  void customQualitySends();
  void customAlreadyCurrentOpensOnlyTheDialog();
  void customQualityGoesWithItsDialog();
  void windowFitNumbers_data();
  void windowFitNumbers();
  void adjustWindowFitsTheFrame();
  void recording();
  void restartConfirmation();
  void restartQuestionKeepsThePeersIdInOrder();
  void osPassword_data();
  void osPassword();
  void blockInputFollowsThePeer();
  void pasteSendsClipboardText();
  void passwordDialog();
  void waitingForAcceptNeedsNoPassword();
  void wrongPasswordRetries();
  void twoFactorCodes();
  void userSessionPreselection();
  void userSessionKeys();
  void lostConnectionShowsTheBannerUntilThePeerIsBack();
  void offlinePeerIsWaitedForThenGivenUp();
  void closeAsksFirst();
  void imageFollowsTheWindowSize();
  void keyboardPermissionReachesTheImage();

 private:
  void start(const QString& scenario, const QString& peer = kToolbarPeer);
  // Lets the peer's posted items arrive.
  void pump(int turns = 8) {
    sim_.drain();
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
  }
  void runPeer(int ms) {
    sim_.advance(ms);
    pump();
  }
  RemoteMenuBar* bar() const { return page_->toolbar(); }
  QWidget* barButton(const char* name) const {
    for (QWidget* w : bar()->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(bar())) return w;
    return nullptr;
  }
  void expand() {
    if (!page_->toolbarExpanded()) click(bar()->findChild<QWidget*>("toolbarHandle"));
  }
  kit::MvMenuRoute* openMenu(const char* button) {
    expand();
    click(barButton(button));
    auto routes = page_->findChildren<kit::MvMenuRoute*>();
    for (auto* r : routes)
      if (!r->isClosed()) return r;
    return nullptr;
  }
  // The items of an open menu: labels, "---" for dividers, "[x]" after a
  // marked radio or a checked switch.
  QStringList menuItems(kit::MvMenuRoute* route) const;
  QWidget* menuItem(kit::MvMenuRoute* route, const QString& label) const;
  void closeMenus() {
    for (auto* r : page_->findChildren<kit::MvMenuRoute*>()) r->close();
    QCoreApplication::processEvents();
  }
  QWidget* dialog(const char* name) const {
    for (QWidget* w : page_->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QStringList openDialogs() const { return page_->ffi()->dialogManager().openTags(); }

  SimControls sim_;
  QTemporaryDir config_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
  testing::ManualSchedule schedule_;
  std::unique_ptr<RemotePage> page_;
  bool fullscreen_ = false;
  int screenAsks_ = 0;
  QString screenAnswer_;
  std::optional<QRect> frameSet_;
  int closed_ = 0;
  QStringList toasts_;
};

void RemoteToolbarTest::initTestCase() {
  qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
  QVERIFY(sim_.load(MIRVAN_SIM_LIBRARY));
  engine_ = std::make_unique<WindowEngine>(QStringLiteral(MIRVAN_SIM_LIBRARY));
  engine_->initBridge();
  scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  registerKitSessionServices();
  registerConnectionPromptServices();
  schedule_.install();
  sessionServices().closeConnection = [this](FFI&) { ++closed_; };
  sessionServices().showToast = [this](const QString& text, int) { toasts_ << text; };
}

void RemoteToolbarTest::init() {
  // Every test starts from a core that never saw the peer.
  char* path = sim_.optionsPath();
  QFile::remove(QString::fromUtf8(path));
  free(path);
  sim_.reset();
  sim_.manualClock(true);
  fullscreen_ = false;
  screenAsks_ = 0;
  screenAnswer_ = R"({"frame":{"l":0,"t":0,"r":2560,"b":1440},
                      "visibleFrame":{"l":0,"t":25,"r":2560,"b":1400},"scaleFactor":1})";
  frameSet_.reset();
  closed_ = 0;
  toasts_.clear();
}

void RemoteToolbarTest::cleanup() {
  page_.reset();
  pump();
}

void RemoteToolbarTest::start(const QString& scenario, const QString& peer) {
  sim_.scenario(peer.toUtf8().constData(), scenario.toUtf8().constData());
  RemotePageEnv env;
  env.isFullscreen = [this] { return fullscreen_; };
  env.setFullscreen = [this](bool on) { fullscreen_ = on; };
  env.showToast = [this](const QString& text) { toasts_ << text; };
  env.toolbar.windowInfo = [this](QObject*, std::function<void(const QString&)> reply) {
    ++screenAsks_;
    reply(screenAnswer_);
  };
  env.toolbar.windowFrame = [] { return std::optional<QRect>(QRect(100, 80, 1280, 800)); };
  env.toolbar.setWindowFrame = [this](const QRect& r) { frameSet_ = r; };
  env.toolbar.viewSize = [] { return QSizeF(1280, 800); };
  page_ = std::make_unique<RemotePage>(peer, env);
  page_->resize(1280, 800);
  page_->show();
  QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  page_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  pump();
}

QStringList RemoteToolbarTest::menuItems(kit::MvMenuRoute* route) const {
  QStringList out;
  if (!route) return out;
  auto* layout = route->surface()->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* item = layout->itemAt(i)->widget();
    if (!item) continue;
    if (item->objectName() == QLatin1String("menuDivider")) {
      out << QStringLiteral("---");
      continue;
    }
    QString label;
    for (auto* t : item->findChildren<kit::MvText*>()) label += t->text();
    bool marked = false;
    for (auto* icon : item->findChildren<QWidget*>())
      if (qobject_cast<kit::MvIcon*>(icon) && icon->isVisibleTo(item) &&
          item->objectName().startsWith(QLatin1String("menuRadio")))
        marked = true;
    if (auto* check = item->findChild<QWidget*>("menuCheck"))
      marked = check->property("mvOn").toBool();
    out << label + (marked ? QStringLiteral(" [x]") : QString());
  }
  return out;
}

QWidget* RemoteToolbarTest::menuItem(kit::MvMenuRoute* route, const QString& label) const {
  if (!route) return nullptr;
  auto* layout = route->surface()->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* item = layout->itemAt(i)->widget();
    if (!item) continue;
    QString text;
    for (auto* t : item->findChildren<kit::MvText*>()) text += t->text();
    if (text == label) return item;
  }
  return nullptr;
}

// ---- The bar ------------------------------------------------------------------

void RemoteToolbarTest::handleExpandsAndAsksForTheScreen() {
  start(R"({"remembered":true})");
  QWidget* handle = bar()->findChild<QWidget*>("toolbarHandle");
  QCOMPARE(bar()->handleColor().rgba(), 0x1FFFFFFFu);
  QCOMPARE(handle->toolTip(), QStringLiteral("Show Menubar"));
  QVERIFY(!barButton("toolbarClose"));
  click(handle);
  QVERIFY(page_->toolbarExpanded());
  QCOMPARE(screenAsks_, 1);
  QCOMPARE(bar()->screen()->frame, QRectF(0, 0, 2560, 1440));
  QCOMPARE(handle->toolTip(), QStringLiteral("Hide Menubar"));
  QVERIFY(barButton("toolbarClose"));
  click(handle);
  QVERIFY(!page_->toolbarExpanded());
  QCOMPARE(screenAsks_, 1);
  // The bar sits at the top centre of the image.
  QVERIFY(qAbs(bar()->geometry().center().x() - bar()->parentWidget()->width() / 2) <= 1);
  QCOMPARE(bar()->y(), 0);
}

void RemoteToolbarTest::barFoldsAfterTheImageHoldsThePointer_data() {
  QTest::addColumn<bool>("pinned");
  QTest::addColumn<int>("leaveAfterMs");  // -1: the pointer stays
  QTest::addColumn<bool>("expandedAfter");
  QTest::newRow("pointer stays") << false << -1 << false;
  QTest::newRow("pointer leaves before the end") << false << 4000 << true;
  QTest::newRow("pinned") << true << -1 << true;
}

void RemoteToolbarTest::barFoldsAfterTheImageHoldsThePointer() {
  QFETCH(bool, pinned);
  QFETCH(int, leaveAfterMs);
  QFETCH(bool, expandedAfter);
  start(R"({"remembered":true})");
  expand();
  if (pinned) click(barButton("toolbarPin"));
  QCOMPARE(barButton("toolbarPin")->toolTip(),
           pinned ? QStringLiteral("Unpin menubar") : QStringLiteral("Pin menubar"));
  page_->enterView();
  if (leaveAfterMs >= 0) {
    schedule_.advance(leaveAfterMs);
    page_->leaveView();
  }
  schedule_.advance(4999 - std::max(0, leaveAfterMs));
  QVERIFY(page_->toolbarExpanded());
  schedule_.advance(1);
  QCOMPARE(page_->toolbarExpanded(), expandedAfter);
}

void RemoteToolbarTest::buttonsFollowPlatformAndPermissions_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QStringList>("buttons");
  const QStringList all = {"toolbarPin",       "toolbarFullscreen", "toolbarMonitor",
                           "toolbarControl",   "toolbarDisplay",    "toolbarKeyboard",
                           "toolbarChat",      "toolbarRecording",  "toolbarClose"};
  QTest::newRow("mac, permissions on") << R"({"remembered":true})" << all;
  QStringList android = all;
  android.insert(2, "toolbarMobileActions");
  QTest::newRow("android") << R"({"remembered":true,"platform":"Android"})" << android;
  QStringList noKeyboard = all;
  noKeyboard.removeAll("toolbarKeyboard");
  QTest::newRow("keyboard off") << R"({"remembered":true,"permissions":{"keyboard":"false"}})"
                                << noKeyboard;
  QStringList noRecording = all;
  noRecording.removeAll("toolbarRecording");
  QTest::newRow("recording off") << R"({"remembered":true,"permissions":{"recording":"false"}})"
                                 << noRecording;
  QTest::newRow("nothing reported") << R"({"remembered":true,"permissions":{}})" << all;
}

void RemoteToolbarTest::buttonsFollowPlatformAndPermissions() {
  QFETCH(QString, scenario);
  QFETCH(QStringList, buttons);
  start(scenario);
  expand();
  QStringList shown;
  for (QWidget* w : bar()->findChildren<QWidget*>()) {
    if (w->objectName().startsWith("toolbar") && w->objectName() != "toolbarHandle" &&
        w->isVisibleTo(bar()))
      shown << w->objectName();
  }
  QCOMPARE(shown, buttons);
  // A permission event changes the bar at once.
  page_->ffi()->ffiModel().dispatch(
      SessionEvent::parse(R"({"name":"permission","keyboard":"false"})"), kToolbarPeer);
  QVERIFY(!barButton("toolbarKeyboard"));
  page_->ffi()->ffiModel().dispatch(
      SessionEvent::parse(R"({"name":"permission","keyboard":"true"})"), kToolbarPeer);
  QVERIFY(barButton("toolbarKeyboard"));
}

void RemoteToolbarTest::monitorSwitcher() {
  start(R"({"remembered":true,"current_display":1})");
  expand();
  QCOMPARE(barButton("toolbarMonitor")->accessibleDescription(), QStringLiteral("2/2"));
  auto* route = openMenu("toolbarMonitor");
  QVERIFY(route);
  click(route->findChild<QWidget*>("monitor2"));
  QVERIFY(sim_.calls("session_switch_display").isEmpty());
  route = openMenu("toolbarMonitor");
  click(route->findChild<QWidget*>("monitor1"));
  QCOMPARE(sim_.calls("session_switch_display"), QStringList{R"(["777000111",0])"});
  QCOMPARE(CurrentDisplayState::find(kToolbarPeer).toInt(), 0);
  QCOMPARE(page_->ffi()->ffiModel().pi().currentDisplay, 0);
  QCOMPARE(barButton("toolbarMonitor")->accessibleDescription(), QStringLiteral("1/2"));
}

void RemoteToolbarTest::keyboardMenu_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QStringList>("items");
  QTest::newRow("mac") << "Mac OS"
                       << QStringList{"Legacy mode [x]", "Map mode", "Translate mode",
                                      "Swap control and command keys"};
  QTest::newRow("linux") << "Linux" << QStringList{"Legacy mode [x]", "Map mode", "Translate mode"};
}

void RemoteToolbarTest::keyboardMenu() {
  QFETCH(QString, platform);
  QFETCH(QStringList, items);
  FRB::sessionSetKeyboardMode(kToolbarPeer, "legacy");
  start(QStringLiteral(R"({"remembered":true,"platform":"%1"})").arg(platform));
  QPointer<kit::MvMenuRoute> route = openMenu("toolbarKeyboard");
  QCOMPARE(menuItems(route), items);
  click(menuItem(route, "Map mode"));
  QCOMPARE(sim_.calls("session_set_keyboard_mode").last(), R"(["777000111","map"])");
  QVERIFY(!route->isClosed());  // choosing a mode leaves the menu open
  if (platform == "Mac OS") {
    // The switch shows what it wrote, after a toggle and in a menu opened again,
    // and turns off the same way.
    const QString swap = QStringLiteral("Swap control and command keys");
    click(menuItem(route, swap));
    QCOMPARE(sim_.calls("session_peer_option").last(), R"(["777000111","allow_swap_key","Y"])");
    QTRY_VERIFY(route.isNull() || route->isClosed());
    route = openMenu("toolbarKeyboard");
    QVERIFY(menuItems(route).contains(swap + " [x]"));
    click(menuItem(route, swap));
    QCOMPARE(sim_.calls("session_peer_option").last(), R"(["777000111","allow_swap_key",""])");
    route = openMenu("toolbarKeyboard");
    QVERIFY(menuItems(route).contains(swap));
    closeMenus();
  }
  FRB::sessionSetKeyboardMode(kToolbarPeer, "legacy");
}

void RemoteToolbarTest::controlMenuEntries_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QStringList>("items");
  const QStringList head = {"OS Password", "Transfer File", "TCP Tunneling", "---"};
  const QStringList tail = {"Insert Lock", "Refresh", "Paste", "Reset canvas"};
  QTest::newRow("mac") << R"({"remembered":true,"permissions":{}})"
                       << head + QStringList{"Restart Remote Device"} + tail;
  QTest::newRow("mac with secure attention")
      << R"({"remembered":true,"sas_enabled":true,"permissions":{}})"
      << head + QStringList{"Insert Ctrl + Alt + Del", "Restart Remote Device"} + tail;
  QTest::newRow("linux") << R"({"remembered":true,"platform":"Linux","permissions":{}})"
                         << head + QStringList{"Insert Ctrl + Alt + Del", "Restart Remote Device"} +
                                tail;
  QTest::newRow("windows")
      << R"({"remembered":true,"platform":"Windows","sas_enabled":true,"permissions":{}})"
      << head + QStringList{"Insert Ctrl + Alt + Del",
                            "Restart Remote Device",
                            "Insert Lock",
                            "Block user input",
                            "Refresh",
                            "Paste",
                            "Reset canvas"};
  QTest::newRow("android, restart not reported")
      << R"({"remembered":true,"platform":"Android","permissions":{}})" << head + tail;
  QTest::newRow("android, restart allowed")
      << R"({"remembered":true,"platform":"Android","permissions":{"restart":"true"}})"
      << head + QStringList{"Restart Remote Device"} + tail;
  QTest::newRow("restart refused")
      << R"({"remembered":true,"platform":"Linux","permissions":{"restart":"false"}})"
      << head + QStringList{"Insert Ctrl + Alt + Del"} + tail;
  QTest::newRow("keyboard off")
      << R"({"remembered":true,"platform":"Linux","permissions":{"keyboard":"false"}})"
      << head + QStringList{"Restart Remote Device", "Refresh", "Reset canvas"};
  QTest::newRow("clipboard off, no version")
      << R"({"remembered":true,"version":"","permissions":{"clipboard":"false"}})"
      << head + QStringList{"Restart Remote Device", "Insert Lock", "Reset canvas"};
}

void RemoteToolbarTest::controlMenuEntries() {
  QFETCH(QString, scenario);
  QFETCH(QStringList, items);
  start(scenario);
  QCOMPARE(menuItems(openMenu("toolbarControl")), items);
}

void RemoteToolbarTest::displayMenuEntries_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<bool>("hostHasCodecs");
  QTest::addColumn<QString>("screen");  // "" none, "big", "small"
  QTest::addColumn<QStringList>("items");
  const QStringList styles = {"Scale original",       "Scale adaptive [x]", "Scale shrink", "---",
                              "Scroll automatically", "Scrollbar",          "---"};
  const QStringList quality = {"Maximum quality",    "Best quality", "Balanced [x]",
                               "Fast (low latency)", "Custom…",      "---"};
  const QStringList codecs = {"Auto", "VP9 [x]", "H264"};
  const QStringList toggles = {"Show remote cursor", "Show quality monitor", "Mute",
                               "Disable clipboard", "Lock after session end"};
  const char* h264 = R"(,"hwcodec":{"h264":true,"h265":false})";
  QTest::newRow("mac, no screen information")
      << QStringLiteral(R"({"remembered":true%1})").arg(h264) << true << ""
      << styles + quality + codecs + toggles;
  QTest::newRow("a screen larger than the display")
      << QStringLiteral(R"({"remembered":true%1})").arg(h264) << true << "big"
      << QStringList{"Adjust Window", "---"} + styles + quality + codecs + toggles;
  QTest::newRow("a screen too small") << QStringLiteral(R"({"remembered":true%1})").arg(h264)
                                      << true << "small" << styles + quality + codecs + toggles;
  QTest::newRow("no hardware codec here") << QStringLiteral(R"({"remembered":true%1})").arg(h264)
                                          << false << "" << styles + quality + toggles;
  QTest::newRow("peer without codecs")
      << R"({"remembered":true,"hwcodec":{"h264":false,"h265":false}})" << true << ""
      << styles + quality + toggles;
  QTest::newRow("empty codec answer")
      << R"({"remembered":true,"hwcodec":""})" << true << "" << styles + quality + toggles;
  QTest::newRow("codec question fails")
      << R"({"remembered":true,"hwcodec":null})" << true << "" << styles + quality + toggles;
  QTest::newRow("codec answer not JSON")
      << R"({"remembered":true,"hwcodec":"h264"})" << true << "" << styles + quality + toggles;
  QTest::newRow("windows")
      << QStringLiteral(R"({"remembered":true,"platform":"Windows"%1})").arg(h264) << true << ""
      << styles + quality + codecs + toggles + QStringList{"Privacy mode"};
  QTest::newRow("audio off")
      << QStringLiteral(R"({"remembered":true,"permissions":{"audio":"false"}%1})").arg(h264)
      << true << ""
      << styles + quality + codecs +
             QStringList{"Show remote cursor", "Show quality monitor", "Disable clipboard",
                         "Lock after session end"};
  QTest::newRow("keyboard off on windows")
      << QStringLiteral(R"({"remembered":true,"platform":"Windows",
                            "permissions":{"keyboard":"false"}%1})")
             .arg(h264)
      << true << ""
      << styles + quality + codecs +
             QStringList{"Show remote cursor", "Show quality monitor", "Mute"};
}

void RemoteToolbarTest::displayMenuEntries() {
  QFETCH(QString, scenario);
  QFETCH(bool, hostHasCodecs);
  QFETCH(QString, screen);
  QFETCH(QStringList, items);
  sim_.set("has_hwcodec", hostHasCodecs ? "true" : "false");
  if (screen.isEmpty()) screenAnswer_.clear();
  if (screen == "small")
    screenAnswer_ = R"({"frame":{"l":0,"t":0,"r":1440,"b":900},
                        "visibleFrame":{"l":0,"t":25,"r":1440,"b":900},"scaleFactor":1})";
  start(scenario);
  QCOMPARE(menuItems(openMenu("toolbarDisplay")), items);
  sim_.set("has_hwcodec", "true");
}

void RemoteToolbarTest::customQualitySends_data() {
  QTest::addColumn<QString>("storedQuality");  // "" none
  QTest::addColumn<QString>("storedFps");
  QTest::addColumn<int>("moveQualityTo");  // 0: untouched
  QTest::addColumn<bool>("closeAtOnce");   // Close before the slider's second is over
  QTest::addColumn<QStringList>("qualitySent");
  QTest::addColumn<QStringList>("fpsSent");
  QTest::newRow("nothing stored, untouched")
      << ""
      << "" << 0 << true << QStringList{"50"} << QStringList{"30"};
  QTest::newRow("low quality is raised, high fps replaced")
      << "5"
      << "75" << 0 << true << QStringList{"10"} << QStringList{"30"};
  QTest::newRow("high quality is cut, fractional fps cut")
      << "150"
      << "45.7" << 0 << true << QStringList{"100"} << QStringList{"45"};
  QTest::newRow("moved, then the second passes")
      << ""
      << "" << 70 << false << QStringList{"70"} << QStringList{"30"};
  QTest::newRow("moved, closed at once: the pending value still goes")
      << ""
      << "" << 70 << true << QStringList{"50", "70"} << QStringList{"30"};
}

void RemoteToolbarTest::customQualitySends() {
  QFETCH(QString, storedQuality);
  QFETCH(QString, storedFps);
  QFETCH(int, moveQualityTo);
  QFETCH(bool, closeAtOnce);
  QFETCH(QStringList, qualitySent);
  QFETCH(QStringList, fpsSent);
  FRB::sessionSetImageQuality(kToolbarPeer, "balanced");
  FRB::sessionPeerOption(kToolbarPeer, "custom_image_quality", "");  // the simulated core's store
  FRB::sessionPeerOption(kToolbarPeer, "custom-fps", storedFps);
  start(R"({"remembered":true})");
  if (!storedQuality.isEmpty()) {
    FRB::sessionSetCustomImageQuality(kToolbarPeer, storedQuality.toInt());
    FRB::sessionSetImageQuality(kToolbarPeer, "balanced");
  }
  sim_.reset();
  auto* route = openMenu("toolbarDisplay");
  click(menuItem(route, "Custom…"));
  QTRY_VERIFY(dialog("customQuality"));
  QCOMPARE(sim_.calls("session_set_image_quality"), QStringList{R"(["777000111","custom"])"});
  if (moveQualityTo)
    dialog("customQuality")->findChild<QSlider*>("qualitySlider")->setValue(moveQualityTo);
  if (!closeAtOnce) schedule_.advance(1000);
  click(page_->findChild<QWidget*>("msgBoxButton:Close"));
  QVERIFY(!dialog("customQuality"));
  schedule_.advance(1000);  // a pending slider value goes now
  QStringList quality;
  for (const QString& c : sim_.calls("session_set_custom_image_quality"))
    quality << c.section(',', 1).chopped(1);
  QStringList fps;
  for (const QString& c : sim_.calls("session_set_custom_fps")) fps << c.section(',', 1).chopped(1);
  QCOMPARE(quality, qualitySent);
  QCOMPARE(fps, fpsSent);
  // Nothing of the dialog stays behind once its values went.
  QTRY_VERIFY(page_->ffi()->findChildren<QObject*>("customQualityValues").isEmpty());
  FRB::sessionPeerOption(kToolbarPeer, "custom-fps", "");
}

// Each opening of "Custom" keeps its values only while its dialog is open or
// a moved slider's value is still to go, however the dialog closes.
void RemoteToolbarTest::customQualityGoesWithItsDialog() {
  FRB::sessionSetImageQuality(kToolbarPeer, "custom");
  start(R"({"remembered":true})");
  auto values = [&] { return page_->ffi()->findChildren<QObject*>("customQualityValues").size(); };
  for (const char* way : {"Close", "Escape", "another dialog"}) {
    click(menuItem(openMenu("toolbarDisplay"), "Custom…"));
    QTRY_VERIFY(dialog("customQuality"));
    dialog("customQuality")->findChild<QSlider*>("qualitySlider")->setValue(80);
    QCOMPARE(values(), 1);
    if (QByteArray(way) == "Close") {
      click(page_->findChild<QWidget*>("msgBoxButton:Close"));
    } else if (QByteArray(way) == "Escape") {
      QTest::keyClick(dialog("customQuality"), Qt::Key_Escape);
    } else {
      mvClientClose(page_->ffi()->dialogManager());
    }
    QTRY_VERIFY2(!dialog("customQuality"), way);
    QCOMPARE(values(), 1);  // the slider's value is still to go
    schedule_.advance(1000);
    QTRY_COMPARE(values(), 0);
    page_->ffi()->dialogManager().dismissAll();
  }
  FRB::sessionSetImageQuality(kToolbarPeer, "balanced");
}

void RemoteToolbarTest::customAlreadyCurrentOpensOnlyTheDialog() {
  FRB::sessionSetImageQuality(kToolbarPeer, "custom");
  start(R"({"remembered":true})");
  sim_.reset();
  click(menuItem(openMenu("toolbarDisplay"), "Custom…"));
  QTRY_VERIFY(dialog("customQuality"));
  QVERIFY(sim_.calls("session_set_image_quality").isEmpty());
  FRB::sessionSetImageQuality(kToolbarPeer, "balanced");
}

// ---- Fitting the window -------------------------------------------------------

void RemoteToolbarTest::windowFitNumbers_data() {
  QTest::addColumn<int>("remoteCount");
  QTest::addColumn<bool>("fullscreen");
  QTest::addColumn<QSize>("screen");  // frame; the visible frame is 25 shorter
  QTest::addColumn<double>("scale");
  QTest::addColumn<QSize>("display");
  QTest::addColumn<bool>("offered");
  // The page adds 2 across and 44 + 56 + 2 down outside full screen.
  QTest::newRow("room to spare") << 1 << false << QSize(2560, 1440) << 1.0 << QSize(1920, 1080)
                                 << true;
  QTest::newRow("display as large as the screen")
      << 1 << false << QSize(2560, 1440) << 1.0 << QSize(2560, 1440) << false;
  QTest::newRow("one pixel short in height")
      << 1 << false << QSize(1922 + 1, 1080 + 102) << 1.0 << QSize(1920, 1080) << false;
  QTest::newRow("exactly one pixel to spare")
      << 1 << false << QSize(1922 + 1, 1080 + 103) << 1.0 << QSize(1920, 1080) << true;
  QTest::newRow("scale two") << 1 << false << QSize(2560, 1440) << 2.0 << QSize(1280, 720) << false;
  QTest::newRow("full screen uses the visible frame, no chrome")
      << 1 << true << QSize(1921, 1106) << 1.0 << QSize(1920, 1080) << true;
  QTest::newRow("two remote sessions")
      << 2 << false << QSize(2560, 1440) << 1.0 << QSize(1920, 1080) << false;
}

void RemoteToolbarTest::windowFitNumbers() {
  QFETCH(int, remoteCount);
  QFETCH(bool, fullscreen);
  QFETCH(QSize, screen);
  QFETCH(double, scale);
  QFETCH(QSize, display);
  QFETCH(bool, offered);
  const MvScreenInfo info{QRectF(QPointF(0, 0), QSizeF(screen)),
                          QRectF(QPointF(0, 25), QSizeF(screen.width(), screen.height() - 25)),
                          scale};
  QCOMPARE(mvWindowCanBeAdjusted(remoteCount, info, fullscreen, display), offered);
  QVERIFY(!mvWindowCanBeAdjusted(1, std::nullopt, fullscreen, display));
}

void RemoteToolbarTest::adjustWindowFitsTheFrame() {
  start(R"({"remembered":true,"displays":[{"x":0,"y":0,"width":1920,"height":1080}]})");
  fullscreen_ = true;
  auto* route = openMenu("toolbarDisplay");
  QVERIFY(menuItem(route, "Adjust Window"));
  click(menuItem(route, "Adjust Window"));
  QVERIFY(!fullscreen_);
  // 1920 + 2 wide and 1080 + 102 high, centred on the old frame (100, 80,
  // 1280 x 800) and kept inside the visible frame (top 25).
  QVERIFY(frameSet_);
  QCOMPARE(*frameSet_, QRect(0, 25, 1922, 1182));
  const MvScreenInfo screen = *mvParseWindowInfo(screenAnswer_);
  const QSize display(1920, 1080);
  // Centred on the old frame where it fits, pushed back inside where not.
  QCOMPARE(mvFitWindowFrame(screen, QRect(600, 300, 800, 600), QSizeF(800, 600), display),
           QRect(39, 25, 1922, 1182));
  QCOMPARE(mvFitWindowFrame(screen, QRect(1500, 900, 800, 600), QSizeF(800, 600), display),
           QRect(638, 218, 1922, 1182));
  // A window whose frame is larger than its view keeps that decoration.
  QCOMPARE(mvFitWindowFrame(screen, QRect(600, 300, 800, 628), QSizeF(800, 600), display).size(),
           QSize(1922, 1182 + 28));
}

// ---- Recording, restart, OS password, input --------------------------------------

void RemoteToolbarTest::recording() {
  QTemporaryDir videos;
  FRB::mainSetOption("video-save-directory", videos.path());
  start(R"({"remembered":true,"displays":[{"x":0,"y":0,"width":1280,"height":720}]})");
  expand();
  QCOMPARE(barButton("toolbarRecording")->toolTip(), QStringLiteral("Start session recording"));
  click(barButton("toolbarRecording"));
  QCOMPARE(sim_.calls("session_record_screen"), QStringList{R"(["777000111",true,1280,720])"});
  QCOMPARE(sim_.calls("session_refresh").size(), 1);
  QCOMPARE(barButton("toolbarRecording")->toolTip(), QStringLiteral("Stop session recording"));
  click(barButton("toolbarRecording"));
  QCOMPARE(sim_.calls("session_record_screen").last(), R"(["777000111",false,0,0])");
  QCOMPARE(toasts_, QStringList{"Recording saved to: " + videos.path()});
  QCOMPARE(QDir(videos.path()).entryList(QDir::Files).size(), 1);
  page_.reset();

  toasts_.clear();
  start(R"({"remembered":true,"recorder":false})", QStringLiteral("777000222"));
  expand();
  click(barButton("toolbarRecording"));
  QVERIFY(!page_->ffi()->recordingModel().recording());
  QCOMPARE(barButton("toolbarRecording")->toolTip(), QStringLiteral("Start session recording"));
  QCOMPARE(toasts_, QStringList{"Recording could not start"});
  FRB::mainSetOption("video-save-directory", "");
}

// The peer names its user and host: an override there cannot turn the ID round.
void RemoteToolbarTest::restartQuestionKeepsThePeersIdInOrder() {
  start(R"({"remembered":true,"username":"ann","hostname":"box \u202e","restart_ms":3000})");
  click(menuItem(openMenu("toolbarControl"), "Restart Remote Device"));
  QTRY_VERIFY(dialog("restartText"));
  const QString line = static_cast<QLabel*>(dialog("restartText"))->text().section('\n', -1);
  QVERIFY2(line.startsWith("ann@box"), qPrintable(line));
  QVERIFY2(mirvan::testing::mvVisualOrder(line).endsWith("(777000111) ?"),
           qPrintable(line + " reads " + mirvan::testing::mvVisualOrder(line)));
  click(dialog("restartCancel"));
  QTRY_VERIFY(!dialog("restartText"));
}

void RemoteToolbarTest::restartConfirmation() {
  start(R"({"remembered":true,"username":"ann","hostname":"box","restart_ms":3000})");
  click(menuItem(openMenu("toolbarControl"), "Restart Remote Device"));
  QTRY_VERIFY(dialog("restartText"));
  QCOMPARE(static_cast<QLabel*>(dialog("restartText"))->text(),
           QStringLiteral("Are you sure you want to restart \nann@box(777000111) ?"));
  click(dialog("restartCancel"));
  QTRY_VERIFY(!dialog("restartText"));
  pump();
  QVERIFY(sim_.calls("session_restart_remote_device").isEmpty());
  click(menuItem(openMenu("toolbarControl"), "Restart Remote Device"));
  QTRY_VERIFY(dialog("restartOk"));
  click(dialog("restartOk"));
  pump();
  QCOMPARE(sim_.calls("session_restart_remote_device").size(), 1);
  // The peer goes down with a box that has OK only, and comes back.
  QTRY_VERIFY(page_->findChild<QWidget*>("msgBoxButton:OK"));
  QVERIFY(!page_->findChild<QWidget*>("msgBoxButton:Cancel"));
  runPeer(3000);
  QTRY_VERIFY(!page_->findChild<QWidget*>("msgBoxButton:OK"));
}

void RemoteToolbarTest::osPassword_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("autoLogin");  // "-": never stored
  QTest::addColumn<bool>("checked");
  QTest::newRow("nothing stored") << ""
                                  << "-" << false;
  QTest::newRow("auto login on") << "secret"
                                 << "Y" << true;
  QTest::newRow("another answer counts as on") << "secret"
                                               << "1" << true;
}

void RemoteToolbarTest::osPassword() {
  QFETCH(QString, stored);
  QFETCH(QString, autoLogin);
  QFETCH(bool, checked);
  FRB::sessionPeerOption(kToolbarPeer, "os-password", stored);
  FRB::sessionPeerOption(kToolbarPeer, "auto-login", autoLogin == "-" ? QString() : autoLogin);
  start(R"({"remembered":true})");
  click(menuItem(openMenu("toolbarControl"), "OS Password"));
  QTRY_VERIFY(dialog("osPasswordDialog"));
  auto* field = dialog("osPasswordField")->findChild<QLineEdit*>();
  QCOMPARE(field->text(), stored);
  auto* check = static_cast<QCheckBox*>(dialog("osPasswordAutoLogin"));
  QCOMPARE(check->isChecked(), checked);
  field->setText("  new pass  ");
  check->setChecked(!checked);
  click(dialog("osPasswordOk"));
  QCOMPARE(FRB::sessionGetOption(kToolbarPeer, "os-password"), QStringLiteral("new pass"));
  QCOMPARE(FRB::sessionGetOption(kToolbarPeer, "auto-login").value_or(QString()),
           checked ? QString() : QStringLiteral("Y"));
  // The password itself never reaches the call records.
  QVERIFY(!sim_.calls("session_peer_option").join(' ').contains("new pass"));
  FRB::sessionPeerOption(kToolbarPeer, "os-password", "");
  FRB::sessionPeerOption(kToolbarPeer, "auto-login", "");
}

void RemoteToolbarTest::blockInputFollowsThePeer() {
  start(R"({"remembered":true,"platform":"Windows"})");
  auto* route = openMenu("toolbarControl");
  click(menuItem(route, "Block user input"));
  pump();
  QCOMPARE(sim_.calls("session_toggle_option").last(), R"(["777000111","block-input"])");
  QVERIFY(BlockInputState::find(kToolbarPeer).toBool());
  route = openMenu("toolbarControl");
  QVERIFY(menuItem(route, "Unblock user input"));
  click(menuItem(route, "Unblock user input"));
  pump();
  QCOMPARE(sim_.calls("session_toggle_option").last(), R"(["777000111","unblock-input"])");
  QVERIFY(!BlockInputState::find(kToolbarPeer).toBool());
}

void RemoteToolbarTest::pasteSendsClipboardText() {
  start(R"({"remembered":true})");
  QGuiApplication::clipboard()->setText("hello there");
  click(menuItem(openMenu("toolbarControl"), "Paste"));
  QCOMPARE(sim_.calls("session_input_string"), QStringList{R"(["777000111","hello there"])"});
  QGuiApplication::clipboard()->clear();
  click(menuItem(openMenu("toolbarControl"), "Paste"));
  QCOMPARE(sim_.calls("session_input_string").size(), 1);
}

// ---- Prompts -------------------------------------------------------------------

void RemoteToolbarTest::passwordDialog() {
  start(R"({"password":"pw"})");
  QTRY_VERIFY(dialog("passwordDialog"));
  QVERIFY(textsOf(page_.get()).contains("Password Required"));
  QVERIFY(!dialog("passwordNote"));
  auto* field = dialog("passwordField")->findChild<QLineEdit*>();
  QTRY_VERIFY(field->hasFocus());
  auto* remember = static_cast<QCheckBox*>(dialog("rememberPassword"));
  QVERIFY(!remember->isChecked());
  field->setText("   ");
  click(dialog("passwordOk"));
  QVERIFY(sim_.calls("session_login").isEmpty());
  QVERIFY(dialog("passwordDialog"));
  field->setText("  pw  ");
  remember->setChecked(true);
  click(dialog("passwordOk"));
  // Masked in the records; the peer accepted the trimmed password.
  QCOMPARE(sim_.calls("session_login"), QStringList{R"(["777000111","***",true])"});
  pump();
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QVERIFY(!dialog("passwordDialog"));
}

void RemoteToolbarTest::waitingForAcceptNeedsNoPassword() {
  start(R"({"password_prompt":"waiting","accept_after_ms":2000})");
  QTRY_VERIFY(dialog("passwordDialog"));
  QVERIFY(textsOf(page_.get()).contains("Waiting for Accept"));
  QVERIFY(dialog("passwordNote"));
  QVERIFY(!dialog("passwordField")->findChild<QLineEdit*>()->hasFocus());
  runPeer(2000);
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QVERIFY(!dialog("passwordDialog"));
}

// A wrong password's box stands alone where the password was asked for, and
// Enter, Retry and Cancel answer it.
void RemoteToolbarTest::wrongPasswordRetries() {
  start(R"({"password":"pw"})");
  QTRY_VERIFY(dialog("passwordDialog"));
  dialog("passwordField")->findChild<QLineEdit*>()->setText("nope");
  click(dialog("passwordOk"));
  pump();
  QTRY_VERIFY(dialog("wrongPasswordDialog"));
  // Nothing of the wait for the answer stays behind it.
  QCOMPARE(openDialogs().size(), 1);
  QTRY_VERIFY(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTRY_VERIFY(dialog("passwordDialog"));
  QVERIFY(!dialog("wrongPasswordDialog"));
  dialog("passwordField")->findChild<QLineEdit*>()->setText("nope");
  click(dialog("passwordOk"));
  pump();
  QTRY_VERIFY(dialog("wrongPasswordDialog"));
  QCOMPARE(openDialogs().size(), 1);
  click(dialog("wrongPasswordRetry"));
  QTRY_VERIFY(dialog("passwordDialog"));
  QVERIFY(!dialog("wrongPasswordDialog"));
  dialog("passwordField")->findChild<QLineEdit*>()->setText("nope");
  click(dialog("passwordOk"));
  pump();
  QTRY_VERIFY(dialog("wrongPasswordCancel"));
  click(dialog("wrongPasswordCancel"));
  QCOMPARE(closed_, 1);
}

void RemoteToolbarTest::twoFactorCodes() {
  start(R"({"password":"pw","tfa":"123456","tfa_replies":{"111111":"reused"}})");
  QTRY_VERIFY(dialog("passwordDialog"));
  dialog("passwordField")->findChild<QLineEdit*>()->setText("pw");
  click(dialog("passwordOk"));
  pump();
  QTRY_VERIFY(dialog("tfaDialog"));
  QVERIFY(!dialog("tfaReply"));
  auto code = [this] { return dialog("tfaCode")->findChild<QLineEdit*>(); };
  struct Case {
    const char* typed;
    const char* sent;  // nullptr: nothing sent
    const char* reply;
  };
  const Case cases[] = {
      {"12345", nullptr, nullptr},
      {"1234567", nullptr, nullptr},
      {"12a456", nullptr, nullptr},
      {"999 999", "999999", "Wrong code. Try again."},
      {"111111", "111111", "This code was already used, wait for the next one"},
  };
  for (const Case& c : cases) {
    const int before = sim_.calls("session_send_tfa_code").size();
    code()->setText(QString::fromLatin1(c.typed));
    QTest::keyClick(dialog("tfaCode")->findChild<QLineEdit*>(), Qt::Key_Return);
    if (!c.sent) {
      QVERIFY2(dialog("tfaFormatError"), c.typed);
      QCOMPARE(sim_.calls("session_send_tfa_code").size(), before);
      continue;
    }
    // Recorded masked: one call per valid code, however often Enter came.
    QCOMPARE(sim_.calls("session_send_tfa_code").size(), before + 1);
    pump();
    QTRY_VERIFY(dialog("tfaReply"));
    QCOMPARE(static_cast<QLabel*>(dialog("tfaReply"))->text(), QString::fromLatin1(c.reply));
  }
  code()->setText("123 456");
  click(dialog("tfaOk"));
  pump();
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
}

void RemoteToolbarTest::userSessionPreselection() {
  auto content = [](std::initializer_list<int> ids) {
    QJsonArray list;
    for (int id : ids)
      list.append(QJsonObject{{"id", id}, {"domain", ""}, {"username", "u" + QString::number(id)}});
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
  };
  auto ask = [&](std::initializer_list<int> ids) -> SelectUserSessionDialog* {
    const QJsonObject ev{{"name", "select_user_session"}, {"content", content(ids)}};
    page_->ffi()->ffiModel().dispatch(SessionEvent::parse(QJsonDocument(ev).toJson().toStdString()),
                                      kToolbarPeer);
    QCoreApplication::processEvents();
    for (auto* d : page_->findChildren<SelectUserSessionDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  };
  start(R"({"remembered":true})");
  auto* dialogWidget = ask({1, 2});
  QVERIFY(dialogWidget);
  QCOMPARE(dialogWidget->current(), 1);
  QCOMPARE(dialogWidget->selector()->currentText(), QStringLiteral("u1"));
  dialogWidget->selector()->setCurrentIndex(1);
  emit dialogWidget->selector()->activated(1);
  dialogWidget->submit();
  pump();
  QCOMPARE(sim_.calls("session_on_session_select").last(), R"(["777000111",2])");
  QCOMPARE(ask({1, 2})->current(), 2);
  QCOMPARE(ask({3})->current(), 3);
  // A list that changes while the dialog is open moves the choice with it.
  dialogWidget = ask({1, 2});
  page_->ffi()->ffiModel().setUserSessions({{5, "", "five"}});
  QCOMPARE(dialogWidget->current(), 5);
  page_->ffi()->ffiModel().setUserSessions({});
  QVERIFY(!dialogWidget->current());
  QVERIFY(!dialogWidget->okButton()->isEnabled());
}

void RemoteToolbarTest::userSessionKeys() {
  start(R"({"remembered":true,"user_sessions":[{"id":4,"domain":"","username":"dee"}]})");
  QTRY_VERIFY(page_->findChild<SelectUserSessionDialog*>());
  auto* alert = page_->findChild<SelectUserSessionDialog*>()->findChild<kit::CustomAlertDialog*>();
  QTest::keyClick(alert, Qt::Key_Return);
  pump();
  QCOMPARE(sim_.calls("session_on_session_select"), QStringList{R"(["777000111",4])"});
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QCOMPARE(page_->ffi()->ffiModel().pi().username, QStringLiteral("dee"));
  page_.reset();
  start(R"({"remembered":true,"user_sessions":[{"id":4,"domain":"","username":"dee"}]})",
        QStringLiteral("777000222"));
  QTRY_VERIFY(page_->findChild<SelectUserSessionDialog*>());
  alert = page_->findChild<SelectUserSessionDialog*>()->findChild<kit::CustomAlertDialog*>();
  QTest::keyClick(alert, Qt::Key_Escape);
  QCOMPARE(closed_, 1);
}

// ---- Reconnection and the offline wait ----------------------------------------------

void RemoteToolbarTest::lostConnectionShowsTheBannerUntilThePeerIsBack() {
  start(R"({"remembered":true,"outcome":"lost","lost_after_ms":100,"lost_reconnects":2})");
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QVERIFY(!page_->reconnectBanner()->isVisible());
  runPeer(100);
  QTRY_VERIFY(page_->reconnectBanner()->isVisible());
  QVERIFY(openDialogs().isEmpty());  // the banner stands in for a box
  // Reconnects after 1, then 2, then 4 seconds; the third brings the peer back.
  for (int delay : {1000, 2000, 4000}) {
    const int before = sim_.calls("session_reconnect").size();
    schedule_.advance(delay - 1);
    QCOMPARE(sim_.calls("session_reconnect").size(), before);
    schedule_.advance(1);
    QCOMPARE(sim_.calls("session_reconnect").size(), before + 1);
    pump();
  }
  QTRY_VERIFY(!page_->reconnectBanner()->isVisible());
}

void RemoteToolbarTest::offlinePeerIsWaitedForThenGivenUp() {
  start(R"({"remembered":true,"outcome":"offline"})");
  QTRY_VERIFY(dialog("offlineWait"));
  auto text = [this] { return static_cast<QLabel*>(dialog("offlineWaitText"))->text(); };
  QCOMPARE(text(),
           QStringLiteral("The remote computer is not online yet. Retrying automatically for "
                          "another 60 s."));
  QVERIFY(!openDialogs().contains(QRegularExpression("^\\d+$")));  // no Connecting... over it
  schedule_.advance(5000);
  QCOMPARE(sim_.calls("session_reconnect").size(), 1);
  pump();  // the peer answers with another offline report
  QCOMPARE(text(),
           QStringLiteral("The remote computer is not online yet. Retrying automatically for "
                          "another 55 s."));
  for (int i = 0; i < 11; ++i) {
    schedule_.advance(5000);
    pump();
  }
  QTRY_VERIFY(page_->findChild<QWidget*>("msgBoxText"));
  QVERIFY(!dialog("offlineWait"));
  QVERIFY(static_cast<QLabel*>(page_->findChild<QWidget*>("msgBoxText"))
              ->text()
              .startsWith("The remote computer is offline."));
  click(page_->findChild<QWidget*>("msgBoxButton:OK"));
  QCOMPARE(closed_, 1);
}

void RemoteToolbarTest::closeAsksFirst() {
  start(R"({"remembered":true})");
  expand();
  click(barButton("toolbarClose"));
  QTRY_VERIFY(page_->findChild<QWidget*>("msgBoxButton:Cancel"));
  QVERIFY(textsOf(page_.get()).contains("Are you sure you want to close the connection?"));
  QCOMPARE(closed_, 0);
  click(page_->findChild<QWidget*>("msgBoxButton:OK"));
  QCOMPARE(closed_, 1);
}

// ---- The image ------------------------------------------------------------------

void RemoteToolbarTest::imageFollowsTheWindowSize() {
  FRB::sessionPeerOption(kToolbarPeer, "view-style", "adaptive");
  start(R"({"remembered":true,"displays":[{"x":0,"y":0,"width":1920,"height":1080}]})");
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QTRY_COMPARE(page_->ffi()->canvasModel().scale(), (800.0 - 102) / 1080);
  page_->resize(962, 800);
  QTRY_COMPARE(page_->ffi()->canvasModel().scale(), 960.0 / 1920);
  fullscreen_ = true;
  page_->onFullscreenChanged(true);
  QTRY_COMPARE(page_->ffi()->canvasModel().scale(), 962.0 / 1920);
  FRB::sessionPeerOption(kToolbarPeer, "view-style", "");
}

void RemoteToolbarTest::keyboardPermissionReachesTheImage() {
  start(
      R"({"remembered":true,"timeline":[{"at_ms":1000,"event":{"name":"permission","keyboard":"false"}},
                                          {"at_ms":2000,"event":{"name":"permission","keyboard":"true"}}]})");
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
  QVERIFY(page_->imageView()->keyboardEnabled());
  runPeer(1000);
  QTRY_VERIFY(!page_->imageView()->keyboardEnabled());
  runPeer(1000);
  QTRY_VERIFY(page_->imageView()->keyboardEnabled());
}

MV_QTEST_MAIN(RemoteToolbarTest)
#include "remote_toolbar_test.moc"
