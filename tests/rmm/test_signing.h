#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "rmm/signed_command.h"

namespace mirvan::rmm::testing {

// A fresh Ed25519 keypair for one test; its public half in hexadecimal.
class TestKey {
 public:
  TestKey();
  const std::string& public_hex() const { return public_hex_; }
  std::string sign_hex(const std::string& message) const;

 private:
  unsigned char secret_[64];
  std::string public_hex_;
};

// Signs the command's legacy pair (action/signature) or edition pair in place.
void sign_legacy(SignedCommand& c, const TestKey& key);
void sign_edition(SignedCommand& c, const TestKey& key);

// The JSON object form of a command, as the cabinet sends it.
nlohmann::json to_json(const SignedCommand& c);

}  // namespace mirvan::rmm::testing
