// Detached Ed25519 signature of a downloaded update archive: "<archive>.sig"
// holds the 64-byte signature of the archive's bytes.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "update_platform.h"

namespace mirvan::update {

using SigningKey = std::array<unsigned char, 32>;

// 64 hexadecimal digits; nothing for anything else.
std::optional<SigningKey> parse_signing_key(const std::string& hex);

// Reads the archive and its signature and checks them against `key`. On
// success the payload holds the archive's bytes.
ArchiveCheck check_archive_signature(const std::string& archive, const SigningKey& key);

class SignatureVerifier : public ArchiveVerifier {
 public:
  // Without a key every archive is refused.
  explicit SignatureVerifier(std::optional<SigningKey> key) : key_(key) {}
  ArchiveCheck check(const std::string& archive) override;

 private:
  std::optional<SigningKey> key_;
};

}  // namespace mirvan::update
