// The session bar and the control dock as the page builds them.
#include <QtTest>

#include "bidi_order.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mirvan_session_bar.h"
#include "test_main.h"

using namespace mirvan;

class SessionWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void barTags_data();
  void barTags();
  void dockButtons_data();
  void dockButtons();
  void dockQualityMenu_data();
  void dockQualityMenu();
  void narrowDockKeepsDisconnectVisible();
  void textsFitOrEndWithEllipsis_data();
  void textsFitOrEndWithEllipsis();
  void peersNameKeepsTheIdInOrder_data();
  void peersNameKeepsTheIdInOrder();
};

void SessionWidgetsTest::barTags_data() {
  QTest::addColumn<int>("status");  // MvSessionStatus
  QTest::addColumn<int>("latency");  // -1: none
  QTest::addColumn<QString>("resolution");
  QTest::addColumn<QString>("seal");
  QTest::addColumn<QString>("statusText");
  QTest::addColumn<int>("kind");  // MvTagKind
  QTest::addColumn<int>("dot");   // MvDotStatus
  QTest::addColumn<QStringList>("tags");
  using S = MvSessionStatus;
  using K = kit::MvTagKind;
  using D = kit::MvDotStatus;
  QTest::newRow("latency only") << int(S::connected) << 42 << ""
                                << "" << "Connected" << int(K::online) << int(D::online)
                                << QStringList{"42 ms"};
  QTest::newRow("all figures") << int(S::connected) << 7 << "1920×1080"
                               << "Direct" << "Connected" << int(K::online) << int(D::online)
                               << QStringList{"7 ms", "1920×1080", "Direct"};
  QTest::newRow("disconnected, nothing known")
      << int(S::disconnected) << -1 << "" << "" << "Disconnected" << int(K::offline)
      << int(D::offline) << QStringList{};
  const std::pair<S, const char*> onTheWay[] = {
      {S::connecting, "Connecting..."},
      {S::waitingForAccept, "Waiting for Accept"},
      {S::waitingForPassword, "Password Required"},
      {S::waitingForCode, "Two-factor authentication"},
      {S::reconnecting, "Reconnecting..."},
      {S::offline, "Waiting for the remote computer"}};
  for (const auto& [status, text] : onTheWay)
    QTest::newRow(text) << int(status) << -1 << "800×600" << "" << text << int(K::away)
                        << int(D::away) << QStringList{"800×600"};
}

void SessionWidgetsTest::barTags() {
  QFETCH(int, status);
  QFETCH(int, latency);
  QFETCH(QString, resolution);
  QFETCH(QString, seal);
  QFETCH(QString, statusText);
  QFETCH(int, kind);
  QFETCH(int, dot);
  QFETCH(QStringList, tags);
  MirvanSessionBarData d;
  d.title = "alice";
  d.status = MvSessionStatus(status);
  if (latency >= 0) d.latencyMs = latency;
  if (!resolution.isEmpty()) d.resolution = resolution;
  if (!seal.isEmpty()) d.sealLabel = seal;
  // Built with these values, or handed them after others: both show the same.
  MirvanSessionBarData other;
  other.title = "bob";
  other.status = d.status == MvSessionStatus::connected ? MvSessionStatus::disconnected
                                                        : MvSessionStatus::connected;
  other.latencyMs = 900;
  other.resolution = "640×480";
  other.sealLabel = "Relay";
  MirvanSessionBar built(d);
  MirvanSessionBar updated(other);
  updated.setData(d);
  for (MirvanSessionBar* bar : {&built, &updated}) {
    QCOMPARE(bar->tagTexts(), tags);
    QCOMPARE(bar->findChild<kit::MvText*>("sessionBarTitle")->text(), QString("alice"));
    auto* tag = bar->findChild<kit::MvTag*>("sessionBarStatus");
    QVERIFY(tag);
    QCOMPARE(tag->label()->text(), statusText);
    QCOMPARE(int(tag->kind()), kind);
    auto* statusDot = tag->findChild<kit::MvDot*>();
    QVERIFY(statusDot);
    QCOMPARE(int(statusDot->status()), dot);
    QCOMPARE(bar->height(), MirvanSessionBar::kHeight);
  }
}

void SessionWidgetsTest::dockButtons_data() {
  QTest::addColumn<bool>("systemMonitor");
  QTest::addColumn<QStringList>("labels");
  QTest::newRow("with system monitor")
      << true << QStringList{"Quality", "Fullscreen", "Controls", "Files",     "System monitor",
                             "Record",  "Health",     "Report",   "Translate", "Ask AI"};
  QTest::newRow("without system monitor")
      << false << QStringList{"Quality", "Fullscreen", "Controls",  "Files", "Record",
                              "Health",  "Report",     "Translate", "Ask AI"};
}

