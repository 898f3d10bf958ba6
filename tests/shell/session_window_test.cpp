// Session windows as a user meets them: real windows and pages on real engines,
// with the simulated core's demo peer on the other side.
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/mirvan_home_content.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "fake_cloud_account.h"
#include "fake_cloud_server.h"
#include "generated/frb.h"
#include "memory_keychain.h"
#include "models/engine_shell_core.h"
#include "models/ffi.h"
#include "models/mv_application.h"
#include "models/shell_window.h"
#include "models/user_model.h"
#include "models/window_engine.h"
#include "shell/account_shell.h"
#include "shell/app.h"
#include "shell/window_pages.h"
#include "test_main.h"

using namespace mirvan;

namespace {

using mirvan::testing::FakeCloudAccount;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::MemoryKeychain;

// Every message of the process while a test runs.
QMutex gMessagesMutex;
QStringList gMessages;
QtMessageHandler gPrevious = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    QMutexLocker lock(&gMessagesMutex);
    gMessages << message;
  }
  if (type != QtDebugMsg && type != QtInfoMsg && gPrevious) gPrevious(type, context, message);
}

QStringList messages() {
  QMutexLocker lock(&gMessagesMutex);
  return gMessages;
}

}  // namespace

class SessionWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<MirvanApp> app_;

  void start() {
    host_ = std::make_unique<WindowHost>();
    MirvanApp::Options o;
    o.makeCore = mvEngineShellCoreFactory({"--core-lib=" + qEnvironmentVariable("MIRVAN_CORE_LIB")});
    o.window.preferencesPath = dir_.path() + "/prefs.ini";
    o.window.keychain = [] { return std::make_unique<MemoryKeychain>(); };
    o.env = [this](const char*) { return dir_.path(); };
    o.exit = [](int) {};
    app_ = std::make_unique<MirvanApp>(*host_, o);
    app_->main({});
  }

  // Opens a session window of the kind from the main window and waits until its
  // session runs; returns the window's ID, or -1 when it never does.
  int openSession(const QString& kind) {
    if (!QTest::qWaitFor([&] { return app_->shell(0) && host_->isVisible(0); }, 10000)) return -1;
    ShellWindow* main = app_->shell(0);
    if (kind == "remote") {
      main->windows().newRemoteDesktop("123456789");
    } else {
      main->windows().newFileTransfer("123456789");
    }
    auto window = [&]() -> QWidget* {
      const QList<int> ids = host_->subWindowIds();
      return ids.size() == 1 ? host_->window(ids.first()) : nullptr;
    };
    const bool running = QTest::qWaitFor(
        [&] {
          QWidget* w = window();
          if (!w) return false;
          if (kind != "remote") return w->findChild<FileManagerPage*>() != nullptr;
          auto* page = w->findChild<RemotePage*>();
          return page && page->ffi() && page->ffi()->imageModel().hasImage();
        },
        10000);
    return running ? host_->subWindowIds().first() : -1;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("MIRVAN_CORE_LIB"), "MIRVAN_CORE_LIB names the core");
    chmod(dir_.path().toLocal8Bit().constData(), 0700);
    qputenv("MIRVAN_SIM_CONFIG_DIR", (dir_.path() + "/core").toUtf8());
    registerWindowPages();
    gPrevious = qInstallMessageHandler(keepMessage);
  }
  void cleanup() {
    app_.reset();
    host_.reset();
  }

  // The demo peer answers at once: its picture comes up with no dialog over it,
  // and the quality badge shows its figures at the image's top right.
  void liveWindowShowsPictureAndQuality() {
    start();
    QVERIFY(QTest::qWaitFor([&] { return app_->shell(0) && host_->isVisible(0); }, 10000));
    app_->shell(0)->windows().newRemoteDesktop("123456789");
    RemotePage* page = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
          const QList<int> ids = host_->subWindowIds();
          page = ids.isEmpty() ? nullptr : host_->window(ids.first())->findChild<RemotePage*>();
          return page != nullptr;
        },
        10000));
    FFI* ffi = page->ffi();
    kit::OverlayDialogManager* dialogs = mvDialogManagerFor(*ffi);
    QVERIFY(dialogs);
    // Watched at every turn of the event loop until both the picture and the
    // first quality figures are in; either may come first on a loaded machine.
    bool dialogOverPicture = false;
    QWidget* badge = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
          if (ffi->imageModel().hasImage() && dialogs->hasDialogs()) dialogOverPicture = true;
          badge = page->findChild<QWidget*>("qualityBadge");
          return badge && badge->isVisible() && badge->width() > 0 &&
                 ffi->imageModel().hasImage();
        },
        10000));
    QVERIFY2(!dialogOverPicture, "a loading dialog stayed over the live picture");
    auto* canvas = page->findChild<QWidget*>("remoteCanvas");
    QVERIFY(canvas);
    const QRect onCanvas(badge->mapTo(canvas, QPoint(0, 0)), badge->size());
    QCOMPARE(onCanvas.top(), 10);
    QCOMPARE(onCanvas.right(), canvas->width() - 10 - 1);
    auto* label = badge->findChild<kit::MvText*>();
    QVERIFY(label);
    QVERIFY2(label->shownText().contains(" ms · ") && label->shownText().endsWith(" fps"),
             qPrintable(label->shownText()));
  }

  void closingEndsTheSession_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("sessionKey");
    QTest::newRow("remote: window manager") << "remote" << "window manager" << "123456789";
    QTest::newRow("remote: Disconnect") << "remote" << "disconnect" << "123456789";
    QTest::newRow("remote: quitting the App") << "remote" << "quit" << "123456789";
    QTest::newRow("files: title-bar button") << "files" << "close button" << "ft_123456789";
    QTest::newRow("files: Ctrl+W") << "files" << "ctrl+w" << "ft_123456789";
    QTest::newRow("files: window manager") << "files" << "window manager" << "ft_123456789";
    QTest::newRow("files: quitting the App") << "files" << "quit" << "ft_123456789";
  }
  void closingEndsTheSession() {
    QFETCH(QString, kind);
    QFETCH(QString, way);
    QFETCH(QString, sessionKey);
    start();
    const int id = openSession(kind);
    QVERIFY(id > 0);
    QWidget* window = host_->window(id);
    {
      QMutexLocker lock(&gMessagesMutex);
      gMessages.clear();
    }
    if (way == "window manager") {
      // What a window manager's close does: the window system asks the window to close.
      window->windowHandle()->close();
    } else if (way == "disconnect") {
      auto* dock = window->findChild<MirvanControlDock*>();
      QVERIFY(dock);
      QTest::mouseClick(dock->findChild<QWidget*>("dockDisconnect"), Qt::LeftButton);
      // Disconnect asks first.
      QTRY_VERIFY(window->findChild<QWidget*>("msgBoxButton:OK"));
      QTest::mouseClick(window->findChild<QWidget*>("msgBoxButton:OK"), Qt::LeftButton);
    } else if (way == "close button") {
      QTest::mouseClick(window->findChild<QToolButton*>("mv-file-window-close"), Qt::LeftButton);
    } else if (way == "ctrl+w") {
      QTest::keyClick(window->findChild<FileManagerPage*>(), Qt::Key_W, Qt::ControlModifier);
    }
    if (way == "quit") {
      // As the App's end does: the App goes, then its windows.
      app_.reset();
      host_.reset();
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!host_->hasWindow(id), 10000);
    }
    const QStringList seen = messages();
    QVERIFY2(seen.contains("model " + sessionKey + " closed"), qPrintable(seen.join('\n')));
    for (const QString& m : seen) {
      QVERIFY2(!m.contains("Bad state") && !m.contains("failed"), qPrintable(m));
    }
  }

  // Quitting with something of the session open: whatever the session's models
  // tell their widgets as it ends must reach whole widgets, and the App ends with
  // its session closed.
  void quittingWithSomethingOpenEndsTheSession_data() {
    QTest::addColumn<QString>("open");
    QTest::newRow("chat window") << "chat";
    QTest::newRow("controls menu") << "menu";
    QTest::newRow("system monitor") << "monitor";
    QTest::newRow("close box") << "box";
    QTest::newRow("a dropped file on its way") << "drop";
  }
  void quittingWithSomethingOpenEndsTheSession() {
    QFETCH(QString, open);
    start();
    const int id = openSession("remote");
    QVERIFY(id > 0);
    QWidget* window = host_->window(id);
    auto* page = window->findChild<RemotePage*>();
    auto dockButton = [&](const QString& label) -> QWidget* {
      for (auto* b : page->controlDock()->findChildren<MvDockButton*>())
        if (b->label() == label) return b;
      return nullptr;
    };
    auto barButton = [&](const QString& name) -> QWidget* {
      for (QWidget* w : page->toolbar()->findChildren<QWidget*>(name))
        if (w->isVisibleTo(page->toolbar())) return w;
      return nullptr;
    };
    if (open == "chat" || open == "menu") {
      QVERIFY(dockButton("Controls"));
      QTest::mouseClick(dockButton("Controls"), Qt::LeftButton);
      QVERIFY(page->toolbarExpanded());
    }
    if (open == "chat") {
      QVERIFY(barButton("toolbarChat"));
      QTest::mouseClick(barButton("toolbarChat"), Qt::LeftButton);
      QVERIFY(page->chatWindow());
      // A line in the conversation: the panel has bubbles to rebuild.
      auto* input = page->chatWindow()->findChild<QPlainTextEdit*>("chatInput");
      QVERIFY(input);
      QTest::keyClicks(input, "Are you there?");
      QTest::keyClick(input, Qt::Key_Return);
    } else if (open == "menu") {
      QVERIFY(barButton("toolbarControl"));
      QTest::mouseClick(barButton("toolbarControl"), Qt::LeftButton);
      auto menuShown = [&] {
        for (auto* route : window->findChildren<kit::MvMenuRoute*>())
          if (!route->isClosed()) return true;
        return false;
      };
      QTRY_VERIFY(menuShown());
    } else if (open == "monitor") {
      QVERIFY(dockButton("System monitor"));
      QTest::mouseClick(dockButton("System monitor"), Qt::LeftButton);
      QTRY_VERIFY(mvDialogManagerFor(*page->ffi())->hasDialogs());
    } else if (open == "box") {
      QTest::mouseClick(page->controlDock()->findChild<QWidget*>("dockDisconnect"), Qt::LeftButton);
      QTRY_VERIFY(window->findChild<QWidget*>("msgBoxButton:OK"));
    } else if (open == "drop") {
      const QString file = dir_.path() + "/on its way.bin";
      {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4 << 20, 'x'));
      }
      auto* canvas = window->findChild<QWidget*>("remoteCanvas");
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(file)});
      QDropEvent drop(QPointF(canvas->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton,
                      Qt::NoModifier);
      QCoreApplication::sendEvent(canvas, &drop);
    }
    {
      QMutexLocker lock(&gMessagesMutex);
      gMessages.clear();
    }
    // As the App's end does: the App goes, then its windows.
    app_.reset();
    host_.reset();
    const QStringList seen = messages();
    QVERIFY2(seen.contains("model 123456789 closed"), qPrintable(seen.join('\n')));
  }

  // Files dragged from this machine onto the remote picture go to the peer:
  // the demo peer's disk takes them on its Desktop.
  void aDropOnThePictureLandsOnThePeersDesktop() {
    start();
    const int id = openSession("remote");
    QVERIFY(id > 0);
    auto* canvas = host_->window(id)->findChild<QWidget*>("remoteCanvas");
    QVERIFY(canvas);
    const QString file = dir_.path() + "/dropped here.txt";
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("from this machine");
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    const QPoint at = canvas->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &drop);
    const QString landed = dir_.path() + "/core/peers/123456789/Users/demo/Desktop/dropped here.txt";
    auto content = [&] {
      QFile f(landed);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(content(), QByteArray("from this machine"), 10000);
  }

  // The session window starts last, so the kit translates through it; once it has
  // gone the main window's pages still show the product's own name.
  void mainWindowKeepsItsTextsWhenASessionWindowCloses() {
    start();
    const int id = openSession("remote");
    QVERIFY(id > 0);
    QCOMPARE(kit::mvKitTr("Zolta AI"), QString("Mirvan AI"));
    host_->window(id)->windowHandle()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!app_->shell(id), 10000);
    QCOMPARE(kit::mvKitTr("Zolta AI"), QString("Mirvan AI"));
  }

  // What the user types into the home screen's connect bar and sends with Enter:
  // an ID, also in the groups the peer shows it in, opens its window; what cannot
  // be an ID, or is this computer's own ID, opens nothing and says why under the
  // bar; a pasted invitation offers the one ID it names, and Enter then opens it.
  void connectBarOpensOnlyAnId() {
    start();
    QVERIFY(QTest::qWaitFor([&] { return app_->shell(0) && host_->isVisible(0); }, 10000));
    QWidget* main = host_->window(0);
    QString ownId;
    {
      WindowEngine::Scope scope(mvEngineOf(app_->shell(0)->core()));
      ownId = FRB::mainGetMyId();
    }
    QVERIFY(!ownId.isEmpty());
    // Past the first-run page as the user goes: Skip.
    QTRY_VERIFY(!main->findChildren<kit::MvBtn*>().isEmpty());
    for (kit::MvBtn* b : main->findChildren<kit::MvBtn*>())
      if (b->label() == "Skip") QTest::mouseClick(b, Qt::LeftButton);
    QTRY_VERIFY(main->findChild<MirvanHomeContent*>() &&
                main->findChild<MirvanHomeContent*>()->isVisible());
    auto* home = main->findChild<MirvanHomeContent*>();
    auto field = [&] { return home->findChild<kit::MvInput*>("mv-connect-input")->field(); };
    auto error = [&] {
      auto* t = home->findChild<kit::MvText*>("mv-connect-error");
      return t && t->isVisible() ? t->shownText() : QString();
    };
    const QString checkId = "Check the ID. Copy it exactly as the remote computer shows it.";
    const QString ownText =
        "This is the ID of this computer. Enter the ID of the computer you want to reach.";
    struct Case {
      QString typed;
      QString error;       // shown under the bar; empty: none
      QString fieldAfter;  // the bar's text afterwards
    };
    // Another computer's invitation as its "Invite" copies it.
    const QString invite =
        "Connect to my computer with Mirvan:\nID: 184 220 591\nOne-time password: x4t9wd\n"
        "Get Mirvan (free): https://mirvan.example/download";
    const QList<Case> cases = {
        {"ConnecttomycomputerwithMirvan:ID:731604225One-timepassword:x4t9wd", checkId, {}},
        {"hello world", checkId, {}},
        {QString(60, QChar('7')), checkId, {}},
        {"12345", checkId, {}},
        {"123 456 789 / 555 666 777", checkId, {}},
        {ownId, ownText, {}},
        {ownId.left(3) + " " + ownId.mid(3, 3) + " " + ownId.mid(6), ownText, {}},
        {invite, "Found the ID 184 220 591 in the pasted text. Press Connect to reach it.",
         "184 220 591"},
    };
    for (const Case& c : cases) {
      field()->setFocus();
      field()->selectAll();
      QTest::keyClick(field(), Qt::Key_Backspace);
      // A paste, as the user brings an invitation or a copied ID.
      field()->insert(c.typed);
      QTest::keyClick(field(), Qt::Key_Return);
      QCOMPARE(error(), c.error);
      if (!c.fieldAfter.isEmpty()) QCOMPARE(field()->text(), c.fieldAfter);
    }
    // Enter again on the offered ID: its window opens, and no other did before it.
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(error(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!host_->subWindowIds().isEmpty(), 10000);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const QList<int> opened = host_->subWindowIds();
    QCOMPARE(opened.size(), 1);
    const QJsonObject argument =
        QJsonDocument::fromJson(host_->argument(opened[0]).toUtf8()).object();
    QCOMPARE(argument["id"].toString(), QString("184220591"));
  }

  // The user closes the main window, signed in to the cloud or not: a signed-in
  // account signs out first (the cloud hears of it), and either way the App ends:
  // its event loop returns.
  void closingTheMainWindowEndsTheApp_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed in") << true;
    QTest::newRow("not signed in") << false;
  }
  void closingTheMainWindowEndsTheApp() {
    QFETCH(bool, signedIn);
    FakeCloudServer cloud;
    FakeCloudAccount account;
    QVERIFY(cloud.start());
    account.serveOn(cloud);
    start();
    QVERIFY(QTest::qWaitFor([&] { return app_->shell(0) && host_->isVisible(0); }, 10000));
    ShellWindow* main = app_->shell(0);
    // The model goes with the main window's engine when the App ends.
    QPointer<UserModel> user = mvGlobalUserModel(main);
    QVERIFY(user);
    {
      WindowEngine::Scope scope(mvEngineOf(main->core()));
      FRB::mainSetOption("api-server", cloud.baseUrl());
      FRB::mainSetLocalOption("user_info", signedIn ? R"({"username":"anna"})" : "");
    }
    QTRY_COMPARE_WITH_TIMEOUT(user->getUserName(), signedIn ? QString("anna") : QString(), 10000);

    // What a window manager's close does: the window system asks the window to close.
    QTimer::singleShot(0, host_->window(0), [this] { host_->window(0)->windowHandle()->close(); });
    // A ceiling only: the loop ends long before unless the App stays on.
    QTimer ceiling;
    ceiling.setSingleShot(true);
    connect(&ceiling, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    ceiling.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!host_->isVisible(0));
    int logouts = 0;
    for (const auto& r : cloud.requests()) logouts += r.path == "/api/logout/";
    QCOMPARE(logouts, signedIn ? 1 : 0);
    QCOMPARE(user ? user->userName() : QString(), QString());
  }
};

MV_TEST_MAIN(argc, argv) {
  MvApplication app(argc, argv);
  SessionWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "session_window_test.moc"
