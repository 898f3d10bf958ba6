#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirvan::rmm {

// Bytes of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);
// Code point of one sequence as cut by utf8_sequence_length (U+FFFD if broken).
std::uint32_t utf8_code_point(std::string_view sequence);
// Number of characters of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// 1 to 64 characters, none of them white space or a control character.
bool is_valid_server_id(std::string_view id);

}  // namespace mirvan::rmm
