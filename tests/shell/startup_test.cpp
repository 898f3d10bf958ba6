#include "shell/startup.h"

#include "shell/app_log.h"

#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include "common/log_files.h"
#include "models/state_global.h"
#include "test_main.h"

using namespace mirvan;

namespace {

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void routes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("route");
    QTest::newRow("none") << QStringList{} << int(AppRoute::main);
    QTest::newRow("sub-window") << QStringList{"multi_window", "3", "{}"}
                                << int(AppRoute::subWindow);
    QTest::newRow("cm") << QStringList{"--cm"} << int(AppRoute::connectionManager);
    QTest::newRow("quick") << QStringList{"--quick"} << int(AppRoute::quick);
    QTest::newRow("connect") << QStringList{"--connect", "123456789"} << int(AppRoute::main);
    QTest::newRow("only first counts") << QStringList{"x", "--cm"} << int(AppRoute::main);
  }
  void routes() {
    QFETCH(QStringList, args);
    QFETCH(int, route);
    QCOMPARE(int(routeForArgs(args)), route);
  }

  void subWindowArgs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("windowId");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("rdp");
    QTest::newRow("no json") << QStringList{"multi_window", "3"} << true << 3
                             << int(WindowType::remoteDesktop) << "" << false;
    QTest::newRow("empty json") << QStringList{"multi_window", "4", ""} << true << 4
                                << int(WindowType::remoteDesktop) << "" << false;
    QTest::newRow("file transfer") << QStringList{"multi_window", "5", R"({"type":2,"id":"42"})"}
                                   << true << 5 << int(WindowType::fileTransfer) << "42" << false;
    QTest::newRow("rdp") << QStringList{"multi_window", "6", R"({"type":3,"id":"7","isRDP":true})"}
                         << true << 6 << int(WindowType::portForward) << "7" << true;
    QTest::newRow("type 0") << QStringList{"multi_window", "1", R"({"type":0})"} << true << 1
                            << int(WindowType::main) << "" << false;
    QTest::newRow("type 7") << QStringList{"multi_window", "1", R"({"type":7})"} << true << 1
                            << int(WindowType::unknown) << "" << false;
    QTest::newRow("bad id") << QStringList{"multi_window", "x", "{}"} << true << 0
                            << int(WindowType::remoteDesktop) << "" << false;
    QTest::newRow("missing id") << QStringList{"multi_window"} << true << 0
                                << int(WindowType::remoteDesktop) << "" << false;
    QTest::newRow("not json") << QStringList{"multi_window", "2", "{type"} << false << 0 << 0 << ""
                              << false;
    QTest::newRow("json list") << QStringList{"multi_window", "2", "[1]"} << false << 0 << 0 << ""
                               << false;
    QTest::newRow("type text") << QStringList{"multi_window", "2", R"({"type":"1"})"} << false << 0
                               << 0 << "" << false;
    QTest::newRow("type fraction")
        << QStringList{"multi_window", "2", R"({"type":1.5})"} << false << 0 << 0 << "" << false;
    QTest::newRow("type null") << QStringList{"multi_window", "2", R"({"type":null})"} << false << 0
                               << 0 << "" << false;
  }
  void subWindowArgs() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(int, windowId);
    QFETCH(int, type);
    QFETCH(QString, peer);
    QFETCH(bool, rdp);
    QString error;
    const auto parsed = parseSubWindowArgs(args, &error);
    QCOMPARE(parsed.has_value(), ok);
    if (!ok) {
      QVERIFY(!error.isEmpty());
      return;
    }
    QCOMPARE(parsed->windowId, windowId);
    QCOMPARE(int(parsed->type), type);
    QCOMPARE(parsed->peerId, peer);
    QCOMPARE(parsed->isRdp, rdp);
  }

  void bootLogDirectory_data() {
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("dir");
    QTest::newRow("TMPDIR") << "/a"
                            << "/b"
                            << "/a";
    QTest::newRow("TEMP") << ""
                          << "/b"
                          << "/b";
    QTest::newRow("neither") << ""
                             << ""
                             << "/tmp";
  }
  void bootLogDirectory() {
    QFETCH(QString, tmpdir);
    QFETCH(QString, temp);
    QFETCH(QString, dir);
    auto env = [&](const char* n) { return QString(n) == "TMPDIR" ? tmpdir : temp; };
    QCOMPARE(BootLog::directoryFor(env), dir);
  }

  void bootLogKeepsTheLinesOfEachProcess() {
    QTemporaryDir dir;
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    qint64 now = 1000;
    auto env = [&](const char* n) { return QString(n) == "TMPDIR" ? dir.path() : QString(); };
    BootLog main([&] { return now; }, env, mvProcessLogName(AppRoute::main, "mirvan-startup"));
    QCOMPARE(main.path(), dir.path() + "/mirvan-startup.log");
    main.begin();
    main.step("main: bindings ready");
    now += 42;
    main.step("main: CoreBridge.init done");
    const QString mainLines =
        "=== mirvan boot ===\n+0ms  main: bindings ready\n+42ms  main: CoreBridge.init done\n";
    QCOMPARE(readText(main.path()), mainLines);
    // A session window of the same process adds its own lines.
    BootLog session([&] { return now; }, env, mvProcessLogName(AppRoute::subWindow, "mirvan-startup"));
    session.begin(false);
    session.step("main: bindings ready");
    QCOMPARE(readText(session.path()),
             mainLines + "=== mirvan boot ===\n+0ms  main: bindings ready\n");
    // Processes of their own write files of their own.
    for (AppRoute route : {AppRoute::connectionManager, AppRoute::quick}) {
      BootLog other([&] { return now; }, env, mvProcessLogName(route, "mirvan-startup"));
      QVERIFY(other.path() != main.path());
      other.begin();
      other.step("main: bindings ready");
      QCOMPARE(readText(other.path()),
               QString("=== mirvan boot ===\n+0ms  main: bindings ready\n"));
    }
    QVERIFY(readText(main.path()).startsWith(mainLines));
    // The next start of the main process begins afresh.
    BootLog again([&] { return now; }, env, mvProcessLogName(AppRoute::main, "mirvan-startup"));
    again.begin();
    QCOMPARE(readText(again.path()), QString("=== mirvan boot ===\n"));
  }

  void bootLogInUnwritablePlaceDoesNotFail() {
    auto env = [](const char*) { return QString("/nonexistent/dir"); };
    BootLog log({}, env);
    log.begin();
    log.step("still fine");
    QVERIFY(log.path().isEmpty());
  }

  void appLogKeepsDebugLinesOffStandardError_data() {
    QTest::addColumn<bool>("echoDebug");
    QTest::newRow("by default") << false;
    QTest::newRow("MIRVAN_DEBUG=1") << true;
  }
  void appLogKeepsDebugLinesOffStandardError() {
    QFETCH(bool, echoDebug);
    QTemporaryDir dir;
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    auto env = [&](const char* n) { return QString(n) == "TMPDIR" ? dir.path() : QString(); };
    const QString path = AppLog::pathFor(AppRoute::subWindow, env);
    QCOMPARE(path, dir.path() + "/mirvan.log");
    QVERIFY(AppLog::pathFor(AppRoute::connectionManager, env) != path);
    QVERIFY(AppLog::pathFor(AppRoute::quick, env) != path);
    QByteArray stderrLines;
    AppLog log(path, echoDebug, [&](const QByteArray& b) { stderrLines += b; });
    log.write(QtDebugMsg, "onPointDownImage");
    log.write(QtInfoMsg, "info");
    log.write(QtWarningMsg, "something is wrong");
    QStringList messages;
    for (const QString& line : readText(path).split('\n', Qt::SkipEmptyParts)) {
      QVERIFY(QDateTime::fromString(line.section(' ', 0, 0), Qt::ISODateWithMs).isValid());
      messages << line.section(' ', 1);
    }
    QCOMPARE(messages, (QStringList{"onPointDownImage", "info", "something is wrong"}));
    QCOMPARE(stderrLines, echoDebug ? QByteArray("onPointDownImage\ninfo\nsomething is wrong\n")
                                    : QByteArray("something is wrong\n"));
    // A new process of the kind starts the file afresh.
    AppLog next(path, echoDebug, {});
    QCOMPARE(readText(path), QString());
  }

  void appLogStartsAgainPastItsLimit() {
    QTemporaryDir dir;
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    const QString path = dir.path() + "/mirvan.log";
    AppLog log(path, false, {});
    const QString line(1000, 'x');
    qint64 before = 0;
    while (QFileInfo(path).size() >= before) {
      before = QFileInfo(path).size();
      QVERIFY(before <= AppLog::kMaxBytes);
      log.write(QtDebugMsg, line);
    }
    QVERIFY(before > AppLog::kMaxBytes - 1100);
    QVERIFY(readText(path).endsWith(" " + line + "\n"));
    QCOMPARE(readText(path).count('\n'), 1);
  }

  void subWindowLogLines() {
    QTemporaryDir dir;
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    SubWindowLog log([&](const char*) { return dir.path(); });
    log.write("runMultiWindow START wid=3 type=WindowType.remoteDesktop argument={}");
    log.write("initEnv ok");
    const QStringList lines = readText(log.path()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(QDateTime::fromString(lines[0].section(' ', 0, 0), Qt::ISODateWithMs).isValid());
    QCOMPARE(lines[1].section(' ', 1), QString("initEnv ok"));
  }

  void subWindowLogWithoutTempUsesCurrentDirectory() {
    QTemporaryDir dir;
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    SubWindowLog log([](const char*) { return QString(); });
    log.write("hello");
    QDir::setCurrent(saved);
    QVERIFY(readText(dir.path() + "/mirvan-subwindow.log").endsWith(" hello\n"));
  }

  void fullscreenChangesWindowOnce() {
    StateGlobal state;
    QList<bool> applied;
    state.setApply([&](bool on) { applied << on; });
    QCOMPARE(state.windowBorderWidth(), 1);
    QCOMPARE(state.tabBarHeight(), 28);
    QCOMPARE(state.resizeEdgeSize(), 8.0);
    state.setFullscreen(true);
    state.setFullscreen(true);
    QCOMPARE(applied, QList<bool>{true});
    QCOMPARE(state.windowBorderWidth(), 0);
    QCOMPARE(state.tabBarHeight(), 0);
    QVERIFY(!state.showChrome());
    QCOMPARE(state.resizeEdgeSize(), 0.0);
    state.setFullscreen(false);
    QCOMPARE(applied, (QList<bool>{true, false}));
    QCOMPARE(state.resizeEdgeSize(), 5.0);
    QVERIFY(state.showChrome());
  }

  void errorScreenShowsPlainText() {
    std::unique_ptr<QWidget> page(mvSubWindowErrorScreen("<b>boom</b>", "#0 main"));
    auto* label = page->findChild<QLabel*>("mvSubWindowErrorText");
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(),
             QString("Mirvan sub-window failed to start:\n\n<b>boom</b>\n\n#0 main"));
  }
};

MV_QTEST_MAIN(StartupTest)
#include "startup_test.moc"
