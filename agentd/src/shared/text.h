// Text helpers shared by both daemon modes. Every function takes and returns UTF-8 bytes in
// std::string; none of them throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvan::agentd {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view s);

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with one U+FFFD, the
// way callers of the daemon expect binary file content and program output to arrive.
std::string utf8_lossy(std::string_view s);

// Length of the valid UTF-8 sequence that starts at `s[i]`, its code point in `cp`; 0 when the
// bytes there start no valid sequence (overlong forms and surrogates included).
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes Unicode white space (the White_Space property) from both ends. Invalid UTF-8 at an
// end is left alone.
std::string_view trim_ws(std::string_view s);

// Lower-cases ASCII capitals only.
std::string ascii_lower(std::string_view s);

// Full Unicode lower-casing of valid UTF-8 (invalid bytes are copied unchanged). Characters
// whose lower-case form is longer than one character (U+0130) expand as the Unicode tables say.
std::string unicode_lower(std::string_view s);

// Reads an unsigned decimal number: ASCII digits with one optional leading "+", nothing else,
// no overflow. Used for ports, process IDs and marker times.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// Reads a signed decimal number with one optional leading "+" or "-", nothing else.
std::optional<std::int64_t> parse_signed(std::string_view s);

// Byte-wise equality that takes the same time for every pair of equal-length inputs.
bool constant_time_equal(std::string_view a, std::string_view b);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace mirvan::agentd
