// The App as built, started again and again on a fresh configuration, on the
// offscreen platform and on a virtual X display: every start gets past its first
// frame to what comes after it (the secrets, the broker, "--connect"), painted or
// not.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "private_app_home.h"
#include "test_main.h"

namespace {

// Each wait ends when its line arrives; the ceiling only has to outlast a slow,
// sanitized build on a loaded machine.
constexpr int kStartCeilingMs = 120000;
constexpr int kStarts = 4;

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One start: true once the start-up log says the first frame is out (or the
// bound for it passed); the App is then ended as a desktop session ends it.
bool startFinishes(const QProcessEnvironment& base, QString* why) {
  QTemporaryDir home;
  QProcessEnvironment env = base;
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("MIRVAN_SIM_CONFIG_DIR", home.filePath("core"));
  env.insert("TMPDIR", home.path());  // private: the App's logs go right there
  // The broker's port is fixed, and other runs on this machine may hold it.
  QDir().mkpath(home.filePath("core"));
  QFile options(home.filePath("core/core-options.json"));
  if (!options.open(QIODevice::WriteOnly)) return false;
  options.write("{\"local\": {\"mirvan-ai-broker-enabled\": \"N\"}}");
  options.close();
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(MIRVAN_APP, {});
  if (!app.waitForStarted(kStartCeilingMs)) return false;
  const QString log = home.filePath("mirvan-startup.log");
  QDeadlineTimer deadline(kStartCeilingMs);
  bool out = false;
  while (!(out = readFile(log).contains("runMobileApp: first frame out"))) {
    if (app.state() == QProcess::NotRunning || deadline.hasExpired()) break;
    app.waitForFinished(100);  // a tick of the wait; the App normally goes on running
  }
  if (app.state() == QProcess::Running) {
    ::kill(pid_t(app.processId()), SIGTERM);
    app.waitForFinished(kStartCeilingMs);
  }
  *why = QString::fromUtf8(readFile(log) + app.readAll());
  return out;
}

}  // namespace

class AppStartsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyStartFinishes_data() {
    QTest::addColumn<bool>("xvfb");
    QTest::newRow("offscreen") << false;
    QTest::newRow("virtual X display") << true;
  }

  void everyStartFinishes() {
    QFETCH(bool, xvfb);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess display;
    if (xvfb) {
      const QString server = QStandardPaths::findExecutable("Xvfb");
      if (server.isEmpty()) QSKIP("no Xvfb here");
      // The server picks a free display and names it on standard output.
      display.start(server, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
      QVERIFY(display.waitForStarted(kStartCeilingMs));
      QByteArray number;
      while (!number.contains('\n') && display.waitForReadyRead(kStartCeilingMs))
        number += display.readAllStandardOutput();
      QVERIFY2(!number.trimmed().isEmpty(), "Xvfb named no display");
      env.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
      env.insert("QT_QPA_PLATFORM", "xcb");
    } else {
      env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    int finished = 0;
    QStringList failures;
    for (int start = 0; start < kStarts; ++start) {
      QString why;
      if (startFinishes(env, &why))
        ++finished;
      else
        failures << QString("start %1:\n%2").arg(start).arg(why);
    }
    if (display.state() == QProcess::Running) {
      display.terminate();
      display.waitForFinished(kStartCeilingMs);
    }
    QVERIFY2(finished == kStarts, qPrintable(failures.join('\n')));
  }

  // The App started again on the same configuration while it runs, with a peer to
  // connect to: the second start says the App is already running and ends; the
  // running App brings its window forward and opens the session the second start
  // asked for.
  void secondStartOnTheSameConfigurationHandsOver() {
    QTemporaryDir home;
    QProcessEnvironment env;
    QVERIFY(mirvan::test::mvPreparePrivateAppHome(
        home, "{\"mirvan-ai-broker-enabled\": \"N\", \"mv_onboarding_seen\": \"Y\"}", env));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(MIRVAN_APP, {});
    QVERIFY(first.waitForStarted(kStartCeilingMs));
    QByteArray firstOut;
    auto waitFor = [&](const QByteArray& line) {
      QDeadlineTimer deadline(kStartCeilingMs);
      while (!firstOut.contains(line)) {
        if (first.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
        first.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        firstOut += first.readAll();
      }
      return true;
    };
    QVERIFY2(waitFor("runMobileApp: first frame out"), firstOut.constData());

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(MIRVAN_APP, {"--connect", "123456789"});
    QVERIFY(second.waitForStarted(kStartCeilingMs));
    const bool ended = second.waitForFinished(kStartCeilingMs);
    const QByteArray secondOut = second.readAll();
    if (!ended) {
      second.kill();
      second.waitForFinished(kStartCeilingMs);
    }
    QVERIFY2(ended, secondOut.constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(secondOut.contains("Mirvan is already running with this configuration"),
             secondOut.constData());

    // The running App took the arguments: the demo peer's session opens there.
    QVERIFY2(waitFor("started again: --connect 123456789"), firstOut.constData());
    QVERIFY2(waitFor("permissions: "), firstOut.constData());
    QCOMPARE(first.state(), QProcess::Running);
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(kStartCeilingMs));
    QCOMPARE(first.exitCode(), 0);
  }
};

MV_QTEST_GUILESS_MAIN(AppStartsTest)
#include "app_starts_test.moc"
