// quick_probe <button|window|copy>: the App's quick-support start-up in a process of
// its own on the simulated core (MIRVAN_CORE_LIB). Once the page shows an ID it
// prints what the page shows, then closes the window the given way ("copy":
// first presses "Copy link" and prints the window's texts and the clipboard); the process
// ends with the code the App's own quit gives it.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "common/atoms.h"
#include "common/mv_text.h"
#include "desktop/pages/quick_run_page.h"
#include "models/mv_application.h"
#include "shell/app.h"
#include "models/engine_shell_core.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

int main(int argc, char** argv) {
  mirvan::MvApplication app(argc, argv);
  const QString how = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("button");
  mirvan::registerWindowPages();
  mirvan::WindowHost host;
  mirvan::MirvanApp::Options options;
  options.makeCore = mirvan::mvEngineShellCoreFactory({});
  mirvan::MirvanApp mirvanApp(host, options);
  mirvanApp.main({QStringLiteral("--quick")});

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* window = host.window(0);
    auto* page = window ? window->findChild<mirvan::QuickRunPage*>() : nullptr;
    if (!page || page->shownId().isEmpty() || !window->isVisible()) return;
    poll.stop();
    std::printf("id=%s\nlink=%s\nsize=%dx%d\n", qPrintable(page->shownId()),
                qPrintable(page->link()), window->width(), window->height());
    std::fflush(stdout);
    if (how == QLatin1String("copy")) {
      // "Copy link" as the user clicks it, then what the window says and holds.
      auto* copy = page->findChild<QWidget*>(QStringLiteral("quick-copy-link"));
      QTest::mouseClick(copy, Qt::LeftButton);
      QStringList shown;
      for (auto* t : window->findChildren<mirvan::kit::MvText*>())
        if (t->isVisible()) shown << t->shownText();
      std::printf("texts=%s\nclipboard=%s\n", qPrintable(shown.join(QLatin1Char('|'))),
                  qPrintable(QGuiApplication::clipboard()->text().replace('\n', ' ')));
      std::fflush(stdout);
      window->close();
    } else if (how == QLatin1String("window")) {
      window->close();  // the title bar's close button
    } else {
      auto* close = page->findChild<mirvan::kit::MvBtn*>(QStringLiteral("quick-close"));
      close->setFocus();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
      QCoreApplication::sendEvent(close, &press);
    }
  });
  poll.start(20);
  return app.exec();
}
