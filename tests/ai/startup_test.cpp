// The main window's AI services as the App's shell starts them, on real window
// engines over the simulated core: the broker runs only when the App asks for it
// and the stored choice allows it, and it reads its token only once the keychain
// answered, never replacing the stored one with a new token; the assistant sees
// the sessions of the process's other windows.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

#include "common/secure_store.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mv_main_window_shell.h"
#include "fake_cloud_server.h"
#include "held_keychain.h"
#include "memory_keychain.h"
#include "models/ai/broker.h"
#include "models/ai/chat_store.h"
#include "models/ai/host_consent.h"
#include "models/engine_shell_core.h"
#include "models/ffi.h"
#include "models/mv_application.h"
#include "models/shell_window.h"
#include "models/window_engine.h"
#include "shell/app.h"
#include "shell/window_pages.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeRoute;
using mirvan::testing::HeldKeychain;
using mirvan::testing::MemoryKeychain;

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

// A provider's streamed answer of one delta.
QByteArray streamed(const QJsonObject& delta) {
  const QJsonObject choice{{"delta", delta}};
  return "data: " +
         QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}})
             .toJson(QJsonDocument::Compact) +
         "\n\ndata: [DONE]\n\n";
}

}  // namespace

class AiStartupTest : public QObject {
  Q_OBJECT

  // The simulated core keeps one options folder for the whole process.
  QTemporaryDir dir_;
  FakeCloudServer provider_;

 private slots:
  void initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("MIRVAN_CORE_LIB"), "MIRVAN_CORE_LIB names the core");
    // The App's provider hosts go to the stand-in (read once, at the first request).
    QVERIFY(provider_.start());
    qputenv("MIRVAN_AI_TEST_PROVIDER_BASE", provider_.baseUrl().toUtf8());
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

  // The assistant in the main window and a remote-control session in a window of
  // its own: the chat reads the host's consent from that window. A changing tool
  // call for a host that has not allowed changes ends in the bubble that asks the
  // host, and the bubble's question reaches the host through the session's window.
  void mainWindowChatAsksTheHostOfASessionWindow() {
    const QString peer = QStringLiteral("123456789");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile::remove(dir_.path() + "/core/core-options.json");
    QFile options(dir_.path() + "/core/core-options.json");
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write("{\"local\": {\"mirvan_ai_exec_allowed\": \"true\"}}");
    options.close();
    auto keys = std::make_shared<MemoryKeychain::Items>();
    keys->insert(QStringLiteral("mirvan-ai-key-openrouter"), QStringLiteral("k"));
    const QByteArray completions = "/openrouter.ai/api/v1/chat/completions";
    const QJsonObject call{
        {"index", 0},
        {"id", "c1"},
        {"function",
         QJsonObject{{"name", "mv_run_command"},
                     {"arguments", "{\"device\":\"123456789\",\"command\":\"uptime\"}"}}}};
    FakeRoute runCommand{200, streamed(QJsonObject{{"tool_calls", QJsonArray{call}}})};
    runCommand.contentType = "text/event-stream";
    FakeRoute answer{200, streamed(QJsonObject{{"content", "Asked."}})};
    answer.contentType = "text/event-stream";
    provider_.queueRoute("POST", completions, runCommand);
    provider_.queueRoute("POST", completions, answer);

    WindowHost host;
    MirvanApp::Options o;
    o.makeCore =
        mvEngineShellCoreFactory({"--core-lib=" + qEnvironmentVariable("MIRVAN_CORE_LIB")});
    o.window.preferencesPath = dir.path() + "/prefs.ini";
    o.window.keychain = [keys] { return std::make_unique<MemoryKeychain>(keys); };
    o.env = [&dir](const char*) { return dir.path(); };
    o.exit = [](int) {};
    o.ai.start = true;
    o.ai.brokerPort = 0;
    auto app = std::make_unique<MirvanApp>(host, o);
    app->main({});
    QTRY_VERIFY_WITH_TIMEOUT(
        app->shell(0) && app->shell(0)->secureStore() && app->shell(0)->secureStore()->isReady(),
        10000);
    WindowEngine* mainEngine = mvEngineOf(app->shell(0)->core());
    QTRY_VERIFY_WITH_TIMEOUT(mvBrokerOf(mainEngine) && mvBrokerOf(mainEngine)->isRunning(), 10000);

    app->shell(0)->windows().newRemoteDesktop(peer);
    auto sessionShown = [&] {
      const QList<int> ids = host.subWindowIds();
      auto* page = ids.isEmpty() ? nullptr : host.window(ids.first())->findChild<RemotePage*>();
      FFI* session = page ? page->ffi() : nullptr;
      return session && !session->ffiModel().permissions().empty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(sessionShown(), 15000);
    QVERIFY(!mainEngine->services().get<FFI>(peer));  // the session is the other window's

    MirvanChatStore* chat = mvChatStoreOf(mainEngine);
    QVERIFY(chat);
    QVERIFY(chat->send("How long has the design iMac been up?"));
    QTRY_VERIFY_WITH_TIMEOUT(!chat->busy(), 15000);
    int bubble = -1;
    for (int i = 0; i < chat->items().size(); ++i)
      if (chat->items()[i].role == "permission") bubble = i;
    QVERIFY(bubble >= 0);
    QCOMPARE(chat->items()[bubble].text, "This machine has not allowed the AI to make changes");
    QCOMPARE(chat->items()[bubble].device, std::optional<QString>(peer));

    chat->askHost(bubble);
    QTRY_VERIFY_WITH_TIMEOUT(chat->items()[bubble].asked, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mvConsentForDevice(mainEngine, peer), MvHostConsent::allowed, 10000);
  }
};

MV_TEST_MAIN(argc, argv) {
  MvApplication app(argc, argv);  // events run in their window's engine, as in the App
  AiStartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
