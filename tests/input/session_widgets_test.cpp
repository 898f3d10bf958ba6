// The session bar and the control dock as the page builds them.
#include <QMenu>
#include <QtTest>

#include "common/atoms.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mirvan_session_bar.h"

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
};

void SessionWidgetsTest::barTags_data() {
  QTest::addColumn<bool>("connected");
  QTest::addColumn<int>("latency");  // -1: none
  QTest::addColumn<QString>("resolution");
  QTest::addColumn<QString>("seal");
  QTest::addColumn<QStringList>("tags");
  QTest::newRow("latency only") << true << 42 << ""
                                << "" << QStringList{"42 ms"};
  QTest::newRow("all figures") << true << 7 << "1920×1080"
                               << "Direct" << QStringList{"7 ms", "1920×1080", "Direct"};
  QTest::newRow("disconnected, nothing known") << false << -1 << ""
                                               << "" << QStringList{};
}

void SessionWidgetsTest::barTags() {
  QFETCH(bool, connected);
  QFETCH(int, latency);
  QFETCH(QString, resolution);
  QFETCH(QString, seal);
  QFETCH(QStringList, tags);
  MirvanSessionBarData d;
  d.title = "alice";
  d.connected = connected;
  if (latency >= 0) d.latencyMs = latency;
  if (!resolution.isEmpty()) d.resolution = resolution;
  if (!seal.isEmpty()) d.sealLabel = seal;
  // Built with these values, or handed them after others: both show the same.
  MirvanSessionBarData other;
  other.title = "bob";
  other.connected = !connected;
  other.latencyMs = 900;
  other.resolution = "640×480";
  other.sealLabel = "Relay";
  MirvanSessionBar built(d);
  MirvanSessionBar updated(other);
  updated.setData(d);
  for (MirvanSessionBar* bar : {&built, &updated}) {
    QCOMPARE(bar->tagTexts(), tags);
    QCOMPARE(bar->findChild<kit::MvText*>("sessionBarTitle")->text(), QString("alice"));
    auto* status = bar->findChild<kit::MvTag*>("sessionBarStatus");
    QVERIFY(status);
    QCOMPARE(status->label()->text(), connected ? QString("Connected") : QString("Disconnected"));
    QCOMPARE(status->kind(), connected ? kit::MvTagKind::online : kit::MvTagKind::offline);
    auto* dot = status->findChild<kit::MvDot*>();
    QVERIFY(dot);
    QCOMPARE(dot->status(), connected ? kit::MvDotStatus::online : kit::MvDotStatus::offline);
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
  MirvanControlDock dock(a);
  QVERIFY(dock.button("Fast (low latency)"));
  dock.setQualityKey(key);
  QVERIFY2(dock.button(face), qPrintable(dock.buttonLabels().join(",")));
  QStringList keys, checkedKeys, withTooltip;
  for (QAction* item : dock.qualityMenu()->actions()) {
    keys << item->data().toString();
    if (item->isChecked()) checkedKeys << item->data().toString();
    if (!item->toolTip().isEmpty() && item->toolTip() != item->text()) {
      withTooltip << item->data().toString();
    }
  }
  for (QAction* item : dock.qualityMenu()->actions()) item->trigger();
  QCOMPARE(keys, (QStringList{"max", "best", "balanced", "low", "custom"}));
  QCOMPARE(checkedKeys, checked.isEmpty() ? QStringList{} : QStringList{checked});
  QCOMPARE(withTooltip, QStringList{"max"});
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
  QVERIFY(dock.groupsStrip()->width() > dock.width());
}

QTEST_MAIN(SessionWidgetsTest)
#include "session_widgets_test.moc"
