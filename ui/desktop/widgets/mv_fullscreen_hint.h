// The one-time hint shown when a remote-control window enters full screen:
// how to leave it, and that Escape stays local meanwhile.
#pragma once

#include <functional>

namespace mirvan {

namespace kit {
class OverlayDialogManager;
}

// Shows the hint; `finish(dontShowAgain)` runs once when OK is pressed or the
// dialog is submitted.
void mvShowFullscreenHint(kit::OverlayDialogManager& dialogs,
                          std::function<void(bool dontShowAgain)> finish);

}  // namespace mirvan
