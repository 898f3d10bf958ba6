#include "models/input_model.h"

#include <gtest/gtest.h>

#include <Qt>

#include "common/key_tables.h"
#include "input_fakes.h"

namespace mirvan {
namespace {

using test::FakeInputSession;
using test::RecordingCore;
using Lines = std::vector<std::string>;

class InputModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeInputSession> session = std::make_shared<FakeInputSession>();
  std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>();
  InputModel model{session, core};

  static RawKeyEvent key(int qtKey, bool down, bool repeat = false, int mods = 0, QString text = {},
                         uint32_t physical = 0) {
    return mvRawKeyEventFromParts(qtKey, false, down, repeat, text, physical, mods);
  }
  static PointerEvent mouse(double x, double y, int buttons = 0,
                            PointerKind kind = PointerKind::mouse) {
    return {kind, QPointF(x, y), buttons};
  }
  Lines take() {
    Lines out;
    for (const QString& call : core->calls) out.push_back(call.toStdString());
    core->calls.clear();
    return out;
  }
};

TEST(SessionCanvasPoint, HeaderAndBorder) {
  struct Case {
    bool fullscreen;
    double x, y;
    int border;
    QPointF expected;
  } cases[] = {
      {true, 100, 50, 0, {100, 50}},
      {false, 100, 50, 1, {99, 5}},
      {false, 0, 0, 1, {-1, -45}},
      {false, 10.5, 60.25, 0, {10.5, 16.25}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionCanvasPoint(c.fullscreen, c.x, c.y, c.border), c.expected);
  }
}

TEST(KeyboardModes, RawPositionModes) {
  EXPECT_FALSE(desktopSendsRawPosition("legacy"));
  EXPECT_TRUE(desktopSendsRawPosition("map"));
  EXPECT_TRUE(desktopSendsRawPosition("translate"));
  EXPECT_FALSE(desktopSendsRawPosition(""));
}

TEST(KeyboardModes, PlatformAndPositionCodes) {
  struct Case {
    KeyPlatform platform;
    int platformCode, positionCode;
  } cases[] = {
      {KeyPlatform::macOS, 40, 40},        {KeyPlatform::windows, 40, 30},
      {KeyPlatform::linuxDesktop, 40, 30}, {KeyPlatform::android, 40, 38},
      {KeyPlatform::other, -1, -1},
  };
  for (const auto& c : cases) {
    RawKeyEvent e;
    e.platform = c.platform;
    e.keyCode = 40;
    e.scanCode = 30;
    int platformCode = 0, positionCode = 0;
    mvRawKeyCodes(e, &platformCode, &positionCode);
    EXPECT_EQ(platformCode, c.platformCode);
    EXPECT_EQ(positionCode, c.positionCode);
  }
}

TEST(KeyboardModes, LockModes) {
  struct Case {
    bool caps, num, scroll;
    int modes;
  } cases[] = {{false, false, false, 0}, {true, false, false, 2}, {false, true, false, 4},
               {false, false, true, 8},  {true, false, true, 10}, {true, true, true, 14}};
  for (const auto& c : cases) EXPECT_EQ(mvLockModes({c.caps, c.num, c.scroll}), c.modes);
}

TEST(KeyboardModes, LegacyNames) {
  struct Case {
    int qtKey;
    bool keypad;
    uint32_t physical;
    const char* name;
  } cases[] = {
      {Qt::Key_A, false, 0, "VK_A"},                  // physical table
      {Qt::Key_Period, false, 0, "."},                // label
      {Qt::Key_Backslash, false, 0, "VK_BACKSLASH"},  // logical table
      {Qt::Key_Print, false, 0, "VK_PRINT"},          // logical table
      {Qt::Key_ScrollLock, false, 0, "Scroll Lock"},  // label
      {Qt::Key_Shift, false, 0x700E5, "RShift"},
      {Qt::Key_Enter, true, 0, "VK_ENTER"},
      {Qt::Key_Exclam, false, 0, "!"},
  };
  for (const auto& c : cases) {
    auto e = mvRawKeyEventFromParts(c.qtKey, c.keypad, true, false, {}, c.physical, 0);
    EXPECT_EQ(mvLegacyKeyName(e).toStdString(), c.name);
  }
}

TEST(MouseRecords, JsonTexts) {
  EXPECT_EQ(mvCompactJson({{"type", ""}, {"x", "12"}, {"y", "-3"}, {"buttons", "left"}}),
            R"({"type":"","x":"12","y":"-3","buttons":"left"})");
  EXPECT_EQ(mvSpacedJson({{"type", "wheel"}, {"x", "0"}, {"y", "-1"}}),
            R"({"type": "wheel", "x": "0", "y": "-1"})");
  EXPECT_EQ(mvCompactJson({{"a\"b", "c\\d\n"}}), R"({"a\"b":"c\\d\n"})");
  struct Case {
    int bits;
    const char* text;
  } buttons[] = {{1, "left"}, {2, "right"}, {4, "wheel"}, {3, ""}, {8, ""}, {16, ""}, {0, ""}};
  for (const auto& b : buttons) EXPECT_EQ(mvButtonsText(b.bits).toStdString(), b.text);
  struct Wheel {
    double delta;
    int direction;
  } wheel[] = {{53, -1}, {-53, 1}, {0.6, 0}, {-0.9, 0}, {1.0, -1}, {0, 0}};
  for (const auto& w : wheel) EXPECT_EQ(mvWheelDirection(w.delta), w.direction) << w.delta;
}

