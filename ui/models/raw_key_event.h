// A key event as the core's keyboard modes need it: key-down/up with the repeat
// flag, the typed character, the logical key (identifier and label), the
// physical key (USB HID usage), the platform's own key code and scan code, the
// modifier and lock states. Qt hands out only part of this, so the adapter below
// fills the rest from the native scan code and our key tables.
#pragma once

#include <QString>
#include <cstdint>

class QKeyEvent;

namespace mirvan {

// Where a raw key event's platform codes come from; decides how the core reads them.
enum class KeyPlatform { macOS, windows, linuxDesktop, android, other };

struct KeyLockState {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

struct RawKeyEvent {
  bool down = true;     // key-down (repeats included) or key-up
  bool repeat = false;  // a key-down produced by auto-repeat
  QString character;    // the typed text; empty for keys that type nothing
  uint64_t logicalKey = 0;
  QString logicalLabel;
  uint32_t physicalKey = 0;  // USB HID usage, 0 when unknown
  KeyPlatform platform = KeyPlatform::other;
  int keyCode = 0;   // the platform's key code (key symbol on Linux)
  int scanCode = 0;  // the platform's scan code (hardware key code on Linux)
  // Modifier keys held once this event has happened (the key itself included).
  bool altPressed = false;
  bool controlPressed = false;
  bool shiftPressed = false;
  bool metaPressed = false;
  KeyLockState locks;
};

// Lock keys whose state the platform does not report with each event are
// followed here by counting their presses. One per input model.
class KeyLockTracker {
 public:
  // Merges what the platform reported with the tracked state and records a
  // press of a lock key.
  KeyLockState update(const RawKeyEvent& event, const KeyLockState& reported,
                      const KeyLockState& reportedKnown);

 private:
  bool scrollLock_ = false;
  bool capsLock_ = false;
  bool numLock_ = false;
};

// Builds the raw key event from a Qt key event of this platform. `tracker` may
// be null (locks are then only what the platform reports).
RawKeyEvent mvRawKeyEventFromQt(const QKeyEvent& event, KeyLockTracker* tracker);

// The same from parts, for events that did not come from this platform's Qt
// (tests and other embedders): fills logical key, label, pressed flags.
RawKeyEvent mvRawKeyEventFromParts(int qtKey, bool keypad, bool down, bool repeat,
                                   const QString& text, uint32_t physical, int modifiers);

// The platform layer (raw_key_native_<platform>.cpp).
namespace native_key {
KeyPlatform hostPlatform();
// HID usage of the event's native scan code; 0 when it has none.
uint32_t physicalUsage(const QKeyEvent& event);
// The platform key code and scan code as the core expects them for this platform.
void platformCodes(const QKeyEvent& event, int* keyCode, int* scanCode);
// Lock states the native event carries; `known` says which of them it reports.
KeyLockState locks(const QKeyEvent& event, KeyLockState* known);
// Qt modifiers with Control and Meta in their physical meaning (macOS swaps them).
int physicalModifiers(const QKeyEvent& event);
}  // namespace native_key

}  // namespace mirvan
