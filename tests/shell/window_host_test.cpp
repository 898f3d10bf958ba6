#include "utils/window_host.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include "manual_delay.h"
#include "test_main.h"
#include "utils/multi_window_manager.h"

using namespace mirvan;
using mirvan::testing::ManualDelay;

namespace {

std::optional<MethodResult> invokeAndWait(WindowHost& host, int id, const QString& method,
                                          const QJsonValue& arg = {}) {
  std::optional<MethodResult> got;
  host.invokeMethod(id, method, arg, [&](const MethodResult& r) { got = r; });
  // Empty when no answer came in time; every caller checks.
  if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000)) return std::nullopt;
  return got;
}

QJsonObject argumentOf(const WindowHost& host, int id) {
  return QJsonDocument::fromJson(host.argument(id).toUtf8()).object();
}

}  // namespace

class WindowHostTest : public QObject {
  Q_OBJECT

 private slots:
  void createdWindowStartsItsEngineWithEntryArguments() {
    WindowHost host;
    host.addWindow(0);
    QList<QStringList> started;
    host.setEntry([&](const QStringList& args) { started << args; });
    const int id = host.createWindow(R"({"type":1,"id":"123456789"})");
    QVERIFY(id > 0);
    QCOMPARE(host.subWindowIds(), QList<int>{id});
    QVERIFY(started.isEmpty());  // on a later turn, not inside createWindow
    QTRY_COMPARE(started.size(), 1);
    QCOMPARE(started.first(),
             (QStringList{"multi_window", QString::number(id), R"({"type":1,"id":"123456789"})"}));
    QVERIFY(!host.isVisible(id));
  }

  void closingReleasesEngineAfterWidgets() {
    WindowHost host;
    const int id = host.createWindow("{}");
    auto* content = new QWidget;
    QPointer<QWidget> contentGuard(content);
    bool widgetGoneFirst = false;
    bool released = false;
    host.setContent(id, content);
    host.keepAlive(id, std::shared_ptr<int>(new int(1), [&](int* p) {
                     widgetGoneFirst = contentGuard.isNull();
                     released = true;
                     delete p;
                   }));
    QSignalSpy closed(&host, &WindowHost::windowClosed);
    QVERIFY(host.show(id));
    QVERIFY(host.close(id));
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(released);
    QVERIFY(widgetGoneFirst);
    QVERIFY(host.subWindowIds().isEmpty());
    QVERIFY(!host.show(id));  // gone windows refuse every operation
  }

  void closePreventionAsksInstead() {
    WindowHost host;
    const int id = host.createWindow("{}");
    host.show(id);
    host.setPreventClose(id, true);
    QSignalSpy asked(&host, &WindowHost::closeRequested);
    host.close(id);
    QCOMPARE(asked.count(), 1);
    host.window(id)->close();  // the window's own close button
    QTRY_COMPARE(asked.count(), 2);  // once the close event is over
    QVERIFY(host.hasWindow(id));
    QVERIFY(host.isVisible(id));
    // The answer may close the window at once.
    connect(&host, &WindowHost::closeRequested, &host, [&host](int asking) {
      host.setPreventClose(asking, false);
      host.close(asking);
    });
    host.window(id)->windowHandle()->close();  // as a window manager asks
    QTRY_VERIFY(!host.hasWindow(id));
  }

  void windowOperations() {
    WindowHost host;
    host.addWindow(0);
    const int a = host.createWindow("{}");
    QVERIFY(host.setFrame(a, QRect(10, 20, 300, 200)));
    QCOMPARE(host.frame(a)->size(), QSize(300, 200));
    QVERIFY(host.setTitle(a, "T"));
    QCOMPARE(host.title(a), QString("T"));
    QVERIFY(host.setOwner(a, 0));
    QCOMPARE(host.owner(a), 0);
    QVERIFY(!host.setOwner(a, 99));
    QVERIFY(host.show(a));
    QVERIFY(host.focus(a));
    QVERIFY(host.setFullScreen(a, true));
    QVERIFY(host.isFullScreen(a));
    QVERIFY(host.setFullScreen(a, false));
    QVERIFY(!host.isFullScreen(a));
    QVERIFY(host.hide(a));
    QVERIFY(!host.isVisible(a));
    QVERIFY(host.screenInfo(a).has_value());
    QVERIFY(!host.frame(42).has_value());
  }

