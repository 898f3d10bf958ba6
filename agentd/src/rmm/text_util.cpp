#include "rmm/text_util.h"

#include "shared/text.h"

namespace mirvan::rmm {

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  char32_t cp;
  const std::size_t len = agentd::utf8_decode(text, pos, cp);
  return len ? len : 1;
}

std::uint32_t utf8_code_point(std::string_view sequence) {
  if (sequence.empty()) return 0xfffd;
  char32_t cp;
  return agentd::utf8_decode(sequence, 0, cp) == sequence.size() ? cp : 0xfffd;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_sequence_length(text, i)) ++n;
  return n;
}

bool is_valid_server_id(std::string_view id) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < id.size();) {
    std::size_t len = utf8_sequence_length(id, i);
    std::uint32_t cp = utf8_code_point(id.substr(i, len));
    if (cp == 0xfffd && len == 1) return false;
    if (agentd::is_white_space(cp) || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    i += len;
    ++count;
  }
  return count >= 1 && count <= 64;
}

}  // namespace mirvan::rmm
