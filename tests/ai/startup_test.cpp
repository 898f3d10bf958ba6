// The main window's AI services as the App's shell starts them, on real window
// engines over the simulated core: the broker runs only when the App asks for it
// and the stored choice allows it, and it reads its token only once the keychain
// answered, never replacing the stored one with a new token.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

#include "common/secure_store.h"
#include "held_keychain.h"
#include "desktop/widgets/mv_main_window_shell.h"
#include "models/ai/broker.h"
#include "models/engine_shell_core.h"
#include "models/mv_application.h"
#include "models/shell_window.h"
#include "shell/app.h"
#include "shell/window_pages.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::HeldKeychain;

namespace {

const QString kBrokerTokenKey = QStringLiteral("mirvan-ai-broker-token");

// The status line of one GET through the broker, or the empty text. The broker
// answers on this thread, so the wait runs its events.
QByteArray statusOf(int port, const QByteArray& token) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  socket.write("GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  (void)QTest::qWaitFor(
      [&] {
        answer += socket.readAll();
        return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
      },
      10000);
  return answer.left(answer.indexOf("\r\n"));
}

}  // namespace

class AiStartupTest : public QObject {
  Q_OBJECT

  // The simulated core keeps one options folder for the whole process.
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("MIRVAN_CORE_LIB"), "MIRVAN_CORE_LIB names the core");
    QVERIFY(dir_.isValid());
    chmod(dir_.path().toLocal8Bit().constData(), 0700);
    qputenv("MIRVAN_SIM_CONFIG_DIR", (dir_.path() + "/core").toUtf8());
    qputenv("XDG_STATE_HOME", (dir_.path() + "/state").toUtf8());
    QVERIFY(QDir().mkpath(dir_.path() + "/core"));
    registerWindowPages();
  }

  void brokerStartsWhenAskedOnceTheKeychainAnswered_data() {
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("storedChoice");
    QTest::addColumn<bool>("runs");
    QTest::newRow("left off unless asked") << false << QByteArray() << false;
    QTest::newRow("asked, no stored choice") << true << QByteArray() << true;
    QTest::newRow("asked, stored on") << true << QByteArray("Y") << true;
    QTest::newRow("asked, stored off") << true << QByteArray("N") << false;
  }

  void brokerStartsWhenAskedOnceTheKeychainAnswered() {
    QFETCH(bool, asked);
    QFETCH(QByteArray, storedChoice);
    QFETCH(bool, runs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile::remove(dir_.path() + "/core/core-options.json");
    QFile options(dir_.path() + "/core/core-options.json");
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write("{\"local\": {\"mirvan-ai-broker-enabled\": \"" + storedChoice + "\"}}");
    options.close();
    auto items = std::make_shared<HeldKeychain::Items>();
    items->values.insert(kBrokerTokenKey, "kept-broker-token");

    WindowHost host;
    MirvanApp::Options o;
    o.makeCore =
        mvEngineShellCoreFactory({"--core-lib=" + qEnvironmentVariable("MIRVAN_CORE_LIB")});
    o.window.preferencesPath = dir.path() + "/prefs.ini";
    o.window.keychain = [items] { return std::make_unique<HeldKeychain>(items); };
    o.env = [&dir](const char*) { return dir.path(); };
    o.exit = [](int) {};
    o.ai.start = asked;
    o.ai.brokerPort = 0;  // any free port: other runs may hold the stored one
    auto app = std::make_unique<MirvanApp>(host, o);
    app->main({});
    QTRY_VERIFY(!items->queued.isEmpty());  // the keychain is being read
    ShellWindow* shell = app->shell(0);
    QVERIFY(shell);
    WindowEngine* engine = mvEngineOf(shell->core());
    QVERIFY(engine);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    MirvanBroker* broker = mvBrokerOf(engine);
    QVERIFY(!broker || !broker->isRunning());
    QVERIFY(items->writes.isEmpty());

    items->release();
    QTRY_VERIFY(shell->secureStore()->isReady());
    QTRY_VERIFY(host.window(0)->findChild<MvMainWindowShell*>());
    broker = mvBrokerOf(engine);
    QVERIFY(broker);
    QCOMPARE(broker->isRunning(), runs);
    QVERIFY(!items->writes.contains(kBrokerTokenKey));
    QCOMPARE(items->values.value(kBrokerTokenKey), QString("kept-broker-token"));
    if (runs) {
      QCOMPARE(broker->token(), QString("kept-broker-token"));
      QVERIFY(broker->port() > 0);
      QCOMPARE(statusOf(broker->port(), "kept-broker-token"), QByteArray("HTTP/1.1 200 OK"));
      QCOMPARE(statusOf(broker->port(), "another-token"), QByteArray("HTTP/1.1 401 Unauthorized"));
    }
  }
};

MV_TEST_MAIN(argc, argv) {
  MvApplication app(argc, argv);  // events run in their window's engine, as in the App
  AiStartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