  void contentKeepsTheMinimumWhenTheWindowIsForcedSmaller() {
    WindowHost host;
    QWidget* window = host.addWindow(0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* top = new QWidget;
    auto* bottom = new QWidget;
    top->setFixedHeight(300);
    bottom->setFixedHeight(300);
    column->addWidget(top);
    column->addStretch(1);
    column->addWidget(bottom);
    host.setContent(0, content);
    host.setMinimumSize(0, QSize(720, 640));
    host.setFrame(0, QRect(0, 0, 1024, 720));
    host.show(0);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(content->size(), QSize(1024, 720));

    // As a display without a window manager does: the window system sets a smaller
    // size than the window's minimum.
    window->windowHandle()->resize(600, 400);
    QTRY_COMPARE(window->size(), QSize(600, 400));
    QCOMPARE(content->size(), QSize(720, 640));
    QVERIFY(!top->geometry().intersects(bottom->geometry()));
  }

  void ownedWindowsCloseWithTheirOwner() {
    WindowHost host;
    const int owner = host.createWindow("{}");
    const int owned = host.createWindow("{}");
    host.setOwner(owned, owner);
    host.show(owner);
    host.show(owned);
    host.close(owner);
    QTRY_VERIFY(host.subWindowIds().isEmpty());
  }

  void methods_data() {
    QTest::addColumn<QString>("target");  // "missing", "no-handler", "echo", "late"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing window") << "missing" << false << "no window with ID 77";
    QTest::newRow("no handler") << "no-handler" << false << "no handler for ping";
    QTest::newRow("answered") << "echo" << true << "pong:7";
    QTest::newRow("answered later") << "late" << true << "late";
  }
  void methods() {
    QFETCH(QString, target);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    WindowHost host;
    const int id = host.createWindow("{}");
    if (target == "echo") {
      host.setMethodHandler(id, [](const QString& m, const QJsonValue& a, MethodReply r) {
        r(MethodResult::success(QStringLiteral("pong:%1").arg(a.toInt())));
        r(MethodResult::failure("a second answer is dropped"));
        Q_UNUSED(m);
      });
    }
    if (target == "late") {
      host.setMethodHandler(id, [](const QString&, const QJsonValue&, MethodReply r) {
        QTimer::singleShot(10, [r] { r(MethodResult::success("late")); });
      });
    }
    const auto result = invokeAndWait(host, target == "missing" ? 77 : id, "ping", 7);
    QVERIFY(result.has_value());
    QCOMPARE(result->ok, ok);
    QCOMPARE(ok ? result->value.toString() : result->error, text);
  }

  void subWindowAndMainHandlers() {
    WindowHost host;
    host.addWindow(0);
    const int sub = host.createWindow("{}");
    installSubWindowEventDispatch(host, sub);
    installMainWindowMethodHandler(host);

    auto r = invokeAndWait(host, sub, "new_remote_desktop", "{}");
    QVERIFY(r);
    QVERIFY(!r->ok);
    QCOMPARE(r->error, QString("session sub-window: no handler for new_remote_desktop"));

    r = invokeAndWait(host, 0, "hide", QJsonObject{{"id", sub}});
    QVERIFY(r);
    QVERIFY(!r->ok);
    QVERIFY(r->error.contains("no handler for hide"));

    r = invokeAndWait(host, 0, "get_window_info", "");
    QVERIFY(r);
    QVERIFY(r->ok);
    const QJsonObject info = QJsonDocument::fromJson(r->value.toString().toUtf8()).object();
    const auto screen = host.screenInfo(0);
    QCOMPARE(info["frame"]["r"].toInt(), screen->frame.left() + screen->frame.width());
    QCOMPARE(info["visibleFrame"]["b"].toInt(),
             screen->visibleFrame.top() + screen->visibleFrame.height());
    QCOMPARE(info["scaleFactor"].toDouble(), screen->scaleFactor);
    QCOMPARE(windowInfoJson(std::nullopt), QString());
  }

  void windowTypes_data() {
    QTest::addColumn<qint64>("index");
    QTest::addColumn<int>("type");
    QTest::newRow("0") << qint64(0) << int(WindowType::main);
    QTest::newRow("1") << qint64(1) << int(WindowType::remoteDesktop);
    QTest::newRow("2") << qint64(2) << int(WindowType::fileTransfer);
    QTest::newRow("3") << qint64(3) << int(WindowType::portForward);
    QTest::newRow("7") << qint64(7) << int(WindowType::unknown);
    QTest::newRow("-1") << qint64(-1) << int(WindowType::unknown);
  }
  void windowTypes() {
    QFETCH(qint64, index);
    QFETCH(int, type);
    QCOMPARE(int(windowTypeFromIndex(index)), type);
  }
};

class MultiWindowManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void fileTransferReusesTheWindowOfThePeer() {
    WindowHost host;
    host.addWindow(0);
    MirvanMultiWindowManager manager(host, [] { return 0; });
    OpenResult first, again, other;
    manager.newFileTransfer("111111111", [&](const OpenResult& r) { first = r; });
    manager.newFileTransfer("111111111", [&](const OpenResult& r) { again = r; });
    manager.newFileTransfer("222222222", [&](const OpenResult& r) { other = r; });
    QVERIFY(first.ok && again.ok && other.ok);
    QCOMPARE(again.windowId, first.windowId);
    QVERIFY(other.windowId != first.windowId);
    QCOMPARE(host.subWindowIds().size(), 2);
    QCOMPARE(host.title(first.windowId), QString("Mirvan - file transfer"));
    QCOMPARE(argumentOf(host, first.windowId), (QJsonObject{{"type", 2}, {"id", "111111111"}}));
    const QRect visible = host.screenInfo(0)->visibleFrame;
    QCOMPARE(host.frame(first.windowId)->width(), int(visible.width() * 0.75));
    QCOMPARE(host.frame(first.windowId)->center(), visible.center());
    QVERIFY(!host.owner(first.windowId).has_value());  // asked from the main window

