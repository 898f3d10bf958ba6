// The App's entry: one process hosts the main window and its session windows;
// "--cm" and "--quick" run as processes of their own.
#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "common/first_paint.h"
#include "common/system_font_files.h"
#include "common/theme.h"
#include "common/theme_fonts.h"
#include "models/core_loader.h"
#include "models/engine_shell_core.h"
#include "models/mv_application.h"
#include "models/shell_window.h"
#include "shell/app.h"
#include "shell/app_log.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

int main(int argc, char** argv) {
  // Reading the system's font configuration takes about as long as making the
  // application object, loading the core library and booting the window's
  // engine together: it goes on meanwhile, and the fonts wait for it.
  mirvan::kit::SystemFontsWarmUp systemFonts;
  mirvan::MvApplication app(argc, argv);
  mirvan::mvQuitOnTerminationSignals();
  QCoreApplication::setOrganizationName(QStringLiteral("Mirvan"));
  QCoreApplication::setApplicationName(QStringLiteral("Mirvan"));
  QCoreApplication::setApplicationVersion(QStringLiteral(MIRVAN_VERSION));

  // "--core-lib=<path>" picks the core library and is not a window argument.
  const QStringList launchArgs = app.arguments().mid(1);
  QStringList args;
  for (const QString& a : launchArgs) {
    if (!a.startsWith(QLatin1String("--core-lib="))) args << a;
  }
  const mirvan::AppRoute route = mirvan::routeForArgs(args);
  // One main window per configuration: a second start brings the running one
  // forward (with its "--connect" peer) and ends, before it touches the running
  // one's logs.
  std::unique_ptr<mirvan::MvSingleInstance> instance;
  if (route == mirvan::AppRoute::main) {
    instance = std::make_unique<mirvan::MvSingleInstance>(mirvan::mvSingleInstanceKey(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
    if (instance->handedOver(args)) {
      qWarning().noquote() << "Mirvan is already running with this configuration; its window "
                              "was brought forward.";
      return 0;
    }
  }
  mirvan::mvInstallAppLog(route);
  const mirvan::CoreLibraryPreload corePreload(mirvan::mvCoreLibraryPath(launchArgs));

  auto preferences = std::make_shared<QSettings>(
      QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
          QStringLiteral("/preferences.ini"),
      QSettings::IniFormat);
  mirvan::kit::MyTheme::setPreferenceStore(
      [preferences](const QString& key) { return preferences->value(key).toString(); },
      [preferences](const QString& key, const QString& value) {
        preferences->setValue(key, value);
      });
  mirvan::registerWindowPages();
  mirvan::WindowHost host;
  mirvan::MirvanApp::Options options;
  options.makeCore = mirvan::mvEngineShellCoreFactory(launchArgs);
  options.ai.start = true;
  // The main window's boot up to its first page (splash, core, window engine)
  // draws no text: it runs while the other thread still reads the font
  // configuration, and the fonts come when the page is built.
  options.prepareText = [&systemFonts, &app, route] {
    systemFonts.wait();
    if (route == mirvan::AppRoute::main) {
      mirvan::kit::mvLoadFirstPaintFonts();
    } else {
      mirvan::kit::MyTheme::loadFonts();
    }
    mirvan::kit::MyTheme::apply(app);
  };
  mirvan::MirvanApp mirvanApp(host, options);
  if (route == mirvan::AppRoute::main) {
    // Parsing every face takes longer than drawing the window: the faces the
    // window draws with first, the rest once it is out.
    mirvan::mvAfterFirstPaint(QStringLiteral("mvMainWindowShell"),
                              [] { mirvan::kit::MyTheme::loadFonts(); });
    mirvan::mvLogFirstPaint(QStringLiteral("mvMainWindowShell"));
  }
  if (instance) {
    QObject::connect(instance.get(), &mirvan::MvSingleInstance::activated, &mirvanApp,
                     [&host, &mirvanApp](const QStringList& again) {
                       qDebug().noquote() << "started again: " + again.join(QLatin1Char(' '));
                       if (!host.hasWindow(0)) return;
                       if (QWidget* window = host.window(0))
                         window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                       host.show(0);
                       host.focus(0);
                       if (mirvan::ShellWindow* shell = mirvanApp.shell(0)) {
                         shell->bootArgs() = again;
                         // Delivered to the window, so that it runs in the window's engine.
                         QPointer<mirvan::ShellWindow> guard(shell);
                         QTimer::singleShot(0, shell, [guard] {
                           if (guard) guard->checkArguments();
                         });
                       }
                     });
  }
  mirvanApp.main(args);
  return app.exec();
}
