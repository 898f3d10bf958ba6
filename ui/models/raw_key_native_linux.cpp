// Raw key data of X11 and Wayland: Qt's native scan code is the XKB key code
// (the kernel's input-event code plus 8), its native virtual key the key symbol,
// and its native modifiers the XKB state mask.
#include <QKeyEvent>

#include "common/key_tables.h"
#include "models/raw_key_event.h"

namespace mirvan::native_key {
namespace {
constexpr quint32 kXkbKeycodeOffset = 8;
constexpr quint32 kLockMask = 0x2;   // Caps Lock
constexpr quint32 kMod2Mask = 0x10;  // Num Lock on every usual layout
}  // namespace

KeyPlatform hostPlatform() { return KeyPlatform::linuxDesktop; }

uint32_t physicalUsage(const QKeyEvent& event) {
  const quint32 code = event.nativeScanCode();
  return code > kXkbKeycodeOffset ? mvHidUsageFromEvdev(code - kXkbKeycodeOffset) : 0;
}

void platformCodes(const QKeyEvent& event, int* keyCode, int* scanCode) {
  *keyCode = int(event.nativeVirtualKey());
  *scanCode = int(event.nativeScanCode());
}

KeyLockState locks(const QKeyEvent& event, KeyLockState* known) {
  // Events without native data (synthesised ones) say nothing about locks.
  // Scroll Lock is not part of the usual XKB state and is tracked by presses.
  const bool native = event.nativeScanCode() != 0;
  known->capsLock = native;
  known->numLock = native;
  known->scrollLock = false;
  const quint32 mods = event.nativeModifiers();
  return {native && (mods & kLockMask), native && (mods & kMod2Mask), false};
}

int physicalModifiers(const QKeyEvent& event) { return int(event.modifiers()); }

}  // namespace mirvan::native_key
