#include "rmm/text_util.h"

namespace mirvan::rmm {
namespace {

// Length and value of the valid sequence at `pos`, or 0 when broken.
std::size_t decode_at(std::string_view t, std::size_t pos, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(t[pos]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
    min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    cp = c & 0x0f;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > t.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(t[pos + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  std::uint32_t cp;
  std::size_t len = decode_at(text, pos, cp);
  return len ? len : 1;
}

std::uint32_t utf8_code_point(std::string_view sequence) {
  if (sequence.empty()) return 0xfffd;
  std::uint32_t cp;
  return decode_at(sequence, 0, cp) == sequence.size() ? cp : 0xfffd;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_sequence_length(text, i)) ++n;
  return n;
}

bool is_unicode_whitespace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

bool is_valid_server_id(std::string_view id) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < id.size();) {
    std::size_t len = utf8_sequence_length(id, i);
    std::uint32_t cp = utf8_code_point(id.substr(i, len));
    if (cp == 0xfffd && len == 1) return false;
    if (is_unicode_whitespace(cp) || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    i += len;
    ++count;
  }
  return count >= 1 && count <= 64;
}

}  // namespace mirvan::rmm
