// Start-up of every window kind on a fake core link: routes, logs, errors, the
// "--connect" argument and the sub-window pages.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>
#include <stdexcept>

#include "common/first_paint.h"
#include "common/mv_text.h"
#include "common/mv_timers.h"
#include "common/theme.h"
#include "pump_until.h"
#include "shell/app.h"
#include "shell/main_window_shell.h"
#include "test_main.h"

using namespace mirvan;

namespace {

class FakeCore : public ShellCore {
 public:
  struct Shared {
    QStringList calls;
    QMap<QString, std::function<void(const QJsonObject&)>> handlers;
    bool quickMode = true;
    bool failInit = false;
    QString token;
    QMap<QString, QString> options;
  };
  explicit FakeCore(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  void initPlatform(const QString& kind) override {
    s_->calls << "init:" + kind;
    if (s_->failInit) throw std::runtime_error("main_init refused");
  }
  void initGlobalFFI() override { s_->calls << "globalFFI"; }
  QString translate(const QString& text, const QString&) override { return text; }
  QString mainGetOption(const QString& key) override { return s_->options.value(key); }
  QString mainGetLocalOption(const QString&) override { return {}; }
  void mainSetLocalOption(const QString&, const QString&) override {}
  QString mainGetAccessToken() override { return s_->token; }
  void mainGetSiteUrl(QObject* owner, std::function<void(QString)> done) override {
    QTimer::singleShot(0, owner, [done] { done(QString()); });
  }
  std::vector<QByteArray> configGetRootsDer() override { return {}; }
  bool mainIsQuickMode() override { return s_->quickMode; }
  QString mainGetMyId() override { return "123456789"; }
  bool registerEventHandler(const QString& event, const QString& name,
                            std::function<void(const QJsonObject&)> handler) override {
    s_->handlers.insert(event + "/" + name, handler);
    return true;
  }

 private:
  std::shared_ptr<Shared> s_;
};

// A keychain whose answers never come (a secret service that hangs).
class SilentKeychain : public KeychainBackend {
 public:
  void read(const QString&, Done) override {}
  void write(const QString&, const QString&, Done) override {}
  void remove(const QString&, Done) override {}
};

class NullKeychain : public KeychainBackend {
 public:
  void read(const QString&, Done d) override {
    QTimer::singleShot(0, [d] { d({true}); });
  }
  void write(const QString&, const QString&, Done d) override {
    QTimer::singleShot(0, [d] { d({true}); });
  }
  void remove(const QString&, Done d) override {
    QTimer::singleShot(0, [d] { d({true}); });
  }
};

// Counts reads, and those that came before the main window's first paint.
class PaintWatchingKeychain : public NullKeychain {
 public:
  struct Seen {
    bool painted = false;
    int reads = 0;
    int readsBeforePaint = 0;
  };
  explicit PaintWatchingKeychain(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void read(const QString& key, Done d) override {
    ++seen_->reads;
    if (!seen_->painted) ++seen_->readsBeforePaint;
    NullKeychain::read(key, std::move(d));
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// Notes the first paint of the main window's page.
class MainPaintWatch : public QObject {
 public:
  explicit MainPaintWatch(std::shared_ptr<PaintWatchingKeychain::Seen> seen)
      : seen_(std::move(seen)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    for (QObject* o = watched; o; o = o->parent()) {
      if (o->objectName() == "mvMainWindowShell") seen_->painted = true;
    }
    return false;
  }

 private:
  std::shared_ptr<PaintWatchingKeychain::Seen> seen_;
};

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct Fixture {
  QTemporaryDir dir;
  WindowHost host;
  kit::ManualTimerSource timers;  // the start's bounds
  std::shared_ptr<FakeCore::Shared> core = std::make_shared<FakeCore::Shared>();
  bool coreLoads = true;
  std::function<std::unique_ptr<KeychainBackend>()> keychain = [] {
    return std::make_unique<NullKeychain>();
  };
  QList<int> exits;
  std::function<void()> prepareText;
  std::unique_ptr<MirvanApp> app;

  Fixture() {
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    MirvanApp::Options o;
    o.makeCore = [this]() -> std::unique_ptr<ShellCore> {
      if (!coreLoads) throw std::runtime_error("libmirvan: cannot open shared object file");
      return std::make_unique<FakeCore>(core);
    };
    o.window.keychain = [this] { return keychain(); };
    o.window.preferencesPath = dir.path() + "/prefs.ini";
    o.window.delay = [](int, QObject*, std::function<void()>) {};
    o.env = [this](const char*) { return dir.path(); };
    o.exit = [this](int code) { exits << code; };
    o.prepareText = [this] {
      if (prepareText) prepareText();
    };
    o.timers = &timers;
    app = std::make_unique<MirvanApp>(host, o);
  }
  QString bootLog(const QString& name = "mirvan-startup.log") const {
    return readAll(dir.path() + "/" + name);
  }
  // The last step of whichever start-up logs there are.
  QString lastBootStep() const {
    QString last;
    for (const QString& name : QDir(dir.path()).entryList({"mirvan-startup*.log"}, QDir::Files)) {
      const QStringList lines = bootLog(name).split('\n', Qt::SkipEmptyParts);
      if (lines.size() > 1) last = lines.last().section("  ", 1);
    }
    return last;
  }
  // Widgets that measure or draw text, in the windows there are.
  int textWidgets() const {
    int n = 0;
    for (int id : {0, 2}) {
      if (QWidget* w = host.hasWindow(id) ? host.window(id) : nullptr) {
        n += w->findChildren<QLabel*>().size() + w->findChildren<kit::MvText*>().size() +
             w->findChildren<QLineEdit*>().size() + w->findChildren<QAbstractButton*>().size();
      }
    }
    return n;
  }
  QString subWindowLog() const { return readAll(dir.path() + "/mirvan-subwindow.log"); }
  template <class T>
  T* find(int window, const char* name) const {
    QWidget* w = host.window(window);
    return w ? w->findChild<T*>(name) : nullptr;
  }
};

// Keeps a window from being painted, as a start did now and then on a real
// display: its expose and update requests never arrive (until let through).
class PaintBlock : public QObject {
 public:
  explicit PaintBlock(const WindowHost& host) : host_(host) { qApp->installEventFilter(this); }
  bool blocking = true;
  bool exposeToo = true;  // else the window is mapped, and only its paints are lost
  int blocked = 0;        // update requests kept from the window

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* window = host_.hasWindow(0) ? host_.window(0) : nullptr;
    if (!blocking || !window) return false;
    const bool toWindow = watched == window || watched == window->windowHandle();
    if (!toWindow) return false;
    if (event->type() == QEvent::UpdateRequest) ++blocked;
    return event->type() == QEvent::UpdateRequest ||
           (exposeToo && event->type() == QEvent::Expose);
  }

 private:
  const WindowHost& host_;
};

}  // namespace

class AppStartTest : public QObject {
  Q_OBJECT

