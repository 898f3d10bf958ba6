#pragma once
// Dialog managers of session objects and the dialog entries of the session
// services table (loading dialog, dismissals, toasts, mobile actions bar,
// the first-session install step).

#include <QString>

namespace mirvan {

class FFI;
namespace kit {
class OverlayDialogManager;
}

// The session object's dialog manager, kept by its window's engine under the
// session key and shown in that window; created on first use.
kit::OverlayDialogManager* mvDialogManagerFor(FFI& ffi);

// Fills the dialog entries of sessionServices() that are still empty.
void registerKitSessionServices();

}  // namespace mirvan
