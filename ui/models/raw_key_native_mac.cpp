// Raw key data of macOS: Qt's native virtual key is the virtual key code, used
// as both platform code and position code; the native modifiers are the event's
// modifier flags. Qt swaps Control and Command by default, so they are swapped
// back to their physical meaning.
#include <QKeyEvent>

#include "common/key_tables.h"
#include "models/raw_key_event.h"

namespace mirvan::native_key {
namespace {
constexpr quint32 kCapsLockFlag = 1u << 16;
}  // namespace

KeyPlatform hostPlatform() { return KeyPlatform::macOS; }

uint32_t physicalUsage(const QKeyEvent& event) {
  if (event.nativeVirtualKey() == 0 && event.nativeScanCode() == 0 && event.key() != Qt::Key_A) {
    return 0;
  }
  return mvHidUsageFromMacKeyCode(event.nativeVirtualKey());
}

void platformCodes(const QKeyEvent& event, int* keyCode, int* scanCode) {
  *keyCode = int(event.nativeVirtualKey());
  *scanCode = int(event.nativeVirtualKey());
}

KeyLockState locks(const QKeyEvent& event, KeyLockState* known) {
  known->capsLock = true;
  known->numLock = false;
  known->scrollLock = false;
  return {bool(event.nativeModifiers() & kCapsLockFlag), false, false};
}

int physicalModifiers(const QKeyEvent& event) {
  int mods = int(event.modifiers());
  const bool qtControl = mods & Qt::ControlModifier;
  const bool qtMeta = mods & Qt::MetaModifier;
  mods &= ~(Qt::ControlModifier | Qt::MetaModifier);
  if (qtControl) mods |= Qt::MetaModifier;
  if (qtMeta) mods |= Qt::ControlModifier;
  return mods;
}

}  // namespace mirvan::native_key
