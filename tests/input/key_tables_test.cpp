#include "common/key_tables.h"

#include <gtest/gtest.h>

#include <Qt>

namespace mirvan {
namespace {

struct PhysicalCase {
  uint32_t usage;
  const char* name;  // nullptr: falls through to the logical table
};

TEST(KeyTables, PhysicalLegacyNames) {
  const PhysicalCase cases[] = {
      {0x10082, "VK_SLEEP"},
      {0x70004, "VK_A"},
      {0x7001D, "VK_Z"},
      {0x7001E, "VK_1"},
      {0x70026, "VK_9"},
      {0x70027, "VK_0"},
      {0x70028, "VK_ENTER"},
      {0x7002E, "VK_PLUS"},
      {0x70039, "VK_CAPITAL"},
      {0x7003A, "VK_F1"},
      {0x70045, "VK_F12"},
      {0x7004B, "VK_PRIOR"},
      {0x7004E, "VK_NEXT"},
      {0x70053, "Num Lock"},
      {0x70058, "VK_ENTER"},
      {0x70059, "VK_NUMPAD1"},
      {0x70061, "VK_NUMPAD9"},
      {0x70062, "VK_NUMPAD0"},
      {0x70063, "VK_DECIMAL"},
      {0x70088, "VK_KANA"},
      {0x700E0, "VK_CONTROL"},
      {0x700E3, "Meta"},
      {0x700E4, "RControl"},
      {0x700E7, "RWin"},
      {0xC00B1, "VK_PAUSE"},
      {0xC00CD, "VK_PAUSE"},
      {0xC019E, "LOCK_SCREEN"},
      {0xC0208, "VK_PRINT"},
      // Not in the physical table: the logical table decides.
      {0x70031, nullptr},
      {0x70035, nullptr},
      {0x70037, nullptr},
      {0x70046, nullptr},
      {0x70047, nullptr},
      {0x70048, nullptr},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    auto name = mvLegacyNameForPhysical(c.usage);
    if (c.name) {
      ASSERT_TRUE(name) << std::hex << c.usage;
      EXPECT_EQ(name->toStdString(), c.name) << std::hex << c.usage;
    } else {
      EXPECT_FALSE(name) << std::hex << c.usage;
    }
  }
}

TEST(KeyTables, LogicalLegacyNames) {
  const std::pair<uint64_t, const char*> cases[] = {
      {32, "VK_SPACE"},
      {'0', "VK_0"},
      {'9', "VK_9"},
      {'a', "VK_A"},
      {'z', "VK_Z"},
      {92, "VK_BACKSLASH"},
      {61, "VK_PLUS"},
      {0x100000008ULL, "VK_BACK"},
      {0x10000001BULL, "VK_ESCAPE"},
      {0x100000308ULL, "VK_PRIOR"},
      {0x100000608ULL, "VK_PRINT"},
      {0x100000719ULL, "VK_KANJI"},
      {0x100000801ULL, "VK_F1"},
      {0x10000080CULL, "VK_F12"},
      {0x100000D2BULL, "Apps"},
      {0x200000002ULL, "VK_SLEEP"},
      {0x200000101ULL, "RControl"},
      {0x2000001F6ULL, "Meta"},
      {0x200000230ULL, "VK_NUMPAD0"},
      {0x200000239ULL, "VK_NUMPAD9"},
      {0x20000022FULL, "VK_DIVIDE"},
  };
  for (const auto& [id, expected] : cases) {
    auto name = mvLegacyNameForLogical(id);
    ASSERT_TRUE(name) << std::hex << id;
    EXPECT_EQ(name->toStdString(), expected) << std::hex << id;
  }
  // Period, grave accent and upper-case letters are not keys of the table.
  EXPECT_FALSE(mvLegacyNameForLogical('.'));
  EXPECT_FALSE(mvLegacyNameForLogical('`'));
  EXPECT_FALSE(mvLegacyNameForLogical('A'));
  EXPECT_FALSE(mvLegacyNameForLogical(0x10000080DULL));  // F13
}

TEST(KeyTables, EvdevToHidUsage) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 0x70029},   {2, 0x7001E},   {11, 0x70027},  {16, 0x70014},  {29, 0x700E0},
      {30, 0x70004},  {42, 0x700E1},  {43, 0x70031},  {52, 0x70037},  {54, 0x700E5},
      {56, 0x700E2},  {57, 0x7002C},  {59, 0x7003A},  {69, 0x70053},  {70, 0x70047},
      {79, 0x70059},  {82, 0x70062},  {87, 0x70044},  {96, 0x70058},  {97, 0x700E4},
      {99, 0x70046},  {100, 0x700E6}, {103, 0x70052}, {111, 0x7004C}, {119, 0x70048},
      {125, 0x700E3}, {126, 0x700E7}, {127, 0x70065}, {142, 0x10082}, {183, 0x70068},
      {194, 0x70073}, {0, 0},         {84, 0},        {500, 0},
  };
  for (const auto& [code, usage] : cases) {
    EXPECT_EQ(mvHidUsageFromEvdev(code), usage) << "evdev " << code;
  }
}