 private slots:
  // The shell's own pages only: features' pages need a real core.
  void init() {
    for (WindowKind kind :
         {WindowKind::remoteDesktop, WindowKind::fileTransfer, WindowKind::portForward,
          WindowKind::connectionManager, WindowKind::quick}) {
      registerWindowPage(kind, nullptr);
    }
    registerMainWindowShellPage();
  }

  void mainWindowStartsWithItsSteps() {
    Fixture f;
    f.app->main({});
    QWidget* splash = f.find<QWidget>(0, "mvBootSplash");  // shown at once
    QVERIFY(splash);
    // Its logo is the brand's mark: ink where the mark's square is, left of
    // its stroke.
    QWidget* logo = splash->findChild<QWidget*>();
    QVERIFY(logo);
    QCOMPARE(logo->size(), QSize(96, 96));
    QCOMPARE(logo->grab().toImage().pixel(10, 48), kit::palette::kInk);
    QTRY_VERIFY(f.find<MvMainWindowShell>(0, "mvMainWindowShell"));
    QVERIFY(f.host.isVisible(0));
    QCOMPARE(f.host.window(0)->minimumSize(), QSize(720, 640));
    QVERIFY(mirvan::testing::pumpUntil([&] { return f.bootLog().contains("first frame out"); }));
    QStringList steps;
    for (const QString& line : f.bootLog().split('\n', Qt::SkipEmptyParts)) {
      steps << line.section("  ", 1);
    }
    QCOMPARE(
        steps,
        (QStringList{"",  // the header line
                     "main: bindings ready", "main: splash shown", "main: CoreBridge.init done",
                     "runMobileApp: start", "initEnv: SettingsStore", "initEnv: platformFFI.init",
                     "initEnv: initGlobalFFI", "initEnv: initCloudlink", "initEnv: secure-store",
                     "runMobileApp: initEnv done", "runMobileApp: runApp(App)",
                     "runMobileApp: first frame out"}));
    QVERIFY(f.bootLog().startsWith("=== mirvan boot ===\n+0ms  main: bindings ready\n"));
    QCOMPARE(f.core->calls, (QStringList{"init:main", "globalFFI"}));
    QVERIFY(f.core->handlers.contains("theme/theme"));
    QVERIFY(f.core->handlers.contains("language/language"));
    QVERIFY(f.app->shell(0)->cloudlink());
    QVERIFY(f.app->shell(0)->secureStore());

    // The main window answers "get_window_info".
    std::optional<MethodResult> info;
    f.host.invokeMethod(0, "get_window_info", "", [&](const MethodResult& r) { info = r; });
    QTRY_VERIFY(info.has_value());
    QVERIFY(info->ok);
  }

