// The one list of window pages: each feature adds one call here.
#include "desktop/mv_main_chrome.h"
#include "desktop/pages/remote_page_registration.h"
#include "shell/main_window_shell.h"
#include "shell/window_pages.h"

namespace mirvan {

void registerWindowPages() {
  registerMainWindowShellPage();
  registerKitMainWindowChrome();
  registerRemotePage();
}

}  // namespace mirvan
