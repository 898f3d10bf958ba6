// Keeps the display from sleeping while a remote-control window is open, and
// hides or shows the system's UI overlays. Platform code behind one interface:
// on Linux the desktop's screensaver service is asked to inhibit over D-Bus
// when it is there (otherwise nothing happens) and system overlays are left
// alone; macOS has its own file.
#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace mirvan {

class DisplayKeepAwake {
 public:
  virtual ~DisplayKeepAwake() = default;
  // Idempotent; true when the platform accepted the request.
  virtual bool enable() = 0;
  virtual void disable() = 0;
  virtual bool enabled() const = 0;
};

std::unique_ptr<DisplayKeepAwake> mvCreateDisplayKeepAwake();

// Linux: whether a session bus is there to ask, from its address
// (DBUS_SESSION_BUS_ADDRESS) or the user's runtime folder (XDG_RUNTIME_DIR,
// holding "bus"). Without one the screensaver is not asked: D-Bus would only
// try to start a private bus through X11, which no screensaver listens on,
// and keep its connection thread running until the process ends.
bool mvSessionBusKnown(const QString& address, const QString& runtimeDir);

// Hides / shows the system's UI overlays around a full-window page.
void mvHideSystemOverlays();
void mvShowSystemOverlays();

}  // namespace mirvan