  // The keychain answers in its own time; the main window does not wait for it.
  void mainWindowDoesNotWaitForTheKeychain() {
    Fixture f;
    f.keychain = [] { return std::make_unique<SilentKeychain>(); };
    f.app->main({});
    QTRY_VERIFY(f.find<MvMainWindowShell>(0, "mvMainWindowShell"));
    QVERIFY(f.host.isVisible(0));
    QVERIFY(!f.app->shell(0)->secureStore()->isReady());
  }

  // The keychain's round trips come after the first frame of the main window.
  void secretsAreReadAfterTheMainWindowsFirstPaint() {
    auto seen = std::make_shared<PaintWatchingKeychain::Seen>();
    MainPaintWatch watch(seen);
    Fixture f;
    f.keychain = [seen] { return std::make_unique<PaintWatchingKeychain>(seen); };
    f.app->main({});
    QTRY_VERIFY(f.app->shell(0) && f.app->shell(0)->secureStore() &&
                f.app->shell(0)->secureStore()->isReady());
    QVERIFY(seen->painted);
    QCOMPARE(seen->readsBeforePaint, 0);
    QCOMPARE(seen->reads, int(MvSecureStore::knownKeys().size()));
  }

  // What comes after the main window's first paint (the secrets, then what needs
  // them: the broker, "--connect") starts on every start: after the paint, after
  // asking an unpainted window to paint again, or after a short bound without
  // any paint. Each case starts the App several times.
  void everyStartFinishes_data() {
    QTest::addColumn<bool>("blockPaint");
    QTest::addColumn<int>("unblockAtMs");  // -1: never
    QTest::addColumn<int>("finishedAtMs");
    QTest::newRow("painted") << false << -1 << 0;
    QTest::newRow("painted when asked again") << true << kFirstPaintRepaintMs
                                              << kFirstPaintRepaintMs;
    QTest::newRow("never painted") << true << -1 << kFirstPaintGiveUpMs;
  }
  void everyStartFinishes() {
    QFETCH(bool, blockPaint);
    QFETCH(int, unblockAtMs);
    QFETCH(int, finishedAtMs);
    for (int start = 0; start < 5; ++start) {
      Fixture f;
      PaintBlock block(f.host);
      block.blocking = blockPaint;
      block.exposeToo = unblockAtMs < 0;
      f.app->main({});
      QVERIFY(mirvan::testing::pumpUntil([&] { return f.bootLog().contains("runApp(App)"); }));
      auto finished = [&] {
        return f.bootLog().contains("runMobileApp: first frame out") &&
               f.app->shell(0)->secureStore()->isReady();
      };
      // Time moves only when the test says so: without a paint nothing goes on.
      if (finishedAtMs > 0) {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QVERIFY2(!finished(), qPrintable(QString("start %1").arg(start)));
      }
      if (unblockAtMs >= 0) {
        f.timers.advance(unblockAtMs - 1);
        block.blocking = false;
        f.timers.advance(1);  // the window is asked to paint again, and paints
      } else if (blockPaint) {
        const int before = block.blocked;
        f.timers.advance(kFirstPaintRepaintMs);
        QVERIFY(block.blocked > before);  // asked again, in vain
        f.timers.advance(finishedAtMs - kFirstPaintRepaintMs);
      }
      QVERIFY2(mirvan::testing::pumpUntil(finished), qPrintable(QString("start %1").arg(start)));
      QCOMPARE(f.timers.elapsedMs(), qint64(finishedAtMs));
    }
  }

