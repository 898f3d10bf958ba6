// The main window's page: the frame of regions that the main window's features
// fill through chrome hooks. Until they do, each region shows a plain placeholder.
#pragma once

#include <functional>

#include "desktop/widgets/mv_main_window_shell.h"

namespace mirvan {

// Fills the shell's regions (title bar, side bar, pages). Hooks run in the order
// they were added, once for each main window built.
using MainWindowChrome = std::function<void(MvMainWindowShell& shell)>;
void addMainWindowChrome(MainWindowChrome chrome);

// Registers the shell as the main window's page (and the quick and connection
// manager windows keep their own registrations).
void registerMainWindowShellPage();

}  // namespace mirvan
