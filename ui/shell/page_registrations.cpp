// The one list of window pages: each feature adds one call here.
#include "desktop/ai/mv_ai_chat.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_main_chrome.h"
#include "desktop/mv_session_dialogs.h"
#include "shell/account_shell.h"
#include "shell/cm_page_registration.h"
#include "shell/file_window_registration.h"
#include "shell/fleet_shell.h"
#include "shell/home_shell.h"
#include "shell/main_window_shell.h"
#include "shell/quick_shell.h"
#include "shell/remote_page_registration.h"
#include "shell/settings_shell.h"
#include "shell/window_pages.h"

namespace mirvan {

namespace {

// The kit's chrome in the main window and its dialog entries (with the
// connection prompts) in the session services, once per process.
void registerKitMainWindowChrome() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  addMainWindowChrome(mvBuildMainChrome);
  registerKitSessionServices();
  registerConnectionPromptServices();
}

}  // namespace

void registerWindowPages() {
  registerMainWindowShellPage();
  registerKitMainWindowChrome();
  registerRemotePage();
  registerFileWindowPages();
  registerConnectionManagerPage();
  registerAccountModels();
  registerHomeModels();
  registerSettingsPage();
  registerAiPage();
  registerFleetHealthPage();
  registerQuickSupportPage();
}

}  // namespace mirvan