  void missingCoreShowsClearError() {
    Fixture f;
    f.coreLoads = false;
    f.app->main({});
    auto* text = f.find<QLabel>(0, "mvCoreErrorText");
    QVERIFY(text);
    QVERIFY(text->text().contains("cannot open shared object"));
    QVERIFY(!f.find<QWidget>(0, "mvBootSplash"));
    QVERIFY(f.bootLog().contains("main: CoreBridge.init failed: "));
  }

  // The fonts and the theme come once, before the first widget with text: the
  // main window boots up to its first page without them, the others start with
  // them.
  void textIsPreparedOnceBeforeTheFirstText_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("coreLoads");
    QTest::addColumn<QString>("lastStep");  // of the boot when the text is prepared
    QTest::newRow("main window") << QStringList{} << true << "runMobileApp: runApp(App)";
    QTest::newRow("main window without its core")
        << QStringList{} << false
        << "main: CoreBridge.init failed: libmirvan: cannot open shared object file";
    QTest::newRow("connection manager") << QStringList{"--cm"} << true << "";
    QTest::newRow("session window")
        << QStringList{"multi_window", "2", R"({"type":1,"id":"987654321"})"} << true << "";
  }
  void textIsPreparedOnceBeforeTheFirstText() {
    QFETCH(QStringList, args);
    QFETCH(bool, coreLoads);
    QFETCH(QString, lastStep);
    Fixture f;
    f.coreLoads = coreLoads;
    QStringList seen;
    int textBefore = -1;
    f.prepareText = [&] {
      seen << f.lastBootStep();
      textBefore = f.textWidgets();
    };
    f.app->main(args);
    QTRY_VERIFY(f.textWidgets() > 0);
    QCOMPARE(seen, QStringList{lastStep});
    QCOMPARE(textBefore, 0);
    if (args.isEmpty() && coreLoads) {
      QTRY_VERIFY(f.find<MvMainWindowShell>(0, "mvMainWindowShell"));
      QCOMPARE(seen.size(), 1);
    }
  }

  void connectArgument_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("peer");  // empty: no window opens
    QTest::newRow("peer id") << QStringList{"--connect", "123456789"} << "123456789";
    QTest::newRow("spaced id") << QStringList{"--connect", "123 456 789"} << "123456789";
    QTest::newRow("mirvan link") << QStringList{"--connect", "mirvan://connection/new/123456789"}
                                 << "123456789";
    QTest::newRow("zolta link") << QStringList{"--connect", "zolta://connection/new/123456789"}
                                << "123456789";
    QTest::newRow("zolta other host")
        << QStringList{"--connect", "zolta://elsewhere/new/123456789"} << "";
    QTest::newRow("unknown scheme")
        << QStringList{"--connect", "ftp://connection/new/123456789"} << "";
    QTest::newRow("malformed id") << QStringList{"--connect", "12;rm"} << "";
    QTest::newRow("flag last") << QStringList{"--connect"} << "";
  }
  void connectArgument() {
    QFETCH(QStringList, args);
    QFETCH(QString, peer);
    Fixture f;
    QList<QStringList> started;
    f.app->main(args);
    QTRY_VERIFY(f.find<MvMainWindowShell>(0, "mvMainWindowShell"));
    if (peer.isEmpty()) {
      QTest::qWait(20);
      QVERIFY(f.host.subWindowIds().isEmpty());
      return;
    }
    QTRY_COMPARE(f.host.subWindowIds().size(), 1);
    const int id = f.host.subWindowIds().first();
    QCOMPARE(QJsonDocument::fromJson(f.host.argument(id).toUtf8()).object(),
             (QJsonObject{{"type", 1}, {"id", peer}}));
    QVERIFY(!f.app->shell(0)->bootArgs().contains("--connect"));  // consumed
    // The sub-window's own engine starts and shows the remote page (placeholder here).
    QTRY_VERIFY(f.find<QWidget>(id, "mvPagePlaceholder"));
    QVERIFY(f.subWindowLog().contains("runApp ok"));
    QVERIFY(f.core->calls.contains("init:remote"));
    // The session window's start-up follows the main window's in the process's log.
    const QString log = f.bootLog();
    QCOMPARE(log.count("=== mirvan boot ==="), 2);
    QVERIFY(log.indexOf("runMobileApp: runApp(App)") < log.lastIndexOf("=== mirvan boot ==="));
  }