void SessionWidgetsTest::dockButtons() {
  QFETCH(bool, systemMonitor);
  QFETCH(QStringList, labels);
  QStringList pressed;
  MirvanControlDockActions a;
  a.qualityKey = "unheard-of";
  auto note = [&pressed](const char* what) { return [&pressed, what] { pressed << what; }; };
  a.onFullscreen = note("fullscreen");
  a.onControls = note("controls");
  a.onFiles = note("files");
  if (systemMonitor) a.onSystemMonitor = note("monitor");
  a.onRecord = note("record");
  a.onHealth = note("health");
  a.onReport = note("report");
  a.onTranslate = note("translate");
  a.onAskAi = note("ask");
  a.micButton = new QWidget;
  a.micButton->setObjectName("mic");
  MirvanControlDock dock(a);
  QCOMPARE(dock.buttonLabels(), labels);
  QVERIFY(dock.findChild<QWidget*>("dockAiGroup")->findChild<QWidget*>("mic"));
  for (const QString& label : labels.mid(1)) dock.button(label)->click();
  QCOMPARE(pressed.size(), labels.size() - 1);
  QCOMPARE(pressed.contains("monitor"), systemMonitor);
  // The peer's platform arrives later and may add or remove the system monitor.
  dock.setSystemMonitor(systemMonitor ? std::function<void()>() : note("monitor later"));
  QCOMPARE(dock.buttonLabels().contains("System monitor"), !systemMonitor);
  if (!systemMonitor) {
    dock.button("System monitor")->click();
    QCOMPARE(pressed.last(), QString("monitor later"));
  }
}

void SessionWidgetsTest::dockQualityMenu_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("face");
  QTest::addColumn<QString>("checked");  // empty: none
  QTest::newRow("max") << "max"
                       << "Maximum quality"
                       << "max";
  QTest::newRow("balanced") << "balanced"
                            << "Balanced"
                            << "balanced";
  QTest::newRow("unknown") << "other"
                           << "Quality"
                           << "";
}

void SessionWidgetsTest::dockQualityMenu() {
  QFETCH(QString, key);
  QFETCH(QString, face);
  QFETCH(QString, checked);
  QStringList chosen;
  MirvanControlDockActions a;
  a.qualityKey = "low";
  a.onQuality = [&chosen](const QString& k) { chosen << k; };
  QWidget window;
  kit::KitScope::attach(&window);
  window.resize(900, 400);
  auto* dock = new MirvanControlDock(a, &window);
  dock->setGeometry(0, 400 - MirvanControlDock::kHeight, 900, MirvanControlDock::kHeight);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(dock->button("Fast (low latency)"));
  dock->setQualityKey(key);
  QVERIFY2(dock->button(face), qPrintable(dock->buttonLabels().join(",")));
  QWidget* faceButton = dock->findChild<QWidget*>("dockQuality");
  QCOMPARE(faceButton->toolTip(), QString("Image quality"));
  QStringList keys;
  for (const auto& choice : MirvanControlDock::qualityChoices()) {
    keys << choice.value;
    // Each choice opens the menu afresh, as a click on the face does.
    QTest::mouseClick(faceButton, Qt::LeftButton);
    auto* route = window.findChild<kit::MvMenuRoute*>();
    QVERIFY(route);
    QStringList checkedKeys, withTooltip;
    for (auto* item : route->surface()->findChildren<QWidget*>()) {
      if (!item->objectName().startsWith("menuChoice:")) continue;
      const QString itemKey = item->objectName().section(':', 1);
      QCOMPARE(item->height(), 48);
      if (item->property("mvChecked").toBool()) checkedKeys << itemKey;
      if (!item->toolTip().isEmpty()) withTooltip << itemKey;
    }
    QCOMPARE(checkedKeys, checked.isEmpty() ? QStringList{} : QStringList{checked});
    QCOMPARE(withTooltip, QStringList{"max"});
    // The dock sits at the window's bottom: the menu opens above its own button.
    const QRect menu = route->surface()->geometry();
    const QRect button(faceButton->mapTo(&window, QPoint(0, 0)), faceButton->size());
    QCOMPARE(menu.left(), button.left());
    QCOMPARE(menu.bottom(), button.top() - 1);
    QTest::mouseClick(route->surface()->findChild<QWidget*>("menuChoice:" + choice.value),
                      Qt::LeftButton);
    QVERIFY(route->isClosed());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCOMPARE(keys, (QStringList{"max", "best", "balanced", "low", "custom"}));
  QCOMPARE(chosen, keys);  // every item can be chosen
}

void SessionWidgetsTest::narrowDockKeepsDisconnectVisible() {
  MirvanControlDockActions a;
  a.qualityKey = "balanced";
  a.onDisconnect = [] {};
  MirvanControlDock dock(a);
  dock.resize(360, MirvanControlDock::kHeight);
  dock.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dock));
  QWidget* disconnect = dock.disconnectButton();
  QVERIFY(disconnect->isVisible());
  QVERIFY(dock.rect().contains(disconnect->geometry()));
  // Too narrow for its controls even without labels, the dock keeps their width
  // and the session groups stay clear of Disconnect.
  QVERIFY(dock.width() > 360);
  QVERIFY(dock.groupsStrip()->geometry().right() < disconnect->geometry().left());
}

