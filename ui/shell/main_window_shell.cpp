#include "shell/main_window_shell.h"

#include <QList>

#include "shell/window_pages.h"

namespace mirvan {

namespace {

QList<MainWindowChrome>& chromes() {
  static QList<MainWindowChrome> hooks;
  return hooks;
}

}  // namespace

void addMainWindowChrome(MainWindowChrome chrome) { chromes().append(std::move(chrome)); }

void registerMainWindowShellPage() {
  registerWindowPage(WindowKind::main, [](const WindowPageContext& context) -> QWidget* {
    auto* shell = new MvMainWindowShell(context);
    for (const MainWindowChrome& chrome : chromes()) chrome(*shell);
    shell->addPlaceholderPageIfEmpty();
    return shell;
  });
}

}  // namespace mirvan