  void subWindowKinds_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("appKind");
    QTest::addColumn<bool>("mainUi");
    QTest::addColumn<QString>("title");  // as the sub-window log names the window
    QTest::newRow("remote") << R"({"type":1,"id":"1"})"
                            << "remote" << false << "Mirvan - Remote Desktop";
    QTest::newRow("file transfer") << R"({"type":2,"id":"1"})"
                                   << "file transfer" << false << "Mirvan - File Transfer";
    QTest::newRow("port forward") << R"({"type":3,"id":"1","isRDP":true})"
                                  << "port forward" << false << "Mirvan - Port Forward";
    QTest::newRow("missing type means remote") << ""
                                               << "remote" << false << "Mirvan - Remote Desktop";
    QTest::newRow("type 0 runs main ui") << R"({"type":0})"
                                         << "main" << true << "";
    QTest::newRow("type 7 runs main ui") << R"({"type":7})"
                                         << "main" << true << "";
  }
  void subWindowKinds() {
    QFETCH(QString, json);
    QFETCH(QString, appKind);
    QFETCH(bool, mainUi);
    QFETCH(QString, title);
    Fixture f;
    f.app->main({"multi_window", "3", json});
    QVERIFY(f.host.hasWindow(3));
    if (mainUi) {
      QTRY_VERIFY(f.find<MvMainWindowShell>(3, "mvMainWindowShell"));
      QVERIFY(f.subWindowLog().contains("unknown type, fallback to runMobileApp"));
    } else {
      QTRY_VERIFY(f.find<QWidget>(3, "mvPagePlaceholder"));
      QVERIFY2(f.subWindowLog().contains("title=" + title + "\n"), qPrintable(f.subWindowLog()));
    }
    QVERIFY(!f.subWindowLog().contains("Zolta"));
    QCOMPARE(f.core->calls.first(), "init:" + appKind);
    QCOMPARE(f.app->shell(3)->state().windowId(), 3);
    // A sub-window answers no method.
    if (!mainUi) {
      std::optional<MethodResult> r;
      f.host.invokeMethod(3, "rebuild", {}, [&](const MethodResult& m) { r = m; });
      QTRY_VERIFY(r.has_value());
      QCOMPARE(r->error, QString("session sub-window: no handler for rebuild"));
    }
  }

