#include "models/raw_key_event.h"

#include <QKeyEvent>

#include "common/key_tables.h"

namespace mirvan {
namespace {

bool isControlChar(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }

// Keys that type nothing report control characters in Qt (Enter, Tab, Escape);
// the core wants only text that a key types.
QString typedText(const QString& text) {
  for (QChar c : text) {
    if (isControlChar(c)) return {};
  }
  return text;
}

// Which modifier a logical key is, as Qt flags (0 for other keys).
int modifierOf(uint64_t logical) {
  using namespace logical_key;
  if (logical == kAltLeft || logical == kAltRight) return Qt::AltModifier;
  if (logical == kControlLeft || logical == kControlRight) return Qt::ControlModifier;
  if (logical == kShiftLeft || logical == kShiftRight) return Qt::ShiftModifier;
  if (logical == kMetaLeft || logical == kMetaRight || logical == kSuper) return Qt::MetaModifier;
  return 0;
}

void setPressed(RawKeyEvent& e, int modifiers) {
  // The state once this event has happened: a modifier's own key-down counts
  // as held, its key-up as released (platforms differ on what they report).
  const int own = modifierOf(e.logicalKey);
  if (e.down) {
    modifiers |= own;
  } else {
    modifiers &= ~own;
  }
  e.altPressed = modifiers & Qt::AltModifier;
  e.controlPressed = modifiers & Qt::ControlModifier;
  e.shiftPressed = modifiers & Qt::ShiftModifier;
  e.metaPressed = modifiers & Qt::MetaModifier;
}

}  // namespace

KeyLockState KeyLockTracker::update(const RawKeyEvent& event, const KeyLockState& reported,
                                    const KeyLockState& known) {
  // A reported state wins and re-synchronises the count; otherwise each press
  // of the lock key flips it.
  if (known.capsLock) capsLock_ = reported.capsLock;
  if (known.numLock) numLock_ = reported.numLock;
  if (known.scrollLock) scrollLock_ = reported.scrollLock;
  if (event.down && !event.repeat) {
    if (event.logicalKey == logical_key::kScrollLock && !known.scrollLock) {
      scrollLock_ = !scrollLock_;
    } else if (event.logicalKey == logical_key::kCapsLock && !known.capsLock) {
      capsLock_ = !capsLock_;
    } else if (event.logicalKey == logical_key::kNumLock && !known.numLock) {
      numLock_ = !numLock_;
    }
  }
  return {capsLock_, numLock_, scrollLock_};
}

RawKeyEvent mvRawKeyEventFromParts(int qtKey, bool keypad, bool down, bool repeat,
                                   const QString& text, uint32_t physical, int modifiers) {
  RawKeyEvent e;
  e.down = down;
  e.repeat = down && repeat;
  e.character = typedText(text);
  e.physicalKey = physical ? physical : mvHidUsageFromQtKey(qtKey, keypad);
  e.logicalKey = mvLogicalKeyFromQt(qtKey, keypad, e.physicalKey);
  if (e.logicalKey == 0 && !e.character.isEmpty()) {
    e.logicalKey = e.character.toLower().toUcs4().value(0);
  }
  e.logicalLabel = mvLogicalKeyLabel(e.logicalKey);
  setPressed(e, modifiers);
  return e;
}

RawKeyEvent mvRawKeyEventFromQt(const QKeyEvent& event, KeyLockTracker* tracker) {
  const bool keypad = event.modifiers() & Qt::KeypadModifier;
  RawKeyEvent e = mvRawKeyEventFromParts(
      event.key(), keypad, event.type() == QEvent::KeyPress, event.isAutoRepeat(), event.text(),
      native_key::physicalUsage(event), native_key::physicalModifiers(event));
  e.platform = native_key::hostPlatform();
  native_key::platformCodes(event, &e.keyCode, &e.scanCode);
  KeyLockState known;
  const KeyLockState reported = native_key::locks(event, &known);
  e.locks = tracker ? tracker->update(e, reported, known) : reported;
  return e;
}

}  // namespace mirvan
