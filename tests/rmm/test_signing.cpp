#include "test_signing.h"

#include <sodium.h>

#include <cstdlib>

namespace mirvan::rmm::testing {

TestKey::TestKey() {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[32];
  crypto_sign_keypair(pk, secret_);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : pk) {
    public_hex_ += kHex[b >> 4];
    public_hex_ += kHex[b & 0xf];
  }
}

std::string TestKey::sign_hex(const std::string& message) const {
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sig) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

void sign_legacy(SignedCommand& c, const TestKey& key) {
  c.signature = key.sign_hex(canonical_bytes(c, c.action));
}

void sign_edition(SignedCommand& c, const TestKey& key) {
  c.edition_signature = key.sign_hex(canonical_bytes(c, c.edition_action));
}

nlohmann::json to_json(const SignedCommand& c) {
  return {{"run_id", c.run_id},
          {"server_id", c.server_id},
          {"command_id", c.command_id},
          {"nonce", c.nonce},
          {"action", c.action},
          {"params", c.params},
          {"issued_at", c.issued_at},
          {"signature", c.signature},
          {"interpreter", c.interpreter},
          {"body", c.body},
          {"edition_action", c.edition_action},
          {"edition_signature", c.edition_signature}};
}

}  // namespace mirvan::rmm::testing
