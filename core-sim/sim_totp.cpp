#include "sim_totp.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <array>
#include <cstdio>

namespace mirvan::sim {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kStep = 30;

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

std::string codeAtStep(const std::string& key, int64_t step) {
  std::array<unsigned char, 8> counter{};
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<size_t>(i)] = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  hmac_sha1_ctx hmac;
  hmac_sha1_set_key(&hmac, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  hmac_sha1_update(&hmac, counter.size(), counter.data());
  unsigned char mac[SHA1_DIGEST_SIZE];
  hmac_sha1_digest(&hmac, sizeof mac, mac);
  const unsigned offset = mac[sizeof mac - 1] & 0x0F;
  const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                          (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<uint32_t>(mac[offset + 2]) << 8) |
                          static_cast<uint32_t>(mac[offset + 3]);
  char out[8];
  std::snprintf(out, sizeof out, "%06u", binary % 1000000U);
  return out;
}

}  // namespace

std::string base32Encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 0x1F];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
  return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = valueOf(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

std::string totpCode(std::string_view secretBase32, int64_t unixSeconds) {
  const auto key = base32Decode(secretBase32);
  if (!key || key->empty()) return {};
  return codeAtStep(*key, unixSeconds / kStep);
}

bool totpMatches(std::string_view secretBase32, std::string_view code, int64_t unixSeconds) {
  const auto key = base32Decode(secretBase32);
  if (!key || key->empty() || code.size() != 6) return false;
  const int64_t step = unixSeconds / kStep;
  bool match = false;
  for (int64_t s = step - 1; s <= step + 1; ++s) {
    const std::string expected = codeAtStep(*key, s);
    // Compared without an early exit, as any code check should be.
    if (expected.size() == code.size() &&
        memeql_sec(expected.data(), code.data(), code.size()) != 0)
      match = true;
  }
  return match;
}

}  // namespace mirvan::sim