TEST_F(InputModelTest, ShiftHeldLetterInLegacyMode) {
  model.handleRawKeyEvent(key(Qt::Key_Shift, true));
  EXPECT_TRUE(model.shift());
  model.handleRawKeyEvent(key(Qt::Key_A, true, false, Qt::ShiftModifier, "A"));
  model.handleRawKeyEvent(key(Qt::Key_A, false, false, Qt::ShiftModifier, "A"));
  model.handleRawKeyEvent(key(Qt::Key_Shift, false));
  EXPECT_FALSE(model.shift());
  EXPECT_EQ(take(), Lines({
                        "key 123456789 VK_SHIFT down=1 press=0 alt=0 ctrl=0 shift=1 command=0",
                        "key 123456789 VK_A down=1 press=0 alt=0 ctrl=0 shift=1 command=0",
                        "key 123456789 VK_A down=0 press=0 alt=0 ctrl=0 shift=1 command=0",
                        "key 123456789 VK_SHIFT down=0 press=0 alt=0 ctrl=0 shift=0 command=0",
                    }));
}

TEST_F(InputModelTest, OneModifierFlagPerKeyDown) {
  // Control and Alt already held: the first key-down reporting both sets Alt only.
  const int both = Qt::ControlModifier | Qt::AltModifier;
  model.handleRawKeyEvent(key(Qt::Key_X, true, false, both));
  EXPECT_TRUE(model.alt());
  EXPECT_FALSE(model.ctrl());
  model.handleRawKeyEvent(key(Qt::Key_Y, true, false, both));
  EXPECT_TRUE(model.ctrl());
  // A repeat never changes a flag.
  model.resetModifiers();
  model.handleRawKeyEvent(key(Qt::Key_X, true, true, Qt::ShiftModifier));
  EXPECT_FALSE(model.shift());
}

TEST_F(InputModelTest, KeyUpClearsBySide) {
  struct Case {
    int qtKey;
    uint32_t physical;
    bool InputModel::*dummy;
  };
  model.handleRawKeyEvent(key(Qt::Key_Control, true));
  model.handleRawKeyEvent(key(Qt::Key_Control, false, false, 0, {}, 0x700E4));
  EXPECT_FALSE(model.ctrl()) << "right control up clears ctrl";
  model.handleRawKeyEvent(key(Qt::Key_Meta, true));
  EXPECT_TRUE(model.command());
  model.handleRawKeyEvent(key(Qt::Key_Meta, false, false, 0, {}, 0x700E7));
  EXPECT_FALSE(model.command());
  model.handleRawKeyEvent(key(Qt::Key_Alt, true));
  model.handleRawKeyEvent(key(Qt::Key_A, false));
  EXPECT_TRUE(model.alt()) << "other keys' releases keep the flag";
}

