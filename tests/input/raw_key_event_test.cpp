#include "models/raw_key_event.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <memory>

#include "common/key_tables.h"

namespace mirvan {
namespace {

// A key event takes the application's keyboard device; without an application
// every event would make a device of its own that nothing frees.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QGuiApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "raw_key_events";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] const auto* const kGuiApplication =
    ::testing::AddGlobalTestEnvironment(new GuiApplication);

// X/Wayland events: scan code = input-event code + 8, key symbol as virtual key,
// XKB state as native modifiers.
struct LinuxKeyCase {
  const char* what;
  QEvent::Type type;
  int qtKey;
  Qt::KeyboardModifiers mods;
  quint32 scanCode;
  quint32 keysym;
  quint32 nativeMods;
  QString text;
  bool autoRepeat;
  // expected
  uint32_t physical;
  uint64_t logical;
  const char* character;
  bool alt, ctrl, shift, meta;
  bool caps, num;
};

TEST(RawKeyEventLinux, FromQtKeyEvents) {
  if (native_key::hostPlatform() != KeyPlatform::linuxDesktop) GTEST_SKIP() << "Linux key data";
  const LinuxKeyCase cases[] = {
      {"letter a", QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, "a", false, 0x70004,
       'a', "a", false, false, false, false, false, false},
      {"shift+a types A", QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0x41, 0x1, "A", false,
       0x70004, 'a', "A", false, false, true, false, false, false},
      {"left shift down reports itself held", QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50,
       0xffe1, 0, "", false, 0x700E1, logical_key::kShiftLeft, "", false, false, true, false, false,
       false},
      {"right shift by scan code", QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 62, 0xffe2,
       0, "", false, 0x700E5, logical_key::kShiftRight, "", false, false, true, false, false,
       false},
      {"right control up releases it", QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier,
       105, 0xffe4, 0x4, "", false, 0x700E4, logical_key::kControlRight, "", false, false, false,
       false, false, false},
      {"right alt", QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, 108, 0xffea, 0, "", false,
       0x700E6, logical_key::kAltRight, "", true, false, false, false, false, false},
      {"super left", QEvent::KeyPress, Qt::Key_Meta, Qt::NoModifier, 133, 0xffeb, 0, "", false,
       0x700E3, logical_key::kMetaLeft, "", false, false, false, true, false, false},
      {"enter types nothing", QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, "\r",
       false, 0x70028, logical_key::kEnter, "", false, false, false, false, false, false},
      {"keypad 1 with num lock", QEvent::KeyPress, Qt::Key_1, Qt::KeypadModifier, 87, 0xffb1, 0x10,
       "1", false, 0x70059, 0x200000231ULL, "1", false, false, false, false, false, true},
      {"caps lock state", QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, 0x42, 0x2, "B", false,
       0x70005, 'b', "B", false, false, false, false, true, false},
      {"period", QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, 60, 0x2e, 0, ".", false, 0x70037,
       '.', ".", false, false, false, false, false, false},
      {"repeat", QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, "a", true, 0x70004, 'a',
       "a", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QKeyEvent qt(c.type, c.qtKey, c.mods, c.scanCode, c.keysym, c.nativeMods, c.text, c.autoRepeat);
    const RawKeyEvent e = mvRawKeyEventFromQt(qt, nullptr);
    EXPECT_EQ(e.platform, KeyPlatform::linuxDesktop);
    EXPECT_EQ(e.down, c.type == QEvent::KeyPress);
    EXPECT_EQ(e.repeat, c.autoRepeat);
    EXPECT_EQ(e.physicalKey, c.physical);
    EXPECT_EQ(e.logicalKey, c.logical);
    EXPECT_EQ(e.character.toStdString(), c.character);
    EXPECT_EQ(e.keyCode, int(c.keysym));
    EXPECT_EQ(e.scanCode, int(c.scanCode));
    EXPECT_EQ(e.altPressed, c.alt);
    EXPECT_EQ(e.controlPressed, c.ctrl);
    EXPECT_EQ(e.shiftPressed, c.shift);
    EXPECT_EQ(e.metaPressed, c.meta);
    EXPECT_EQ(e.locks.capsLock, c.caps);
    EXPECT_EQ(e.locks.numLock, c.num);
  }
}

TEST(RawKeyEventLinux, SynthesisedEventsFallBackToQtKey) {
  // Events made by tests or input methods carry no scan code.
  QKeyEvent qt(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
  const RawKeyEvent e = mvRawKeyEventFromQt(qt, nullptr);
  EXPECT_EQ(e.physicalKey, 0x70014u);
  EXPECT_EQ(e.logicalKey, uint64_t('q'));
  EXPECT_EQ(e.logicalLabel, "Q");
}

TEST(KeyLockTracker, ScrollLockFollowsPressesAndReportedStateWins) {
  KeyLockTracker tracker;
  auto press = [&](int qtKey, bool repeat, KeyLockState reported, KeyLockState known) {
    RawKeyEvent e = mvRawKeyEventFromParts(qtKey, false, true, repeat, {}, 0, 0);
    return tracker.update(e, reported, known);
  };
  const KeyLockState none;
  EXPECT_TRUE(press(Qt::Key_ScrollLock, false, none, none).scrollLock);
  EXPECT_TRUE(press(Qt::Key_ScrollLock, true, none, none).scrollLock) << "repeat keeps it";
  EXPECT_FALSE(press(Qt::Key_ScrollLock, false, none, none).scrollLock);
  // Caps Lock reported by the platform overrides the count.
  KeyLockState knownCaps;
  knownCaps.capsLock = true;
  KeyLockState capsOn;
  capsOn.capsLock = true;
  EXPECT_TRUE(press(Qt::Key_A, false, capsOn, knownCaps).capsLock);
  EXPECT_FALSE(press(Qt::Key_CapsLock, false, none, knownCaps).capsLock);
  // Unreported: each press flips it.
  EXPECT_TRUE(press(Qt::Key_CapsLock, false, none, none).capsLock);
}

}  // namespace
}  // namespace mirvan