// The widths of the remote window in the screenshots and the real App, and a
// narrow one.
void SessionWidgetsTest::textsFitOrEndWithEllipsis_data() {
  QTest::addColumn<int>("width");
  QTest::newRow("1360") << 1360;
  QTest::newRow("680") << 680;
  QTest::newRow("420") << 420;
}

void SessionWidgetsTest::textsFitOrEndWithEllipsis() {
  QFETCH(int, width);
  const QChar ellipsis(0x2026);
  MirvanSessionBarData d;
  d.title = "Alexandra Konstantinopolskaya-Smith";
  d.peerIdText = "123 456 789";
  d.platformLabel = "Windows";
  d.initials = "AK";
  d.status = MvSessionStatus::connected;
  d.latencyMs = 42;
  d.resolution = "1920×1080";
  d.sealLabel = "End-to-end encrypted";
  MirvanSessionBar bar(d);
  bar.resize(width, MirvanSessionBar::kHeight);
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  for (auto* text : bar.findChildren<kit::MvText*>()) {
    if (!text->isVisibleTo(&bar)) continue;
    const QString painted = text->paintedLine();
    QVERIFY2(painted == text->shownText() || painted.endsWith(ellipsis), qPrintable(text->shownText() + " -> [" + painted + "] w=" + QString::number(text->width())));
    // Nothing runs past the bar's right padding, where the window would chop it.
    const QRect onBar(text->mapTo(&bar, QPoint(0, 0)), text->size());
    QVERIFY2(onBar.right() < width - 16, qPrintable(text->shownText()));
  }
  // With room to spare the whole name shows.
  if (width >= 1360) {
    auto* title = bar.findChild<kit::MvText*>("sessionBarTitle");
    QCOMPARE(title->paintedLine(), d.title);
  }

  // The dock's labels are never cut: each is whole or, in a narrow dock, left out.
  MirvanControlDockActions a;
  a.qualityKey = "custom";
  a.onDisconnect = [] {};
  MirvanControlDock dock(a);
  dock.resize(width, MirvanControlDock::kHeight);
  dock.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dock));
  for (const QString& label : dock.buttonLabels()) {
    const QString shown = dock.button(label)->shownLabel();
    QVERIFY2(shown.isEmpty() || shown == kit::mvKitTr(label), qPrintable(shown));
  }
}

void SessionWidgetsTest::peersNameKeepsTheIdInOrder_data() {
  QTest::addColumn<QString>("name");  // the peer's user or host name
  QTest::newRow("a right-to-left override") << QString::fromUtf8("Lima Desk \u202e");
  QTest::newRow("a name in Hebrew") << QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd");
  QTest::newRow("a pop before an override") << QString::fromUtf8("Lima \u2069\u202e Desk");
}

// The title is the peer's name; beside it the window shows the peer's ID.
void SessionWidgetsTest::peersNameKeepsTheIdInOrder() {
  QFETCH(QString, name);
  MirvanSessionBarData d;
  d.title = name;
  d.peerIdText = "564 738 291";
  d.status = MvSessionStatus::connected;
  MirvanSessionBar bar(d);
  const QString shown = bar.findChild<kit::MvText*>("sessionBarTitle")->text();
  QVERIFY2(testing::mvIdStaysInOrderAfter(shown, "564738291"),
           qPrintable(shown + " reads " + testing::mvVisualOrder(shown + "   564738291")));
}

MV_QTEST_MAIN(SessionWidgetsTest)
#include "session_widgets_test.moc"
