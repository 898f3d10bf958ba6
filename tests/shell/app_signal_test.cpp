// The App as built, stopped by a signal while a session is open, as a desktop
// session that logs out or a terminal's Ctrl+C stops it.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "private_app_home.h"
#include "test_main.h"

namespace {

// Each wait ends when its line arrives; the ceiling only has to outlast a slow,
// sanitized build on a loaded machine.
constexpr int kCeilingMs = 120000;

// Reads the App's output until it holds `line` (true) or the App ends or the
// ceiling passes (false).
bool waitForLine(QProcess& app, QByteArray& output, const QByteArray& line) {
  QDeadlineTimer deadline(kCeilingMs);
  while (!output.contains(line)) {
    if (app.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
    app.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    output += app.readAll();
  }
  return true;
}

// Stops the App with `signal` and waits for its end: empty when it ended by
// itself with 0, else what went wrong and what it printed after the signal.
QByteArray stopWith(QProcess& app, QByteArray& output, int signal) {
  const qsizetype sent = output.size();
  if (::kill(pid_t(app.processId()), signal) != 0) return "the signal could not be sent";
  if (!app.waitForFinished(kCeilingMs)) return "the App did not end";
  output += app.readAll();
  if (app.exitStatus() != QProcess::NormalExit) return "the App crashed: " + output.mid(sent);
  // Under the sanitizers a leak found at exit fails the exit code too.
  if (app.exitCode() != 0)
    return "exit " + QByteArray::number(app.exitCode()) + ": " + output.mid(sent);
  return {};
}

}  // namespace

class AppSignalTest : public QObject {
  Q_OBJECT

 private slots:
  void endsCleanlyWithItsSessionClosed_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
  }

  void endsCleanlyWithItsSessionClosed() {
    QFETCH(int, signal);
    QTemporaryDir home;
    QProcessEnvironment env;
    // The user's stored choice keeps the AI broker and agent daemon off: their ports
    // are fixed, and other runs on this machine may hold them.
    QVERIFY(mirvan::test::mvPreparePrivateAppHome(
        home, "{\"mirvan-ai-broker-enabled\": \"N\"}", env));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(MIRVAN_APP, {"--connect", "123456789"});
    QVERIFY(app.waitForStarted(kCeilingMs));
    QByteArray output;
    // The demo peer connects at once; its permissions come with the session.
    QVERIFY2(waitForLine(app, output, "permissions: "), output.constData());

    const QByteArray stopped = stopWith(app, output, signal);
    QVERIFY2(stopped.isEmpty(), stopped.constData());

    // The session closed through its window's core, and the log has it all.
    QFile log(home.filePath("mirvan.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    const QList<QByteArray> lines = {"quitting on signal " + QByteArray::number(signal),
                                     "REMOTE PAGE dispose 123456789", "model 123456789 closed"};
    qsizetype at = 0;
    for (const QByteArray& line : lines) {
      at = written.indexOf(line, at);
      QVERIFY2(at >= 0, ("missing, or out of order: " + line + "\n" + written).constData());
    }
    QVERIFY2(!written.contains("ending the session failed"), written.constData());
  }

  // A peer that wrote in the chat: its line opened the floating chat window, whose
  // panel must not be rebuilt inside the window that is going away.
  void endsCleanlyAfterThePeerChatted_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("sessions");
    QTest::addColumn<QByteArray>("after");
    // 888999000 says hello at 1.5 s and takes the keyboard away at 5 s.
    QTest::newRow("demo peer's hello") << "888999000" << QByteArray() << QByteArray("keyboard=false");
    QTest::newRow("scenario peer's greeting")
        << "102938475"
        << QByteArray(R"({"peers":{"102938475":{"remembered":true,"chat_greeting":"hello",
                         "chat_greeting_ms":300,"timeline":[{"at_ms":1500,"event":
                         {"name":"permission","clipboard":"false"}}]}}})")
        << QByteArray("clipboard=false");
  }

  void endsCleanlyAfterThePeerChatted() {
    QFETCH(QString, peer);
    QFETCH(QByteArray, sessions);
    QFETCH(QByteArray, after);
    QTemporaryDir home;
    QProcessEnvironment env;
    QVERIFY(mirvan::test::mvPreparePrivateAppHome(
        home, "{\"mirvan-ai-broker-enabled\": \"N\"}", env));
    if (!sessions.isEmpty()) {
      QFile file(home.filePath("sessions.json"));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(sessions);
      file.close();
      env.insert("MIRVAN_SIM_SESSIONS", file.fileName());
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(MIRVAN_APP, {"--connect", peer});
    QVERIFY(app.waitForStarted(kCeilingMs));
    QByteArray output;
    // The peer's permission change comes after its chat line.
    QVERIFY2(waitForLine(app, output, after), output.constData());

    const QByteArray stopped = stopWith(app, output, SIGTERM);
    QVERIFY2(stopped.isEmpty(), stopped.constData());
    QFile log(home.filePath("mirvan.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("model " + peer.toUtf8() + " closed"));
  }
};

MV_QTEST_GUILESS_MAIN(AppSignalTest)
#include "app_signal_test.moc"
