#include "common/key_tables.h"

#include <QChar>
#include <Qt>
#include <unordered_map>
#include <utility>

namespace mirvan {
namespace {

using PhysicalNames = std::unordered_map<uint32_t, QString>;
using LogicalNames = std::unordered_map<uint64_t, QString>;

// Adds `count` consecutive codes starting at `first` named prefix+index.
template <typename Map, typename Key>
void addRun(Map& map, Key first, int count, const char* prefix, int firstIndex) {
  for (int i = 0; i < count; ++i) {
    map.emplace(first + Key(i), QString::fromLatin1(prefix) + QString::number(firstIndex + i));
  }
}

const PhysicalNames& physicalNames() {
  static const PhysicalNames table = [] {
    PhysicalNames t;
    t.emplace(0x10082, "VK_SLEEP");
    for (int i = 0; i < 26; ++i) {
      t.emplace(0x70004 + i, QStringLiteral("VK_") + QChar('A' + i));
    }
    addRun(t, uint32_t(0x7001E), 9, "VK_", 1);
    t.emplace(0x70027, "VK_0");
    const std::pair<uint32_t, const char*> named[] = {
        {0x70028, "VK_ENTER"},     {0x70029, "VK_ESCAPE"},   {0x7002A, "VK_BACK"},
        {0x7002B, "VK_TAB"},       {0x7002C, "VK_SPACE"},    {0x7002D, "VK_MINUS"},
        {0x7002E, "VK_PLUS"},      {0x7002F, "VK_LBRACKET"}, {0x70030, "VK_RBRACKET"},
        {0x70033, "VK_SEMICOLON"}, {0x70034, "VK_QUOTE"},    {0x70036, "VK_COMMA"},
        {0x70038, "VK_SLASH"},     {0x70039, "VK_CAPITAL"},  {0x70049, "VK_INSERT"},
        {0x7004A, "VK_HOME"},      {0x7004B, "VK_PRIOR"},    {0x7004C, "VK_DELETE"},
        {0x7004D, "VK_END"},       {0x7004E, "VK_NEXT"},     {0x7004F, "VK_RIGHT"},
        {0x70050, "VK_LEFT"},      {0x70051, "VK_DOWN"},     {0x70052, "VK_UP"},
        {0x70053, "Num Lock"},     {0x70054, "VK_DIVIDE"},   {0x70055, "VK_MULTIPLY"},
        {0x70056, "VK_SUBTRACT"},  {0x70057, "VK_ADD"},      {0x70058, "VK_ENTER"},
        {0x70062, "VK_NUMPAD0"},   {0x70063, "VK_DECIMAL"},  {0x70075, "VK_HELP"},
        {0x70077, "VK_SELECT"},    {0x70088, "VK_KANA"},     {0x7008A, "VK_CONVERT"},
        {0x700E0, "VK_CONTROL"},   {0x700E1, "VK_SHIFT"},    {0x700E2, "VK_MENU"},
        {0x700E3, "Meta"},         {0x700E4, "RControl"},    {0x700E5, "RShift"},
        {0x700E6, "RAlt"},         {0x700E7, "RWin"},        {0xC00B1, "VK_PAUSE"},
        {0xC00CD, "VK_PAUSE"},     {0xC019E, "LOCK_SCREEN"}, {0xC0208, "VK_PRINT"},
    };
    for (const auto& [usage, name] : named) t.emplace(usage, QString::fromLatin1(name));
    addRun(t, uint32_t(0x7003A), 12, "VK_F", 1);
    addRun(t, uint32_t(0x70059), 9, "VK_NUMPAD", 1);
    return t;
  }();
  return table;
}

const LogicalNames& logicalNames() {
  static const LogicalNames table = [] {
    LogicalNames t;
    const std::pair<uint64_t, const char*> named[] = {
        {32, "VK_SPACE"},
        {34, "VK_QUOTE"},
        {44, "VK_COMMA"},
        {45, "VK_MINUS"},
        {47, "VK_SLASH"},
        {59, "VK_SEMICOLON"},
        {61, "VK_PLUS"},
        {91, "VK_LBRACKET"},
        {92, "VK_BACKSLASH"},
        {93, "VK_RBRACKET"},
        {0x100000008ULL, "VK_BACK"},
        {0x100000009ULL, "VK_TAB"},
        {0x10000000DULL, "VK_ENTER"},
        {0x10000001BULL, "VK_ESCAPE"},
        {0x10000007FULL, "VK_DELETE"},
        {0x100000104ULL, "VK_CAPITAL"},
        {0x100000301ULL, "VK_DOWN"},
        {0x100000302ULL, "VK_LEFT"},
        {0x100000303ULL, "VK_RIGHT"},
        {0x100000304ULL, "VK_UP"},
        {0x100000305ULL, "VK_END"},
        {0x100000306ULL, "VK_HOME"},
        {0x100000307ULL, "VK_NEXT"},
        {0x100000308ULL, "VK_PRIOR"},
        {0x100000401ULL, "VK_CLEAR"},
        {0x100000407ULL, "VK_INSERT"},
        {0x100000504ULL, "VK_CANCEL"},
        {0x100000506ULL, "VK_EXECUTE"},
        {0x100000508ULL, "VK_HELP"},
        {0x100000509ULL, "VK_PAUSE"},
        {0x10000050CULL, "VK_SELECT"},
        {0x100000608ULL, "VK_PRINT"},
        {0x100000705ULL, "VK_CONVERT"},
        {0x100000706ULL, "VK_FINAL"},
        {0x100000711ULL, "VK_HANGUL"},
        {0x100000712ULL, "VK_HANJA"},
        {0x100000713ULL, "VK_JUNJA"},
        {0x100000718ULL, "VK_KANA"},
        {0x100000719ULL, "VK_KANJI"},
        {0x100000D2BULL, "Apps"},
        {0x200000002ULL, "VK_SLEEP"},
        {0x200000100ULL, "VK_CONTROL"},
        {0x200000101ULL, "RControl"},
        {0x200000102ULL, "VK_SHIFT"},
        {0x200000103ULL, "RShift"},
        {0x200000104ULL, "VK_MENU"},
        {0x200000105ULL, "RAlt"},
        {0x2000001F0ULL, "VK_CONTROL"},
        {0x2000001F2ULL, "VK_SHIFT"},
        {0x2000001F4ULL, "VK_MENU"},
        {0x2000001F6ULL, "Meta"},
        {0x20000022AULL, "VK_MULTIPLY"},
        {0x20000022BULL, "VK_ADD"},
        {0x20000022DULL, "VK_SUBTRACT"},
        {0x20000022EULL, "VK_DECIMAL"},
        {0x20000022FULL, "VK_DIVIDE"},
    };
    for (const auto& [id, name] : named) t.emplace(id, QString::fromLatin1(name));
    addRun(t, uint64_t('0'), 10, "VK_", 0);
    for (int i = 0; i < 26; ++i)
      t.emplace(uint64_t('a' + i), QStringLiteral("VK_") + QChar('A' + i));
    addRun(t, uint64_t(0x100000801ULL), 12, "VK_F", 1);
    addRun(t, uint64_t(0x200000230ULL), 10, "VK_NUMPAD", 0);
    return t;
  }();
  return table;
}

// One row per key that Qt names: its Qt code, logical identifier, HID usage on a
// US layout (0 when none) and, for named keys, the label.
struct QtKeyRow {
  int qtKey;
  uint64_t logical;
  uint32_t usage;
  const char* label;
};

constexpr QtKeyRow kNamedQtKeys[] = {
    {Qt::Key_Backspace, 0x100000008ULL, 0x7002A, "Backspace"},
    {Qt::Key_Tab, 0x100000009ULL, 0x7002B, "Tab"},
    {Qt::Key_Backtab, 0x100000009ULL, 0x7002B, "Tab"},
    {Qt::Key_Return, 0x10000000DULL, 0x70028, "Enter"},
    {Qt::Key_Escape, 0x10000001BULL, 0x70029, "Escape"},
    {Qt::Key_Delete, 0x10000007FULL, 0x7004C, "Delete"},
    {Qt::Key_CapsLock, 0x100000104ULL, 0x70039, "Caps Lock"},
    {Qt::Key_NumLock, 0x10000010AULL, 0x70053, "Num Lock"},
    {Qt::Key_ScrollLock, 0x10000010CULL, 0x70047, "Scroll Lock"},
    {Qt::Key_Super_L, 0x200000106ULL, 0x700E3, "Meta Left"},
    {Qt::Key_Super_R, 0x200000107ULL, 0x700E7, "Meta Right"},
    {Qt::Key_Down, 0x100000301ULL, 0x70051, "Arrow Down"},
    {Qt::Key_Left, 0x100000302ULL, 0x70050, "Arrow Left"},
    {Qt::Key_Right, 0x100000303ULL, 0x7004F, "Arrow Right"},
    {Qt::Key_Up, 0x100000304ULL, 0x70052, "Arrow Up"},
    {Qt::Key_End, 0x100000305ULL, 0x7004D, "End"},
    {Qt::Key_Home, 0x100000306ULL, 0x7004A, "Home"},
    {Qt::Key_PageDown, 0x100000307ULL, 0x7004E, "Page Down"},
    {Qt::Key_PageUp, 0x100000308ULL, 0x7004B, "Page Up"},
    {Qt::Key_Clear, 0x100000401ULL, 0, "Clear"},
    {Qt::Key_Insert, 0x100000407ULL, 0x70049, "Insert"},
    {Qt::Key_Cancel, 0x100000504ULL, 0, "Cancel"},
    {Qt::Key_Execute, 0x100000506ULL, 0x70074, "Execute"},
    {Qt::Key_Help, 0x100000508ULL, 0x70075, "Help"},
    {Qt::Key_Pause, 0x100000509ULL, 0x70048, "Pause"},
    {Qt::Key_Select, 0x10000050CULL, 0x70077, "Select"},
    {Qt::Key_Print, 0x100000608ULL, 0x70046, "Print Screen"},
    {Qt::Key_SysReq, 0x100000608ULL, 0x70046, "Print Screen"},
    {Qt::Key_Henkan, 0x100000705ULL, 0x7008A, "Convert"},
    {Qt::Key_Muhenkan, 0x10000070BULL, 0x7008B, "Non Convert"},
    {Qt::Key_Hangul, 0x100000711ULL, 0x70090, "Hangul Mode"},
    {Qt::Key_Hangul_Hanja, 0x100000712ULL, 0x70091, "Hanja Mode"},
    {Qt::Key_Hangul_Jeonja, 0x100000713ULL, 0, "Junja Mode"},
    {Qt::Key_Katakana, 0x100000718ULL, 0x70088, "Kana Mode"},
    {Qt::Key_Hiragana_Katakana, 0x100000718ULL, 0x70088, "Kana Mode"},
    {Qt::Key_Kanji, 0x100000719ULL, 0, "Kanji Mode"},
    {Qt::Key_Menu, 0x100000D2BULL, 0x70065, "Context Menu"},
    {Qt::Key_Sleep, 0x200000002ULL, 0x10082, "Sleep"},
    {Qt::Key_Control, logical_key::kControlLeft, 0x700E0, "Control Left"},
    {Qt::Key_Shift, logical_key::kShiftLeft, 0x700E1, "Shift Left"},
    {Qt::Key_Alt, logical_key::kAltLeft, 0x700E2, "Alt Left"},
    {Qt::Key_AltGr, logical_key::kAltRight, 0x700E6, "Alt Right"},
    {Qt::Key_Meta, logical_key::kMetaLeft, 0x700E3, "Meta Left"},
    {Qt::Key_VolumeMute, 0x100000A0DULL, 0x7007F, "Audio Volume Mute"},
    {Qt::Key_VolumeDown, 0x100000A0FULL, 0x70081, "Audio Volume Down"},
    {Qt::Key_VolumeUp, 0x100000A10ULL, 0x70080, "Audio Volume Up"},
    {Qt::Key_MediaPlay, 0x100000A05ULL, 0xC00CD, "Media Play Pause"},
    {Qt::Key_MediaTogglePlayPause, 0x100000A05ULL, 0xC00CD, "Media Play Pause"},
};

// Keys of the numeric pad, told apart from the main keys by Qt's keypad flag.
constexpr QtKeyRow kKeypadQtKeys[] = {
    {Qt::Key_Asterisk, 0x20000022AULL, 0x70055, "Numpad Multiply"},
    {Qt::Key_Plus, 0x20000022BULL, 0x70057, "Numpad Add"},
    {Qt::Key_Comma, 0x20000022CULL, 0x70085, "Numpad Comma"},
    {Qt::Key_Minus, 0x20000022DULL, 0x70056, "Numpad Subtract"},
    {Qt::Key_Period, 0x20000022EULL, 0x70063, "Numpad Decimal"},
    {Qt::Key_Slash, 0x20000022FULL, 0x70054, "Numpad Divide"},
    {Qt::Key_Enter, 0x20000020DULL, 0x70058, "Numpad Enter"},
    {Qt::Key_Equal, 0x20000023DULL, 0x70067, "Numpad Equal"},
};

// US-layout positions of the printable keys, for events without a scan code.
constexpr std::pair<char, uint32_t> kPrintableUsages[] = {
    {' ', 0x7002C}, {'-', 0x7002D},  {'=', 0x7002E}, {'[', 0x7002F},
    {']', 0x70030}, {'\\', 0x70031}, {';', 0x70033}, {'\'', 0x70034},
    {'`', 0x70035}, {',', 0x70036},  {'.', 0x70037}, {'/', 0x70038},
};

const std::unordered_map<int, const QtKeyRow*>& namedQtKeys() {
  static const auto table = [] {
    std::unordered_map<int, const QtKeyRow*> t;
    for (const auto& row : kNamedQtKeys) t.emplace(row.qtKey, &row);
    return t;
  }();
  return table;
}

const QtKeyRow* keypadRow(int qtKey) {
  for (const auto& row : kKeypadQtKeys) {
    if (row.qtKey == qtKey) return &row;
  }
  return nullptr;
}

bool isFunctionKey(int qtKey) { return qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24; }

}  // namespace

std::optional<QString> mvLegacyNameForPhysical(uint32_t usage) {
  const auto& t = physicalNames();
  auto it = t.find(usage);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::optional<QString> mvLegacyNameForLogical(uint64_t logicalId) {
  const auto& t = logicalNames();
  auto it = t.find(logicalId);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

QString mvLogicalKeyLabel(uint64_t logicalId) {
  if (logicalId == 0) return {};
  if (logicalId < logical_key::kNamedBase) {
    const char32_t cp = char32_t(logicalId);
    return QString::fromUcs4(&cp, 1).toUpper();
  }
  if (logicalId >= 0x100000801ULL && logicalId <= 0x100000818ULL) {
    return QStringLiteral("F%1").arg(logicalId - 0x100000800ULL);
  }
  if (logicalId >= 0x200000230ULL && logicalId <= 0x200000239ULL) {
    return QStringLiteral("Numpad %1").arg(logicalId - 0x200000230ULL);
  }
  if (logicalId == logical_key::kFn) return QStringLiteral("Fn");
  if (logicalId == logical_key::kSuper) return QStringLiteral("Super");
  if (logicalId == logical_key::kControlRight) return QStringLiteral("Control Right");
  if (logicalId == logical_key::kShiftRight) return QStringLiteral("Shift Right");
  for (const auto& row : kNamedQtKeys) {
    if (row.logical == logicalId) return QString::fromLatin1(row.label);
  }
  for (const auto& row : kKeypadQtKeys) {
    if (row.logical == logicalId) return QString::fromLatin1(row.label);
  }
  return {};
}

uint32_t mvHidUsageFromEvdev(uint32_t code) {
  // Index = Linux input-event code.
  static constexpr uint16_t kKeyboardPage[] = {
      0,    0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,  // 0-9
      0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B, 0x14, 0x1A, 0x08, 0x15,  // 10-19
      0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE0,  // 20-29
      0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33,  // 30-39
      0x34, 0x35, 0xE1, 0x31, 0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11,  // 40-49
      0x10, 0x36, 0x37, 0x38, 0xE5, 0x55, 0xE2, 0x2C, 0x39, 0x3A,  // 50-59
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x53,  // 60-69
      0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,  // 70-79
      0x5A, 0x5B, 0x62, 0x63, 0,    0x94, 0x64, 0x44, 0x45, 0x87,  // 80-89
      0x92, 0x93, 0x8A, 0x88, 0x8B, 0x8C, 0x58, 0xE4, 0x54, 0x46,  // 90-99
      0xE6, 0,    0x4A, 0x52, 0x4B, 0x50, 0x4F, 0x4D, 0x51, 0x4E,  // 100-109
      0x49, 0x4C, 0,    0x7F, 0x81, 0x80, 0x66, 0x67, 0xD7, 0x48,  // 110-119
      0,    0x85, 0x90, 0x91, 0x89, 0xE3, 0xE7, 0x65, 0x78, 0x79,  // 120-129
      0,    0x7A, 0,    0x7C, 0,    0x7D, 0x7E, 0x7B, 0x75, 0x76,  // 130-139
  };
  if (code < std::size(kKeyboardPage)) {
    return kKeyboardPage[code] ? 0x70000 | kKeyboardPage[code] : 0;
  }
  if (code == 142) return 0x10082;                                // sleep
  if (code == 164) return 0xC00CD;                                // play/pause
  if (code >= 183 && code <= 194) return 0x70068 + (code - 183);  // F13-F24
  return 0;
}

uint32_t mvHidUsageFromMacKeyCode(uint32_t code) {
  // Index = macOS virtual key code.
  static constexpr uint16_t kKeyboardPage[] = {
      0x04, 0x16, 0x07, 0x09, 0x0B, 0x0A, 0x1D, 0x1B, 0x06, 0x19,  // 0x00-0x09
      0x64, 0x05, 0x14, 0x1A, 0x08, 0x15, 0x1C, 0x17, 0x1E, 0x1F,  // 0x0A-0x13
      0x20, 0x21, 0x23, 0x22, 0x2E, 0x26, 0x24, 0x2D, 0x25, 0x27,  // 0x14-0x1D
      0x30, 0x12, 0x18, 0x2F, 0x0C, 0x13, 0x28, 0x0F, 0x0D, 0x34,  // 0x1E-0x27
      0x0E, 0x33, 0x31, 0x36, 0x38, 0x11, 0x10, 0x37, 0x2B, 0x2C,  // 0x28-0x31
      0x35, 0x2A, 0,    0x29, 0xE7, 0xE3, 0xE1, 0x39, 0xE2, 0xE0,  // 0x32-0x3B
      0xE5, 0xE6, 0xE4, 0,    0x6C, 0x63, 0,    0x55, 0,    0x57,  // 0x3C-0x45
      0,    0x53, 0x80, 0x81, 0x7F, 0x54, 0x58, 0,    0x56, 0x6D,  // 0x46-0x4F
      0x6E, 0x67, 0x62, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  // 0x50-0x59
      0x6F, 0x60, 0x61, 0x89, 0x87, 0x85, 0x3E, 0x3F, 0x40, 0x3C,  // 0x5A-0x63
      0x41, 0x42, 0x91, 0x44, 0x90, 0x68, 0x6B, 0x69, 0,    0x43,  // 0x64-0x6D
      0x65, 0x45, 0,    0x6A, 0x49, 0x4A, 0x4B, 0x4C, 0x3D, 0x4D,  // 0x6E-0x77
      0x3B, 0x4E, 0x3A, 0x50, 0x4F, 0x51, 0x52,                    // 0x78-0x7E
  };
  if (code < std::size(kKeyboardPage) && kKeyboardPage[code]) {
    return 0x70000 | kKeyboardPage[code];
  }
  return 0;
}

uint32_t mvHidUsageFromQtKey(int qtKey, bool keypad) {
  if (keypad) {
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return 0x70059 + (qtKey - Qt::Key_1);
    if (qtKey == Qt::Key_0) return 0x70062;
    if (const QtKeyRow* row = keypadRow(qtKey)) return row->usage;
  }
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x70004 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return 0x7001E + (qtKey - Qt::Key_1);
  if (qtKey == Qt::Key_0) return 0x70027;
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 0x7003A + (qtKey - Qt::Key_F1);
  if (qtKey >= Qt::Key_F13 && qtKey <= Qt::Key_F24) return 0x70068 + (qtKey - Qt::Key_F13);
  if (qtKey == Qt::Key_Enter) return 0x70058;
  for (const auto& [ch, usage] : kPrintableUsages) {
    if (qtKey == ch) return usage;
  }
  const auto& named = namedQtKeys();
  auto it = named.find(qtKey);
  return it == named.end() ? 0 : it->second->usage;
}

uint64_t mvLogicalKeyForModifierUsage(uint32_t usage) {
  switch (usage) {
    case hid_usage::kControlLeft:
      return logical_key::kControlLeft;
    case hid_usage::kControlRight:
      return logical_key::kControlRight;
    case hid_usage::kShiftLeft:
      return logical_key::kShiftLeft;
    case hid_usage::kShiftRight:
      return logical_key::kShiftRight;
    case hid_usage::kAltLeft:
      return logical_key::kAltLeft;
    case hid_usage::kAltRight:
      return logical_key::kAltRight;
    case hid_usage::kMetaLeft:
      return logical_key::kMetaLeft;
    case hid_usage::kMetaRight:
      return logical_key::kMetaRight;
    default:
      return 0;
  }
}

uint64_t mvLogicalKeyFromQt(int qtKey, bool keypad, uint32_t physical) {
  // The modifier's side only shows in the scan code.
  if (uint64_t sided = mvLogicalKeyForModifierUsage(physical)) {
    switch (qtKey) {
      case Qt::Key_Control:
      case Qt::Key_Shift:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_Meta:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
        return sided;
      default:
        break;
    }
  }
  if (keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x200000230ULL + (qtKey - Qt::Key_0);
    if (const QtKeyRow* row = keypadRow(qtKey)) return row->logical;
  }
  if (qtKey == Qt::Key_Enter) return logical_key::kEnter;
  if (isFunctionKey(qtKey)) return 0x100000801ULL + (qtKey - Qt::Key_F1);
  const auto& named = namedQtKeys();
  if (auto it = named.find(qtKey); it != named.end()) return it->second->logical;
  // Qt key codes of printable keys are their upper-case Unicode code points.
  if (qtKey > 0 && qtKey < 0x01000000) {
    return uint64_t(QChar::toLower(char32_t(qtKey)));
  }
  return 0;
}

}  // namespace mirvan