    // Closed by the user: the next request opens a new window.
    host.close(first.windowId);
    QTRY_VERIFY(!host.hasWindow(first.windowId));
    OpenResult reopened;
    manager.newFileTransfer("111111111", [&](const OpenResult& r) { reopened = r; });
    QVERIFY(reopened.ok);
    QVERIFY(reopened.windowId != first.windowId);
    QVERIFY(!manager.fileTransferWindowsByPeer().values().contains(first.windowId));
  }

  void fileTransferFromSubWindowIsOwnedByIt() {
    WindowHost host;
    host.addWindow(0);
    const int remote = host.createWindow("{}");
    MirvanMultiWindowManager fromRemote(host, [remote] { return remote; });
    OpenResult r;
    fromRemote.newFileTransfer("333333333", [&](const OpenResult& o) { r = o; });
    QVERIFY(r.ok);
    QCOMPARE(host.owner(r.windowId), remote);
  }

  void remoteDesktopOpensOneWindowPerPeer() {
    WindowHost host;
    host.addWindow(0);
    MirvanMultiWindowManager manager(host, [] { return 0; });
    int listenerCalls = 0;
    manager.addActiveWindowListener([&] { ++listenerCalls; });
    OpenResult a, a2, b;
    manager.newRemoteDesktop("123456789", [&](const OpenResult& r) { a = r; });
    manager.newRemoteDesktop("123456789", [&](const OpenResult& r) { a2 = r; });
    manager.newRemoteDesktop("987654321", [&](const OpenResult& r) { b = r; });
    QVERIFY(a.ok && a2.ok && b.ok);
    QCOMPARE(a2.windowId, a.windowId);
    QVERIFY(b.windowId != a.windowId);  // a second session gets its own window
    QCOMPARE(manager.remoteDesktopWindow(), b.windowId);
    QCOMPARE(manager.activeWindows(), (QList<int>{a.windowId, b.windowId}));
    QCOMPARE(listenerCalls, 2);
    QVERIFY(host.isVisible(a.windowId));
    QCOMPARE(host.title(a.windowId), QString("Mirvan - remote desktop"));
    QCOMPARE(argumentOf(host, a.windowId), (QJsonObject{{"type", 1}, {"id", "123456789"}}));
    const QRect visible = host.screenInfo(0)->visibleFrame;
    QCOMPARE(host.frame(a.windowId)->size(),
             QSize(int(visible.width() * 0.85), int(visible.height() * 0.85)));
  }

  void portForwardWindow() {
    WindowHost host;
    host.addWindow(0);
    MirvanMultiWindowManager manager(host, [] { return 0; });
    OpenResult plain, rdp;
    manager.newPortForward("123456789", false, [&](const OpenResult& r) { plain = r; });
    manager.newPortForward("123456789", true, [&](const OpenResult& r) { rdp = r; });
    QVERIFY(plain.windowId != rdp.windowId);
    QCOMPARE(argumentOf(host, rdp.windowId),
             (QJsonObject{{"type", 3}, {"id", "123456789"}, {"isRDP", true}}));
    QCOMPARE(host.frame(plain.windowId)->size(), QSize(1280, 720));
    QCOMPARE(host.title(plain.windowId), QString("Zolta - port forward"));

    // A title is a visible text: with the engine's translation it reads as the App shows it.
    manager.setTitleTranslator([](const QString& t) { return mvTranslate(t, {}); });
    OpenResult translated;
    manager.newPortForward("555555555", false, [&](const OpenResult& r) { translated = r; });
    QCOMPARE(host.title(translated.windowId), QString("Mirvan - port forward"));
  }

