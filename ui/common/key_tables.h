// Tables that describe keyboard keys in the two spaces the core understands:
// physical keys by USB HID usage (page in the upper bits, usage in the lower 16
// bits) and logical keys by a 64-bit identifier (character codes below
// 0x100000000, named keys from 0x100000000, keys with left and right variants
// from 0x200000000). Qt reports neither directly, so the native scan codes and
// Qt key codes are translated here; every table is plain data and can be used
// on any platform (the macOS key-code table is tested on Linux too).
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace mirvan {

// Logical identifiers this App gives names to (the ones other code refers to).
namespace logical_key {
inline constexpr uint64_t kNamedBase = 0x100000000ULL;
inline constexpr uint64_t kSidedBase = 0x200000000ULL;
inline constexpr uint64_t kBackspace = 0x100000008ULL;
inline constexpr uint64_t kTab = 0x100000009ULL;
inline constexpr uint64_t kEnter = 0x10000000DULL;
inline constexpr uint64_t kEscape = 0x10000001BULL;
inline constexpr uint64_t kDelete = 0x10000007FULL;
inline constexpr uint64_t kCapsLock = 0x100000104ULL;
inline constexpr uint64_t kFn = 0x100000106ULL;
inline constexpr uint64_t kNumLock = 0x10000010AULL;
inline constexpr uint64_t kScrollLock = 0x10000010CULL;
inline constexpr uint64_t kSuper = 0x10000010EULL;
inline constexpr uint64_t kControlLeft = 0x200000100ULL;
inline constexpr uint64_t kControlRight = 0x200000101ULL;
inline constexpr uint64_t kShiftLeft = 0x200000102ULL;
inline constexpr uint64_t kShiftRight = 0x200000103ULL;
inline constexpr uint64_t kAltLeft = 0x200000104ULL;
inline constexpr uint64_t kAltRight = 0x200000105ULL;
inline constexpr uint64_t kMetaLeft = 0x200000106ULL;
inline constexpr uint64_t kMetaRight = 0x200000107ULL;
}  // namespace logical_key

// HID usages of the modifier keys (keyboard page 7).
namespace hid_usage {
inline constexpr uint32_t kControlLeft = 0x700E0;
inline constexpr uint32_t kShiftLeft = 0x700E1;
inline constexpr uint32_t kAltLeft = 0x700E2;
inline constexpr uint32_t kMetaLeft = 0x700E3;
inline constexpr uint32_t kControlRight = 0x700E4;
inline constexpr uint32_t kShiftRight = 0x700E5;
inline constexpr uint32_t kAltRight = 0x700E6;
inline constexpr uint32_t kMetaRight = 0x700E7;
}  // namespace hid_usage

// Names the core's legacy keyboard mode knows. A key is looked up by its
// physical usage first, then by its logical identifier; none when absent.
std::optional<QString> mvLegacyNameForPhysical(uint32_t usage);
std::optional<QString> mvLegacyNameForLogical(uint64_t logicalId);

// The human-readable label of a logical key: the upper-cased character for a
// character key ("A", "."), a fixed name for a named key ("Scroll Lock"), the
// empty text for an identifier nobody named.
QString mvLogicalKeyLabel(uint64_t logicalId);

// Linux input-event code (the X/Wayland key code minus 8) -> HID usage; 0 when
// the key has no usage.
uint32_t mvHidUsageFromEvdev(uint32_t evdevCode);

// macOS virtual key code -> HID usage; 0 when unknown.
uint32_t mvHidUsageFromMacKeyCode(uint32_t macKeyCode);

// HID usage a Qt key code stands for on a US layout, used only when the event
// carries no native scan code (synthesised events). Modifiers come out as the
// left variant. `keypad` selects the numeric-pad usage where one exists.
uint32_t mvHidUsageFromQtKey(int qtKey, bool keypad);

// The logical identifier of a Qt key. `keypad` marks keys of the numeric pad;
// `physical` (0 when unknown) decides between the left and right variants of
// the modifier keys, which Qt reports with one key code. Character keys give
// their lower-cased character code. 0 when the key has no identifier.
uint64_t mvLogicalKeyFromQt(int qtKey, bool keypad, uint32_t physical);

// The left/right logical identifier of a modifier's physical usage; 0 when the
// usage is not a modifier.
uint64_t mvLogicalKeyForModifierUsage(uint32_t usage);

}  // namespace mirvan