TEST_F(InputModelTest, HeldKeyRepeatsInLegacyMode) {
  model.handleRawKeyEvent(key(Qt::Key_B, true));
  model.handleRawKeyEvent(key(Qt::Key_B, true, true));
  model.handleRawKeyEvent(key(Qt::Key_B, true, true));
  model.handleRawKeyEvent(key(Qt::Key_B, false));
  EXPECT_EQ(take(), Lines({
                        "key 123456789 VK_B down=1 press=0 alt=0 ctrl=0 shift=0 command=0",
                        "key 123456789 VK_B down=0 press=1 alt=0 ctrl=0 shift=0 command=0",
                        "key 123456789 VK_B down=0 press=1 alt=0 ctrl=0 shift=0 command=0",
                        "key 123456789 VK_B down=0 press=0 alt=0 ctrl=0 shift=0 command=0",
                    }));
}

TEST_F(InputModelTest, KeyboardPermissionGatesLegacyOnly) {
  session->perm = false;
  model.handleRawKeyEvent(key(Qt::Key_B, true));
  EXPECT_TRUE(take().empty());
  core->mode = "map";
  RawKeyEvent e = key(Qt::Key_B, true, false, 0, "b");
  e.platform = KeyPlatform::linuxDesktop;
  e.keyCode = 0x62;
  e.scanCode = 56;
  e.locks = {true, false, true};
  model.handleRawKeyEvent(e);
  EXPECT_EQ(take(), Lines({"raw 123456789 'b' 98 56 locks=10 down=1"}));
  // Repeats are key-downs in map mode.
  e.repeat = true;
  model.handleRawKeyEvent(e);
  e.down = false;
  e.repeat = false;
  e.character.clear();
  core->mode = "translate";
  model.handleRawKeyEvent(e);
  EXPECT_EQ(take(), Lines({"raw 123456789 'b' 98 56 locks=10 down=1",
                           "raw 123456789 '' 98 56 locks=10 down=0"}));
  EXPECT_EQ(model.keyboardMode(), "translate");
}

TEST_F(InputModelTest, PointerNeedsAHoverFirst) {
  model.onPointDownImage(mouse(100, 100, 1));
  EXPECT_TRUE(take().empty());
  model.onPointHoverImage(mouse(100, 100));
  EXPECT_TRUE(model.isPhysicalMouse());
  model.onPointDownImage(mouse(100, 100, 1));
  model.onPointMoveImage(mouse(110, 100, 1));
  model.onPointUpImage(mouse(110, 100, 0));
  model.onPointHoverImage(mouse(120, 100, 0));
  EXPECT_EQ(take(), Lines({
                        R"(mouse 123456789 {"type":"","x":"99","y":"55","buttons":""})",
                        R"(mouse 123456789 {"type":"down","x":"0","y":"0","buttons":"left"})",
                        R"(mouse 123456789 {"type":"","x":"109","y":"55","buttons":"left"})",
                        R"(mouse 123456789 {"type":"up","x":"0","y":"0","buttons":"left"})",
                        R"(mouse 123456789 {"type":"","x":"119","y":"55","buttons":"left"})",
                    }));
  // A touch press turns physical-mouse mode off until the next hover.
  model.onPointDownImage(mouse(50, 50, 1, PointerKind::touch));
  EXPECT_FALSE(model.isPhysicalMouse());
  model.onPointDownImage(mouse(50, 50, 1));
  model.onPointMoveImage(mouse(60, 50, 1));
  EXPECT_TRUE(take().empty());
}