  void callByKind() {
    WindowHost host;
    host.addWindow(0);
    installMainWindowMethodHandler(host);
    MirvanMultiWindowManager manager(host, [] { return 0; });
    std::optional<std::optional<MethodResult>> got;
    manager.call(WindowType::remoteDesktop, "new_remote_desktop", {},
                 [&](std::optional<MethodResult> r) { got = r; });
    QVERIFY(got.has_value() && !got->has_value());  // no such window: nothing sent

    OpenResult rd;
    manager.newRemoteDesktop("123456789", [&](const OpenResult& r) { rd = r; });
    installSubWindowEventDispatch(host, rd.windowId);
    got.reset();
    manager.call(WindowType::remoteDesktop, "rebuild", {},
                 [&](std::optional<MethodResult> r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(got->has_value() && !(*got)->ok);

    got.reset();
    manager.call(WindowType::main, "get_window_info", "",
                 [&](std::optional<MethodResult> r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY((*got)->ok);
    QVERIFY((*got)->value.toString().contains("visibleFrame"));

    got.reset();
    manager.call(WindowType::unknown, "x", {}, [&](std::optional<MethodResult> r) { got = r; });
    QVERIFY(got.has_value() && !got->has_value());
  }

  void closeFileTransferWindowsClosesAll() {
    WindowHost host;
    host.addWindow(0);
    MirvanMultiWindowManager manager(host, [] { return 0; });
    manager.newFileTransfer("111111111");
    manager.newFileTransfer("222222222");
    manager.closeFileTransferWindows();
    QVERIFY(manager.fileTransferWindowsByPeer().isEmpty());
    QTRY_VERIFY(host.subWindowIds().isEmpty());
  }

  void activeWindowRecord() {
    WindowHost host;
    MirvanMultiWindowManager manager(host, [] { return 0; });
    int calls = 0;
    manager.addActiveWindowListener([&] { ++calls; });
    manager.registerActiveWindow(0);
    manager.registerActiveWindow(0);
    QCOMPARE(manager.activeWindows(), QList<int>{0});
    QCOMPARE(calls, 2);
    manager.unregisterActiveWindow();
    QVERIFY(manager.activeWindows().isEmpty());
    QCOMPARE(calls, 3);
  }

  void closeSessionWindow_data() {
    QTest::addColumn<QString>("end");  // "none", "completes", "fails", "never"
    QTest::addColumn<bool>("closesBeforeLimit");
    QTest::newRow("no end action") << "none" << true;
    QTest::newRow("session ends") << "completes" << true;
    QTest::newRow("ending fails") << "fails" << true;
    QTest::newRow("session never ends") << "never" << false;
  }
  void closeSessionWindow() {
    QFETCH(QString, end);
    QFETCH(bool, closesBeforeLimit);
    WindowHost host;
    const int id = host.createWindow("{}");
    host.show(id);
    host.setPreventClose(id, true);
    SessionWindowSession session;
    int endRuns = 0;
    if (end != "none") {
      session.attach([&, end](std::function<void(const QString&)> done) {
        ++endRuns;
        if (end == "completes") done({});
        if (end == "fails") done("core said no");
      });
    }
    if (end == "fails") {
      QTest::ignoreMessage(QtDebugMsg, "session window: ending the session failed: core said no");
    }
    ManualDelay delay;
    int hides = 0;
    bool done = false;
    mirvan::closeSessionWindow(
        host, id, session, [&] { ++hides; }, delay.fn(), [&] { done = true; });
    QCOMPARE(delay.asked, QList<int>{2000});
    QCOMPARE(done, closesBeforeLimit);
    if (!closesBeforeLimit) delay.fireAll();  // the 2-second limit passes
    QVERIFY(done);
    QCOMPARE(hides, 1);
    delay.fireAll();  // a late limit changes nothing
    QCOMPARE(hides, 1);
    QTRY_VERIFY(!host.hasWindow(id));
    QCOMPARE(endRuns, end == "none" ? 0 : 1);
  }

  void sessionEndRunsOncePerAttachment() {
    SessionWindowSession session;
    int runs = 0;
    std::function<void(const QString&)> finish;
    session.attach([&](std::function<void(const QString&)> done) {
      ++runs;
      finish = done;
    });
    int waiters = 0;
    session.end([&] { ++waiters; });
    session.end([&] { ++waiters; });
    QCOMPARE(runs, 1);
    QCOMPARE(waiters, 0);
    finish({});
    QCOMPARE(waiters, 2);
    session.end([&] { ++waiters; });
    QCOMPARE(runs, 1);
    QCOMPARE(waiters, 3);
    session.attach([&](std::function<void(const QString&)> done) {
      ++runs;
      done({});
    });
    session.end({});
    QCOMPARE(runs, 2);
  }
};

MV_TEST_MAIN(argc, argv) {
  QApplication app(argc, argv);
  int status = 0;
  {
    WindowHostTest t;
    status |= QTest::qExec(&t, argc, argv);
  }
  {
    MultiWindowManagerTest t;
    status |= QTest::qExec(&t, argc, argv);
  }
  return status;
}

#include "window_host_test.moc"
