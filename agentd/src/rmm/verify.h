#pragma once

// Verification of commands signed by the cabinet: which key checks which
// signature pair, Ed25519 over the canonical envelope, device, freshness and
// replay checks, and the plan an accepted command asks for. Used by the
// management loop and by the local terminate_process method.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "rmm/nonce_store.h"
#include "rmm/result.h"
#include "rmm/signed_command.h"

namespace mirvan::rmm {

// A public key the agent trusts, written as 64 hexadecimal characters. It is
// decoded and checked when it is made: the curve-point check costs about as
// much as a signature check and must not be paid again for every command. A
// key that fails keeps its refusal and never verifies anything.
class TrustKey {
 public:
  TrustKey() : TrustKey(std::string()) {}
  TrustKey(std::string hex);  // NOLINT(google-explicit-constructor): keys are written as text
  TrustKey(const char* hex) : TrustKey(std::string(hex)) {}  // NOLINT

  const std::string& hex() const { return hex_; }
  bool empty() const { return hex_.empty(); }
  // Empty when the key is usable, else why it is not.
  const std::string& refusal() const { return refusal_; }
  const std::array<unsigned char, 32>& bytes() const { return bytes_; }

  friend bool operator==(const TrustKey& key, std::string_view hex) { return key.hex_ == hex; }
  friend std::ostream& operator<<(std::ostream& out, const TrustKey& key) {
    return out << key.hex_;
  }

 private:
  std::string hex_;
  std::string refusal_;
  std::array<unsigned char, 32> bytes_{};
};

struct TrustAnchors {
  std::optional<TrustKey> edition_key;  // the cloud named by the cabinet URL, if known
  TrustKey legacy_key;                  // always installed
};

// The keys and cloud host names built into the agent (build settings).
struct BuiltInTrust {
  std::string own_cloud_host;
  std::string own_edition_key;
  std::string second_cloud_host;
  std::string second_edition_key;
  std::string legacy_key;
};
const BuiltInTrust& built_in_trust();

TrustAnchors trust_anchors_for(std::string_view cabinet_url);
TrustAnchors trust_anchors_for(std::string_view cabinet_url, const BuiltInTrust& trust);

// Checks an Ed25519 signature; the key must be a valid curve point.
Status ed25519_verify(const TrustKey& key, std::string_view message,
                      std::string_view signature_hex);

// Picks the signature pair, enforces which actions it may carry and checks
// the signature. Answers the effective action.
Result<std::string> check_signature(const SignedCommand& command, const TrustAnchors& anchors);

struct InventoryRefreshPlan {
  bool operator==(const InventoryRefreshPlan&) const = default;
};
struct ProcessListPlan {
  bool operator==(const ProcessListPlan&) const = default;
};
struct KillProcessPlan {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t start_time = 0;
  bool operator==(const KillProcessPlan&) const = default;
};
struct ScriptPlan {
  std::string interpreter;
  std::string body;
  bool operator==(const ScriptPlan&) const = default;
};
using CommandPlan =
    std::variant<InventoryRefreshPlan, ProcessListPlan, KillProcessPlan, ScriptPlan>;

// Signature, device, freshness (600 s either way), then the nonce, which
// stays used from here on, then the plan. The caller holds the store's lock.
Result<CommandPlan> verify_command(const SignedCommand& command, const TrustAnchors& anchors,
                                   std::string_view own_server_id, std::int64_t now,
                                   NonceStore& nonces);

// The plan an accepted effective action asks for (the last step above).
Result<CommandPlan> plan_for_action(const SignedCommand& command, const std::string& action);

// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// A text between double quotes with backslash escapes for quotes,
// backslashes, tab, CR, LF and \u{..} for other control characters.
std::string debug_quote(std::string_view text);

}  // namespace mirvan::rmm