TEST_F(InputModelTest, ModifiersAndButtonCombinations) {
  model.onPointHoverImage(mouse(10, 50));
  model.handleRawKeyEvent(key(Qt::Key_Alt, true));
  model.handleRawKeyEvent(key(Qt::Key_Control, true, false, Qt::AltModifier));
  model.handleRawKeyEvent(key(Qt::Key_Meta, true, false, Qt::AltModifier | Qt::ControlModifier));
  take();
  model.onPointDownImage(mouse(10, 50, 3));
  EXPECT_EQ(
      take(),
      Lines(
          {R"(mouse 123456789 {"type":"down","x":"0","y":"0","alt":"true","ctrl":"true","command":"true","buttons":""})"}));
  model.enterOrLeave(false);
  EXPECT_FALSE(model.alt() || model.ctrl() || model.command());
  EXPECT_EQ(take(), Lines({"enter 123456789 0"}));
}

TEST_F(InputModelTest, DesktopMappingAndRounding) {
  struct Case {
    const char* what;
    bool fullscreen;
    InputCanvas canvas;
    InputDisplay display;
    QPointF window;
    const char* x;
    const char* y;
  } cases[] = {
      {"plain window",
       false,
       {0, 0, 1, false, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {101, 145},
       "100",
       "100"},
      {"full screen, offset and scale",
       true,
       {10, 20, 0.5, false, 0, 0, {800, 600}},
       {1920, 0, 1600, 1200},
       {110, 70},
       "2120",
       "100"},
      {"halves away from zero (+)",
       true,
       {0, 0, 2, false, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {5, 0},
       "3",
       "0"},
      {"halves away from zero (-)",
       true,
       {0, 0, 2, false, 0, 0, {800, 600}},
       {-10, 0, 800, 600},
       {-5, 0},
       "-13",
       "0"},
      {"negative y raised to 0",
       true,
       {0, 0, 1, false, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {10, -30},
       "10",
       "0"},
      {"scroll bars centre a small image",
       true,
       {0, 0, 1, true, 0, 0, {1000, 800}},
       {0, 0, 800, 600},
       {100, 100},
       "0",
       "0"},
      {"scroll bars scrolled",
       true,
       {0, 0, 2, true, 0.25, 0.5, {800, 600}},
       {0, 0, 800, 600},
       {100, 100},
       "250",
       "350"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session->isFullscreen = c.fullscreen;
    session->canvasValue = c.canvas;
    session->displayValue = c.display;
    model.onPointHoverImage(mouse(c.window.x(), c.window.y()));
    const Lines calls = take();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0],
              QStringLiteral(R"(mouse 123456789 {"type":"","x":"%1","y":"%2","buttons":""})")
                  .arg(c.x, c.y)
                  .toStdString());
  }
}

TEST_F(InputModelTest, MoveReadsCanvasAfterPanning) {
  session->isFullscreen = true;
  session->panOnMove = QPointF(-100, 0);
  model.onPointHoverImage(mouse(50, 50));
  EXPECT_EQ(session->desktopMoves, QList<QPointF>({QPointF(50, 50)}));
  EXPECT_EQ(take(), Lines({R"(mouse 123456789 {"type":"","x":"150","y":"50","buttons":""})"}));
  EXPECT_EQ(session->localMoves, 1);
}

TEST_F(InputModelTest, PeerControlProtectionHoldsPressesBack) {
  model.onPointHoverImage(mouse(100, 100));
  take();
  session->protectedNow = true;
  model.onPointDownImage(mouse(100, 100, 1));
  model.onPointUpImage(mouse(100, 100, 0));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(model.lastMousePos(), QPointF(100, 100));
}

TEST_F(InputModelTest, SlowMovesNeverTakeControlBack) {
  session->isFullscreen = true;
  model.onPointHoverImage(mouse(100, 100));
  take();
  session->mouseControl = false;  // the peer's user moved the mouse
  model.onPointHoverImage(mouse(112, 100));
  model.onPointHoverImage(mouse(124, 112));
  model.onPointDownImage(mouse(124, 112, 1));
  EXPECT_TRUE(take().empty());
  model.onPointHoverImage(mouse(137, 112));
  EXPECT_TRUE(session->mouseControl);
  model.onPointDownImage(mouse(137, 112, 1));
  // The held-back press still set the last buttons, which the move carries.
  EXPECT_EQ(take(), Lines({
                        R"(mouse 123456789 {"type":"","x":"137","y":"112","buttons":"left"})",
                        R"(mouse 123456789 {"type":"down","x":"0","y":"0","buttons":"left"})",
                    }));
}

TEST_F(InputModelTest, Wheel) {
  model.onPointerSignalImage(QPointF(0, 53));
  model.onPointerSignalImage(QPointF(-20, 0.6));
  session->perm = false;  // not checked for the wheel
  model.onPointerSignalImage(QPointF(0, -1));
  EXPECT_EQ(take(), Lines({
                        R"(mouse 123456789 {"type": "wheel", "x": "0", "y": "-1"})",
                        R"(mouse 123456789 {"type": "wheel", "x": "1", "y": "0"})",
                        R"(mouse 123456789 {"type": "wheel", "x": "0", "y": "1"})",
                    }));
}

TEST_F(InputModelTest, HelpersForOtherModels) {
  model.handleRawKeyEvent(key(Qt::Key_Shift, true));
  model.handleRawKeyEvent(key(Qt::Key_Control, true, false, Qt::ShiftModifier));
  take();
  model.moveMouse(10.9, -3.7);
  model.tap(MouseButtons::right);
  EXPECT_EQ(take(),
            Lines({
                R"(mouse 123456789 {"x":"10","y":"-3","ctrl":"true","shift":"true"})",
                R"(mouse 123456789 {"type":"down","buttons":"right","ctrl":"true","shift":"true"})",
                R"(mouse 123456789 {"type":"up","buttons":"right","ctrl":"true","shift":"true"})",
            }));
  session->perm = false;
  model.moveMouse(1, 1);
  model.tap(MouseButtons::left);
  model.sendMouse("down", MouseButtons::wheel);
  EXPECT_TRUE(take().empty());
}

TEST_F(InputModelTest, GoneSessionUsesEmptyKey) {
  session->isAlive = false;
  model.onPointerSignalImage(QPointF(0, 1));
  EXPECT_EQ(take(), Lines({R"(mouse  {"type": "wheel", "x": "0", "y": "-1"})"}));
  EXPECT_FALSE(model.remoteDropFraction(10, 10));
}

TEST_F(InputModelTest, DropFractions) {
  struct Case {
    const char* what;
    bool fullscreen;
    InputCanvas canvas;
    InputDisplay display;
    QPointF window;
    std::optional<QPointF> fraction;
  } cases[] = {
      {"middle",
       true,
       {0, 0, 1, false, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {400, 300},
       QPointF(0.5, 0.5)},
      {"left of the image",
       true,
       {100, 0, 1, false, 0, 0, {1000, 600}},
       {0, 0, 800, 600},
       {50, 300},
       QPointF(0, 0.5)},
      {"window header",
       false,
       {0, 0, 0.5, false, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {201, 195},
       QPointF(0.5, 0.5)},
      {"display width 0",
       true,
       {0, 0, 1, false, 0, 0, {800, 600}},
       {0, 0, 0, 600},
       {1, 1},
       std::nullopt},
      {"beyond bottom right",
       true,
       {0, 0, 1, true, 0, 0, {800, 600}},
       {0, 0, 800, 600},
       {900, 700},
       QPointF(1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session->isFullscreen = c.fullscreen;
    session->canvasValue = c.canvas;
    session->displayValue = c.display;
    EXPECT_EQ(model.remoteDropFraction(c.window.x(), c.window.y()), c.fraction);
  }
}

}  // namespace
}  // namespace mirvan