  void badSubWindowStarts_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("problem");  // "json", "type", "page", "init"
    QTest::addColumn<QString>("shown");
    QTest::newRow("not json") << "{nope"
                              << "json"
                              << "not a JSON object";
    QTest::newRow("type not integer") << R"({"type":"1"})"
                                      << "type"
                                      << "not an integer";
    QTest::newRow("page fails") << R"({"type":1,"id":"5"})"
                                << "page"
                                << "page exploded";
    QTest::newRow("core init fails") << R"({"type":1,"id":"5"})"
                                     << "init"
                                     << "main_init refused";
  }
  void badSubWindowStarts() {
    QFETCH(QString, json);
    QFETCH(QString, problem);
    QFETCH(QString, shown);
    Fixture f;
    if (problem == "page") {
      registerWindowPage(WindowKind::remoteDesktop, [](const WindowPageContext&) -> QWidget* {
        throw std::runtime_error("page exploded");
      });
    }
    f.core->failInit = problem == "init";
    f.app->main({"multi_window", "4", json});
    QTRY_VERIFY(f.find<QLabel>(4, "mvSubWindowErrorText"));
    QVERIFY(f.find<QLabel>(4, "mvSubWindowErrorText")->text().contains(shown));
    QVERIFY(f.find<QLabel>(4, "mvSubWindowErrorText")
                ->text()
                .startsWith("Mirvan sub-window failed to start:"));
    QVERIFY(f.subWindowLog().contains("THROW: "));
  }

  void registeredPageGetsItsPeer() {
    Fixture f;
    WindowPageContext seen;
    registerWindowPage(WindowKind::remoteDesktop, [&](const WindowPageContext& c) {
      seen = c;
      auto* w = new QWidget;
      w->setObjectName("remotePage");
      return w;
    });
    f.app->main({"multi_window", "2", R"({"type":1,"id":"987654321"})"});
    QTRY_VERIFY(f.find<QWidget>(2, "remotePage"));
    QCOMPARE(seen.peerId, QString("987654321"));
    QCOMPARE(seen.windowId, 2);
    QCOMPARE(seen.shell, f.app->shell(2));
    QVERIFY(seen.shell->cloudlink());
  }

  void quickSupportNeedsQuickMode_data() {
    QTest::addColumn<bool>("quickMode");
    QTest::newRow("quick mode") << true;
    QTest::newRow("not quick mode") << false;
  }
  void quickSupportNeedsQuickMode() {
    QFETCH(bool, quickMode);
    Fixture f;
    f.core->quickMode = quickMode;
    if (!quickMode)
      QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^--quick: .* not; exiting with 6$"));
    f.app->main({"--quick"});
    if (!quickMode) {
      QTRY_COMPARE(f.exits, QList<int>{6});
      QVERIFY(f.bootLog("mirvan-startup-quick.log")
                  .contains("runQuickApp: the core is NOT in quick mode; exiting with 6"));
      QVERIFY(!f.host.isVisible(0));
      return;
    }
    QTRY_VERIFY(f.host.isVisible(0));
    QCOMPARE(f.host.frame(0)->size(), QSize(480, 440));
    // The quick window's secrets are not migrated; closing it ends the process.
    f.host.close(0);
    QCOMPARE(f.exits, QList<int>{0});
  }

  void connectionManagerWindow() {
    Fixture f;
    f.app->main({"--cm"});
    QTRY_VERIFY(f.host.isVisible(0));
    QCOMPARE(f.host.frame(0)->size(), QSize(420, 640));
    QCOMPARE(f.host.title(0), QString("Mirvan"));
    QCOMPARE(f.core->calls.first(), QString("init:main"));
  }

  void themeAndLanguageEvents() {
    Fixture f;
    f.app->main({});
    QTRY_VERIFY(f.core->handlers.contains("language/language"));
    QSignalSpy rebuilt(f.app->shell(0), &ShellWindow::rebuildRequested);
    f.core->handlers["language/language"](QJsonObject{{"name", "language"}});
    QCOMPARE(rebuilt.count(), 1);
    // Theme events never fail, whatever "dark" holds.
    for (const QJsonValue& v :
         {QJsonValue("light"), QJsonValue("dark"), QJsonValue("auto"), QJsonValue()}) {
      f.core->handlers["theme/theme"](QJsonObject{{"name", "theme"}, {"dark", v}});
    }
  }

  void windowHelpersReadTheCurrentCore() {
    Fixture f;
    f.app->main({});
    QTRY_VERIFY(f.app->shell(0));
    ShellWindow* shell = f.app->shell(0);
    QVERIFY(shell->httpHeaders().isEmpty());
    f.core->token = "t0k";
    QCOMPARE(shell->httpHeaders().value("Authorization"), QString("Token t0k"));
    f.core->options = {{"enable-file-transfer", ""}, {"allow-remote-config", ""}};
    QVERIFY(shell->optionBool("enable-file-transfer"));
    QVERIFY(!shell->optionBool("allow-remote-config"));
    QCOMPARE(shell->translate("Zolta"), QString("Mirvan"));
  }

  void closeConnectionFromSubWindow() {
    Fixture f;
    f.app->main({});
    QTRY_VERIFY(f.app->shell(0));
    f.app->shell(0)->windows().newRemoteDesktop("123456789");
    QTRY_COMPARE(f.host.subWindowIds().size(), 1);
    const int id = f.host.subWindowIds().first();
    QTRY_VERIFY(f.app->shell(id));
    bool ended = false;
    f.app->shell(id)->sessionWindowSession().attach([&](std::function<void(const QString&)> d) {
      ended = true;
      d({});
    });
    f.app->shell(id)->closeConnection();
    QVERIFY(ended);
    QTRY_VERIFY(!f.host.hasWindow(id));
  }
};

MV_QTEST_MAIN(AppStartTest)
#include "app_start_test.moc"
