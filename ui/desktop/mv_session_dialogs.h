#pragma once
// Dialog managers of session objects and the dialog entries of the session
// services table (loading dialog, dismissals, toasts, mobile actions bar,
// the first-session install step).

#include <QString>

class QWidget;

namespace mirvan {

class FFI;
namespace kit {
class OverlayDialogManager;
}

// The session object's dialog manager, set up on first use to show its
// dialogs over `anchor` (or else the shown window of the session's engine),
// with the session's hooks (closing the connection, links, mobile actions).
kit::OverlayDialogManager* mvDialogManagerFor(FFI& ffi, QWidget* anchor = nullptr);

// Fills the dialog entries of sessionServices() that are still empty.
void registerKitSessionServices();

}  // namespace mirvan
