#include "shell/app.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "common.h"
#include "common/atoms.h"
#include "common/first_paint.h"
#include "models/ai/ai_stores.h"
#include "shell/ai_startup.h"
#include "models/session_services.h"
#include "desktop/cm/cm_window.h"
#include "desktop/pages/quick_run_page.h"
#include "shell/account_shell.h"
#include "shell/main_window_shell.h"

namespace mirvan {

namespace {

QString typeName(WindowType type) {
  switch (type) {
    case WindowType::main:
      return QStringLiteral("WindowType.main");
    case WindowType::remoteDesktop:
      return QStringLiteral("WindowType.remoteDesktop");
    case WindowType::fileTransfer:
      return QStringLiteral("WindowType.fileTransfer");
    case WindowType::portForward:
      return QStringLiteral("WindowType.portForward");
    case WindowType::unknown:
      return QStringLiteral("WindowType.unknown");
  }
  return QString();
}

}  // namespace

QWidget* mvBootSplash() {
  auto* splash = new QWidget;
  splash->setObjectName(QStringLiteral("mvBootSplash"));
  splash->setAutoFillBackground(true);
  QPalette palette = splash->palette();
  palette.setColor(QPalette::Window, QColor(0xFFF4F1EB));
  splash->setPalette(palette);
  auto* layout = new QVBoxLayout(splash);
  // The logo is the brand's mark, drawn in code as everywhere else in the App.
  // Not a label: a label asks the font for its size even without text, and the
  // splash comes before the fonts are loaded.
  layout->addWidget(new kit::MvMark(96, splash), 0, Qt::AlignCenter);
  return splash;
}

QWidget* mvCoreErrorPage(const QString& error) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("mvCoreError"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* title = new QLabel(QStringLiteral("Mirvan could not start its core library."), page);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* detail = new QLabel(error, page);
  detail->setObjectName(QStringLiteral("mvCoreErrorText"));
  detail->setTextFormat(Qt::PlainText);
  detail->setWordWrap(true);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addStretch(1);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addWidget(detail, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

MirvanApp::MirvanApp(WindowHost& host, Options options, QObject* parent)
    : QObject(parent), host_(host), options_(std::move(options)) {
  if (!options_.exit) options_.exit = [](int code) { quitQuick(code); };
  host_.setEntry([this](const QStringList& args) { main(args); });
  // A session window asks instead of closing (see runMultiWindow): its session ends
  // first, through the window's engine, and then the window closes.
  connect(&host_, &WindowHost::closeRequested, this, [this](int id) {
    if (ShellWindow* sessionWindow = id > 0 ? shell(id) : nullptr) sessionWindow->closeConnection();
  });
  // What the session dispatcher asks of the shell, for whichever window it runs in.
  SessionServices& services = sessionServices();
  services.newRemoteDesktop = [](const QString& peerId) {
    if (ShellWindow* shell = ShellWindow::current()) shell->openRemoteDesktop(peerId);
  };
  services.parseMirvanUri = [](const QString& uri) {
    if (ShellWindow* shell = ShellWindow::current()) shell->parseMirvanUri(uri);
  };
  services.translate = [](const QString& text) {
    ShellWindow* shell = ShellWindow::current();
    return shell ? shell->translate(text) : mvTranslate(text, {});
  };
}

MirvanApp::~MirvanApp() {
  // The host outlives the App object (it is made first); its entry must not
  // reach back into an App that is gone.
  host_.setEntry({});
}

ShellWindow* MirvanApp::shell(int windowId) const {
  auto it = shells_.find(windowId);
  return it == shells_.end() ? nullptr : it->second.data();
}

ShellWindow* MirvanApp::hostShell(int hostId, std::shared_ptr<ShellWindow> shell) {
  host_.keepAlive(hostId, shell);
  std::weak_ptr<ShellWindow> weak = shell;
  host_.setTeardownScope(hostId, [weak]() -> std::shared_ptr<void> {
    const std::shared_ptr<ShellWindow> alive = weak.lock();
    return alive ? alive->core().enter() : nullptr;
  });
  shell->core().adopt(host_.window(hostId));
  shell->core().adopt(shell.get());
  shells_[hostId] = shell.get();
  return shell.get();
}

ShellWindow* MirvanApp::makeShell(int windowId, std::unique_ptr<ShellCore> core) {
  return hostShell(windowId, std::make_shared<ShellWindow>(host_, windowId, std::move(core),
                                                           options_.window));
}

ShellWindow* MirvanApp::makeShellForOwnProcess(std::unique_ptr<ShellCore> core) {
  if (!host_.hasWindow(kOwnProcessWindow)) host_.addWindow(kOwnProcessWindow);
  return hostShell(kOwnProcessWindow,
                   std::make_shared<ShellWindow>(host_, -1, std::move(core), options_.window));
}

void MirvanApp::main(const QStringList& args) {
  qDebug() << "mv-program=desktop;";
  const AppRoute route = routeForArgs(args);
  // Only the main window has a splash and a boot before its first text.
  if (route != AppRoute::main) prepareText();
  auto bootLog = std::make_shared<BootLog>(
      options_.bootClock, options_.env, mvProcessLogName(route, QStringLiteral("mirvan-startup")));
  // A session window's engine runs in the main window's process: it adds to that
  // process's log.
  bootLog->begin(route != AppRoute::subWindow);
  bootLog->step(QStringLiteral("main: bindings ready"));

  std::optional<SubWindowArgs> sub;
  if (route == AppRoute::subWindow) {
    QString error;
    sub = parseSubWindowArgs(args, &error);
    if (!sub) {
      // The window exists already (the host made it); show why it is empty.
      const int id = args.value(1).toInt();
      SubWindowLog(options_.env).write(QStringLiteral("THROW: ") + error);
      if (!host_.hasWindow(id)) host_.addWindow(id);
      host_.setContent(id, mvSubWindowErrorScreen(error, QString()));
      host_.show(id);
      return;
    }
    // Started by hand rather than by the window host: make the window here.
    if (!host_.hasWindow(sub->windowId)) {
      host_.addWindow(sub->windowId);
      host_.setFrame(sub->windowId, QRect(0, 0, 1280, 720));
      host_.center(sub->windowId);
      host_.show(sub->windowId);
    }
  }
  const int mainId = 0;
  if (route == AppRoute::main) {
    if (!host_.hasWindow(mainId)) host_.addWindow(mainId);
    host_.setContent(mainId, mvBootSplash());
    host_.setFrame(mainId, QRect(0, 0, 1024, 720));
    host_.center(mainId);
    host_.show(mainId);
    bootLog->step(QStringLiteral("main: splash shown"));
  }

  std::unique_ptr<ShellCore> core;
  try {
    if (!options_.makeCore) throw std::runtime_error("no core library configured");
    core = options_.makeCore();
  } catch (const std::exception& e) {
    const QString error = exceptionText(e);
    bootLog->step(QStringLiteral("main: CoreBridge.init failed: ") + error);
    showCoreError(route == AppRoute::subWindow ? sub->windowId : mainId, error);
    return;
  }
  bootLog->step(QStringLiteral("main: CoreBridge.init done"));
  qDebug().noquote() << "launch args: " + args.join(QLatin1Char(' '));

  switch (route) {
    case AppRoute::subWindow:
      qDebug().noquote() << QStringLiteral("sub-window boot — windowId=%1 type=%2 argument=%3")
                                .arg(sub->windowId)
                                .arg(typeName(sub->type))
                                .arg(args.value(2));
      runMultiWindow(bootLog, std::move(core), *sub);
      break;
    case AppRoute::connectionManager:
      runConnectionManagerApp(bootLog, std::move(core));
      break;
    case AppRoute::quick:
      runQuickApp(bootLog, std::move(core));
      break;
    case AppRoute::main:
      runMobileApp(bootLog, std::move(core), mainId, args);
      break;
  }
}

void MirvanApp::prepareText() {
  if (auto prepare = std::exchange(options_.prepareText, {})) prepare();
}

void MirvanApp::showCoreError(int windowId, const QString& error) {
  prepareText();
  if (!host_.hasWindow(windowId)) host_.addWindow(windowId);
  host_.setContent(
      windowId, windowId > 0 ? mvSubWindowErrorScreen(error, QString()) : mvCoreErrorPage(error));
  host_.setTitle(windowId, QStringLiteral("Mirvan"));
  host_.show(windowId);
}

void MirvanApp::runMobileApp(Log bootLog, std::unique_ptr<ShellCore> core, int windowId,
                             const QStringList& args) {
  bootLog->step(QStringLiteral("runMobileApp: start"));
  ShellWindow* shell = makeShell(windowId, std::move(core));
  shell->bootArgs() = args;
  shell->holdSecrets();
  QPointer<ShellWindow> guard(shell);
  shell->initEnv(QStringLiteral("main"), true, bootLog,
                 [this, guard, windowId, bootLog](const QString& error) {
                   if (!guard) return;
                   if (!error.isEmpty()) {
                     bootLog->step(QStringLiteral("runMobileApp: initEnv failed: ") + error);
                     guard->startSecrets();
                     showCoreError(windowId, error);
                     return;
                   }
                   bootLog->step(QStringLiteral("runMobileApp: initEnv done"));
                   // Finished days of AI usage counts go out once the window is up.
                   if (MvAiStores* ai = guard->aiStores()) ai->daily().flush();
                   // Frameless or not is the page's choice (the first-run page keeps
                   // the system's frame).
                   host_.setMinimumSize(windowId, QSize(720, 640));
                   if (windowId == 0) installMainWindowMethodHandler(host_);
                   // The local AI broker, then the daemon launcher; neither is waited for.
                   mvStartWindowAi(guard, options_.ai.start, options_.ai.brokerPort);
                   bootLog->step(QStringLiteral("runMobileApp: runApp(App)"));
                   WindowPageContext context;
                   context.kind = WindowKind::main;
                   context.windowId = windowId;
                   context.host = &host_;
                   context.shell = guard;
                   QWidget* page = nullptr;
                   prepareText();
                   try {
                     page = buildWindowPage(context);
                     host_.setContent(windowId, page);
                   } catch (const std::exception& e) {
                     guard->startSecrets();
                     showCoreError(windowId, exceptionText(e));
                     return;
                   }
                   host_.show(windowId);
                   // The keychain's round trips do not hold the first frame; what
                   // needs a secret waits for the store (whenReady).
                   // With no paint within a short bound they start all the same.
                   mvAfterFirstPaint(
                       page, guard,
                       [guard, bootLog] {
                         bootLog->step(QStringLiteral("runMobileApp: first frame out"));
                         if (guard) guard->startSecrets();
                       },
                       options_.timers ? *options_.timers : kit::TimerSource::system());
                   // With the secrets in: a session opened from the arguments may
                   // want the AI keys at once.
                   QTimer::singleShot(0, guard, [guard, bootLog] {
                     if (!guard) return;
                     auto check = [guard, bootLog] {
                       try {
                         if (guard) guard->checkArguments();
                       } catch (const std::exception& e) {
                         bootLog->step(QStringLiteral("checkArguments failed: ") +
                                       exceptionText(e));
                       }
                     };
                     if (MvSecureStore* secrets = guard->secureStore()) {
                       secrets->whenReady(guard, check);
                     } else {
                       check();
                     }
                   });
                 });
  // From the moment the window has its account (the global session object): a close
  // while the secrets are still moving signs out too.
  if (windowId == 0 && guard) installMainWindowSignOut(host_, windowId, guard);
}

void MirvanApp::runMultiWindow(Log bootLog, std::unique_ptr<ShellCore> core,
                               const SubWindowArgs& args) {
  SubWindowLog log(options_.env);
  const QString argument =
      QString::fromUtf8(QJsonDocument(args.argument).toJson(QJsonDocument::Compact));
  log.write(QStringLiteral("runMultiWindow START wid=%1 type=%2 argument=%3")
                .arg(args.windowId)
                .arg(typeName(args.type))
                .arg(argument));
  WindowKind kind;
  QString title;
  QString appType;
  switch (args.type) {
    case WindowType::remoteDesktop:
      kind = WindowKind::remoteDesktop;
      title = QStringLiteral("Zolta - Remote Desktop");
      appType = QStringLiteral("remote");
      break;
    case WindowType::fileTransfer:
      kind = WindowKind::fileTransfer;
      title = QStringLiteral("Zolta - File Transfer");
      appType = QStringLiteral("file transfer");
      break;
    case WindowType::portForward:
      kind = WindowKind::portForward;
      title = QStringLiteral("Zolta - Port Forward");
      appType = QStringLiteral("port forward");
      break;
    default:
      log.write(QStringLiteral("unknown type, fallback to runMobileApp"));
      runMobileApp(bootLog, std::move(core), args.windowId, {});
      return;
  }
  log.write(QStringLiteral("appType=%1 title=%2").arg(appType, mvRewriteBrandCopy(title)));
  const int id = args.windowId;
  ShellWindow* shell = makeShell(id, std::move(core));
  QPointer<ShellWindow> guard(shell);
  auto fail = [this, id, log](const QString& error, const QString& trace) mutable {
    log.write(QStringLiteral("THROW: ") + error + QStringLiteral("\n") + trace);
    host_.setContent(id, mvSubWindowErrorScreen(error, trace));
    host_.show(id);
  };
  shell->initEnv(
      appType, true, nullptr,
      [this, guard, args, kind, fail, log, id](const QString& error) mutable {
        if (!guard) return;
        if (!error.isEmpty()) return fail(error, QStringLiteral("initEnv"));
        log.write(QStringLiteral("initEnv ok"));
        mvStartWindowAi(guard, false, std::nullopt);
        if (host_.hasWindow(id)) {
          log.write(QStringLiteral("windowManager ok"));
        } else {
          log.write(
              QStringLiteral("windowManager unavailable (continuing without it): no window ") +
              QString::number(id));
        }
        installSubWindowEventDispatch(host_, id);
        WindowPageContext context;
        context.kind = kind;
        context.windowId = id;
        context.peerId = args.peerId;
        context.isRdp = args.isRdp;
        context.argument = args.argument;
        context.host = &host_;
        context.shell = guard;
        try {
          host_.setContent(id, buildWindowPage(context));
        } catch (const std::exception& e) {
          return fail(exceptionText(e),
                      QStringLiteral("buildWindowPage(%1)").arg(windowKindName(kind)));
        }
        // Whichever way the window is closed (its own button or keys, the window
        // manager), closing goes through closeConnection.
        host_.setPreventClose(id, true);
        log.write(QStringLiteral("runApp ok"));
      });
}

bool MirvanApp::showOnlyWindow(WindowKind kind, ShellWindow* shell, const QSize& size) {
  WindowPageContext context;
  context.kind = kind;
  context.windowId = -1;
  context.host = &host_;
  context.shell = shell;
  QWidget* page = nullptr;
  try {
    page = buildWindowPage(context);
  } catch (const std::exception& e) {
    showCoreError(kOwnProcessWindow, exceptionText(e));
    return false;
  }
  if (!host_.hasWindow(kOwnProcessWindow)) host_.addWindow(kOwnProcessWindow);
  host_.setContent(kOwnProcessWindow, page);
  host_.setTitle(kOwnProcessWindow, QStringLiteral("Mirvan"));
  host_.setFrame(kOwnProcessWindow, QRect(QPoint(0, 0), size));
  return true;
}

void MirvanApp::runConnectionManagerApp(Log, std::unique_ptr<ShellCore> core) {
  ShellWindow* shell = makeShellForOwnProcess(std::move(core));
  QPointer<ShellWindow> guard(shell);
  shell->initEnv(QStringLiteral("main"), true, nullptr, [this, guard](const QString& error) {
    if (!guard) return;
    if (!error.isEmpty()) return showCoreError(kOwnProcessWindow, error);
    if (!showOnlyWindow(WindowKind::connectionManager, guard, QSize(420, 640))) return;
    // The page draws the window's only title bar (tabs, minimise, close, the
    // drag that moves it): a window manager's bar above it would be a second one.
    host_.setFrameless(kOwnProcessWindow, true);
    if (const auto screen = host_.screenInfo(kOwnProcessWindow))
      host_.setFrame(kOwnProcessWindow, mvCmFirstFrame(QSize(420, 640), screen->visibleFrame));
    host_.show(kOwnProcessWindow);
  });
}

void MirvanApp::runQuickApp(Log bootLog, std::unique_ptr<ShellCore> core) {
  bootLog->step(QStringLiteral("runQuickApp: start"));
  ShellWindow* shell = makeShellForOwnProcess(std::move(core));
  QPointer<ShellWindow> guard(shell);
  shell->initEnv(
      QStringLiteral("main"), false, bootLog, [this, guard, bootLog](const QString& error) {
        if (!guard) return;
        if (!error.isEmpty()) return showCoreError(kOwnProcessWindow, error);
        bool quick = false;
        try {
          auto scope = guard->core().enter();
          quick = guard->core().mainIsQuickMode();
        } catch (const std::exception&) {
          quick = false;
        }
        if (!quick) {
          bootLog->step(
              QStringLiteral("runQuickApp: the core is NOT in quick mode; exiting with 6"));
          // Started from a terminal, the exit code alone says nothing.
          qCritical().noquote() << QStringLiteral(
              "--quick: quick support runs only when the core library is in quick mode, "
              "and it is not; exiting with 6");
          options_.exit(6);
          return;
        }
        if (!showOnlyWindow(WindowKind::quick, guard, QSize(480, 440))) return;
        host_.setMinimumSize(kOwnProcessWindow, QSize(420, 400));
        host_.center(kOwnProcessWindow);
        // Closing quick support ends the process.
        host_.setPreventClose(kOwnProcessWindow, true);
        auto* listener = new QuickCloseListener([this] { options_.exit(0); }, guard);
        connect(&host_, &WindowHost::closeRequested, listener, [listener](int id) {
          if (id == kOwnProcessWindow) listener->onWindowClose();
        });
        host_.show(kOwnProcessWindow);
      });
}

}  // namespace mirvan
