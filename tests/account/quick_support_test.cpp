// The quick-support window as the core starts it: a process of its own that shows
// this computer's ID and link and ends with code 0 when closed either way, or
// with code 6 when the core is not in quick mode.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/pages/quick_run_page.h"
#include "test_main.h"

class QuickSupportTest : public QObject {
  Q_OBJECT

 private slots:
  void idDisplay_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");  // empty: nothing
    QTest::newRow("nine") << "123456789" << "123 456 789";
    QTest::newRow("eight") << "12345678" << "12 345 678";
    QTest::newRow("one") << "1" << "1";
    QTest::newRow("four") << "1234" << "1 234";
    QTest::newRow("letters dropped") << "ab12c3" << "123";
    QTest::newRow("no digit") << "abc" << "";
    QTest::newRow("empty") << "" << "";
  }
  void idDisplay() {
    QFETCH(QString, id);
    QFETCH(QString, shown);
    QCOMPARE(mirvan::homeIdDisplay(id).value_or(QString()), shown);
  }

  void ownProcess_data() {
    QTest::addColumn<bool>("quickMode");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Close button") << true << "button" << 0;
    QTest::newRow("window's close") << true << "window" << 0;
    QTest::newRow("not in quick mode") << false << "button" << 6;
    QTest::newRow("Copy link, then the window's close") << true << "copy" << 0;
  }
  void ownProcess() {
    QFETCH(bool, quickMode);
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QFile scenario(dir.filePath("scenario.json"));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(QStringLiteral(R"({"identity": {"id": "123456789"},
                                       "world": {"quick_mode": %1}})")
                       .arg(quickMode ? "true" : "false")
                       .toUtf8());
    scenario.close();
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVAN_SIM_SCENARIO", scenario.fileName());
    env.insert("MIRVAN_SIM_CONFIG_DIR", dir.path());
    env.insert("TMPDIR", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(env);
    probe.start(qEnvironmentVariable("QUICK_PROBE"), {how});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), exitCode);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    if (!quickMode) {
      QVERIFY(out.isEmpty());
      // Started from a terminal, the user reads why it ended.
      const QString err = QString::fromUtf8(probe.readAllStandardError());
      QVERIFY2(err.contains("--quick: quick support runs only when the core library is in quick "
                            "mode, and it is not; exiting with 6"),
               qPrintable(err));
      return;
    }
    QVERIFY2(out.contains("id=123 456 789\n"), qPrintable(out));
    QVERIFY(out.contains("link=https://cloud.mirvan.example/web#id=123456789\n"));
    QVERIFY(out.contains("size=480x440\n"));
    if (how == "copy") {
      // Copied, and the window says so.
      QVERIFY2(out.contains("clipboard=Open this link to connect to my computer: "
                            "https://cloud.mirvan.example/web#id=123456789 "),
               qPrintable(out));
      const QString texts = out.section("texts=", 1).section('\n', 0, 0);
      QVERIFY2(texts.split('|').contains("Copied"), qPrintable(out));
    }
  }
};

MV_QTEST_MAIN(QuickSupportTest)
#include "quick_support_test.moc"
