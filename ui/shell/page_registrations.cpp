// The one list of window pages: each feature adds one call here.
#include "shell/main_window_shell.h"
#include "shell/window_pages.h"

namespace mirvan {

void registerWindowPages() {
  registerMainWindowShellPage();
}

}  // namespace mirvan