TEST(KeyTables, MacKeyCodeToHidUsage) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x00, 0x70004}, {0x01, 0x70016}, {0x0C, 0x70014}, {0x12, 0x7001E}, {0x1D, 0x70027},
      {0x24, 0x70028}, {0x2F, 0x70037}, {0x33, 0x7002A}, {0x35, 0x70029}, {0x36, 0x700E7},
      {0x37, 0x700E3}, {0x38, 0x700E1}, {0x3A, 0x700E2}, {0x3B, 0x700E0}, {0x3C, 0x700E5},
      {0x3D, 0x700E6}, {0x3E, 0x700E4}, {0x4C, 0x70058}, {0x52, 0x70062}, {0x5C, 0x70061},
      {0x7A, 0x7003A}, {0x6F, 0x70045}, {0x72, 0x70049}, {0x7E, 0x70052}, {0x3F, 0},
      {0x7F, 0},       {0x200, 0},
  };
  for (const auto& [code, usage] : cases) {
    EXPECT_EQ(mvHidUsageFromMacKeyCode(code), usage) << "mac key code " << std::hex << code;
  }
}

struct QtKeyCase {
  int qtKey;
  bool keypad;
  uint32_t physical;
  uint64_t logical;
  uint32_t usageWithoutScanCode;
  const char* label;
};

TEST(KeyTables, QtKeysToLogicalAndFallbackUsage) {
  const QtKeyCase cases[] = {
      {Qt::Key_A, false, 0, 'a', 0x70004, "A"},
      {Qt::Key_Z, false, 0, 'z', 0x7001D, "Z"},
      {Qt::Key_5, false, 0, '5', 0x70022, "5"},
      {Qt::Key_5, true, 0, 0x200000235ULL, 0x7005D, "Numpad 5"},
      {Qt::Key_Period, false, 0, '.', 0x70037, "."},
      {Qt::Key_Period, true, 0, 0x20000022EULL, 0x70063, "Numpad Decimal"},
      {Qt::Key_Enter, true, 0, 0x20000020DULL, 0x70058, "Numpad Enter"},
      {Qt::Key_Return, false, 0, 0x10000000DULL, 0x70028, "Enter"},
      {Qt::Key_Escape, false, 0, 0x10000001BULL, 0x70029, "Escape"},
      {Qt::Key_F12, false, 0, 0x10000080CULL, 0x70045, "F12"},
      {Qt::Key_F13, false, 0, 0x10000080DULL, 0x70068, "F13"},
      {Qt::Key_ScrollLock, false, 0, 0x10000010CULL, 0x70047, "Scroll Lock"},
      {Qt::Key_Print, false, 0, 0x100000608ULL, 0x70046, "Print Screen"},
      {Qt::Key_QuoteLeft, false, 0, '`', 0x70035, "`"},
      {Qt::Key_Backslash, false, 0, '\\', 0x70031, "\\"},
      {Qt::Key_Exclam, false, 0, '!', 0, "!"},
      // Modifiers: the side comes from the scan code only.
      {Qt::Key_Shift, false, 0, 0x200000102ULL, 0x700E1, "Shift Left"},
      {Qt::Key_Shift, false, 0x700E5, 0x200000103ULL, 0x700E1, "Shift Right"},
      {Qt::Key_Control, false, 0x700E4, 0x200000101ULL, 0x700E0, "Control Right"},
      {Qt::Key_Alt, false, 0x700E6, 0x200000105ULL, 0x700E2, "Alt Right"},
      {Qt::Key_Meta, false, 0x700E7, 0x200000107ULL, 0x700E3, "Meta Right"},
      {Qt::Key_Super_L, false, 0, 0x200000106ULL, 0x700E3, "Meta Left"},
      {0x410, false, 0, 0x430, 0, "\u0410"},
      {Qt::Key_unknown, false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("qt key ") + std::to_string(c.qtKey) + (c.keypad ? " keypad" : ""));
    const uint64_t logical = mvLogicalKeyFromQt(c.qtKey, c.keypad, c.physical);
    EXPECT_EQ(logical, c.logical);
    EXPECT_EQ(mvHidUsageFromQtKey(c.qtKey, c.keypad), c.usageWithoutScanCode);
    EXPECT_EQ(mvLogicalKeyLabel(logical).toStdString(), c.label);
  }
}

}  // namespace
}  // namespace mirvan
