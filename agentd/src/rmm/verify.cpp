#include "rmm/verify.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <limits>
#include <mutex>

#include "rmm/text_util.h"
#include "shared/text.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

Result<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("Odd number of digits");
  std::string out;
  out.reserve(hex.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    for (std::size_t k = i; k < i + 2; ++k) {
      if (digit(hex[k]) < 0) {
        // Name the whole character, even when it spans several bytes.
        std::size_t len = utf8_sequence_length(hex, k);
        return fail("Invalid character '" + std::string(hex.substr(k, len)) + "' at position " +
                    std::to_string(k));
      }
    }
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

bool is_service_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Integer of a JSON value when it is one (no fraction or exponent) and lies
// in [lo, hi].
std::optional<std::uint64_t> integer_in(const json& v, std::uint64_t lo, std::uint64_t hi) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u >= lo && u <= hi) return u;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0 && static_cast<std::uint64_t>(i) >= lo && static_cast<std::uint64_t>(i) <= hi) {
      return static_cast<std::uint64_t>(i);
    }
  }
  return std::nullopt;
}

const json* param(const json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

Result<CommandPlan> catalog_plan(const SignedCommand& c, const std::string& entry) {
  if (entry == "collect_inventory_now") return CommandPlan(InventoryRefreshPlan{});
  if (entry == "clear_temp") {
    return CommandPlan(ScriptPlan{"bash", "rm -rf /tmp/* 2>/dev/null || true"});
  }
  if (entry == "reboot") return CommandPlan(ScriptPlan{"bash", "shutdown -r now"});
  if (entry == "list_processes") return CommandPlan(ProcessListPlan{});
  if (entry == "restart_service") {
    const json* name = param(c.params, "name");
    if (!name || !name->is_string()) return fail("restart_service requires params.name");
    const auto& n = name->get_ref<const std::string&>();
    if (!is_service_name(n)) return fail("invalid service name: " + debug_quote(n));
    return CommandPlan(ScriptPlan{"bash", "systemctl restart " + n});
  }
  if (entry == "kill_process") {
    KillProcessPlan plan;
    const json* pid = param(c.params, "pid");
    auto pid_value =
        pid ? integer_in(*pid, 1, std::numeric_limits<std::uint32_t>::max()) : std::nullopt;
    if (!pid_value) return fail("kill_process requires params.pid");
    plan.pid = static_cast<std::uint32_t>(*pid_value);
    const json* name = param(c.params, "name");
    if (!name || !name->is_string()) return fail("kill_process requires params.name");
    plan.name = name->get<std::string>();
    std::size_t chars = utf8_length(plan.name);
    if (chars < 1 || chars > 260) return fail("kill_process requires params.name");
    const json* start = param(c.params, "start_time");
    auto start_value =
        start ? integer_in(*start, 0, std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
    if (!start_value) return fail("kill_process requires params.start_time");
    plan.start_time = *start_value;
    return CommandPlan(std::move(plan));
  }
  return fail("unknown catalog action: " + entry);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  init_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8_sequence_length(text, i);
    std::uint32_t cp = utf8_code_point(text.substr(i, len));
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

TrustAnchors trust_anchors_for(std::string_view cabinet_url) {
  return trust_anchors_for(cabinet_url, built_in_trust());
}

TrustAnchors trust_anchors_for(std::string_view cabinet_url, const BuiltInTrust& trust) {
  TrustAnchors anchors;
  anchors.legacy_key = trust.legacy_key;
  std::string_view url = agentd::trim_ws(cabinet_url);
  constexpr std::string_view kHttps = "https://";
  if (!starts_with(url, kHttps)) return anchors;
  std::string_view rest = url.substr(kHttps.size());
  const std::string host = agentd::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  if (host == trust.second_cloud_host) {
    anchors.edition_key = trust.second_edition_key;
  } else if (host == trust.own_cloud_host) {
    anchors.edition_key = trust.own_edition_key;
  }
  return anchors;
}

TrustKey::TrustKey(std::string hex) : hex_(std::move(hex)) {
  static_assert(sizeof bytes_ == crypto_sign_PUBLICKEYBYTES);
  init_sodium();
  auto key = decode_hex(hex_);
  if (!key) {
    refusal_ = "bad pubkey hex: " + key.error();
  } else if (key->size() != crypto_sign_PUBLICKEYBYTES) {
    refusal_ = "pubkey must be 32 bytes";
  } else {
    std::copy(key->begin(), key->end(), bytes_.begin());
    if (crypto_core_ed25519_is_valid_point(bytes_.data()) != 1) {
      refusal_ = "bad pubkey: not a valid Ed25519 point of the main subgroup";
    }
  }
}

Status ed25519_verify(const TrustKey& key, std::string_view message,
                      std::string_view signature_hex) {
  if (!key.refusal().empty()) return fail(key.refusal());
  // Decoded into a fixed array: the text of a bad signature comes from the
  // general decoder, the good one costs no allocation.
  if (signature_hex.size() % 2 != 0 ||
      signature_hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return fail("bad signature hex: " + decode_hex(signature_hex).error());
  }
  if (signature_hex.size() != 2 * crypto_sign_BYTES) return fail("signature must be 64 bytes");
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  sodium_hex2bin(sig.data(), sig.size(), signature_hex.data(), signature_hex.size(), nullptr,
                 nullptr, nullptr);
  if (crypto_sign_verify_detached(sig.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.bytes().data()) != 0) {
    return fail("signature verify failed: Ed25519 signature does not match");
  }
  return ok_status();
}

Result<std::string> check_signature(const SignedCommand& c, const TrustAnchors& anchors) {
  if (!c.edition_signature.empty() && anchors.edition_key) {
    if (starts_with(c.edition_action, "script:")) {
      return fail("edition pair must name script2, not script");
    }
    auto st = ed25519_verify(*anchors.edition_key, canonical_bytes(c, c.edition_action),
                             c.edition_signature);
    if (!st) return fail("signature (edition key): " + st.error());
    return c.edition_action;
  }
  if (!c.signature.empty()) {
    if (starts_with(c.action, "script2:")) return fail("legacy pair cannot carry script2");
    auto st = ed25519_verify(anchors.legacy_key, canonical_bytes(c, c.action), c.signature);
    if (!st) return fail("signature: " + st.error());
    return c.action;
  }
  return fail(
      std::string("no acceptable signature: ") +
      (anchors.edition_key ? "no edition pair came" : "edition key unknown for this cabinet") +
      " and no legacy pair came");
}

Result<CommandPlan> plan_for_action(const SignedCommand& c, const std::string& action) {
  if (starts_with(action, "catalog:")) return catalog_plan(c, action.substr(8));
  if (starts_with(action, "script2:")) {
    std::string_view rest = std::string_view(action).substr(8);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
      return fail("malformed script2 action: " + action);
    }
    std::string_view interp = rest.substr(0, colon);
    std::string_view hash = rest.substr(colon + 1);
    bool known = interp == "powershell" || interp == "bash" || interp == "python";
    if (!known || interp != c.interpreter) {
      return fail("interpreter mismatch: signed " + debug_quote(interp) + ", served " +
                  debug_quote(c.interpreter));
    }
    if (sha256_hex(c.body) != hash) return fail("script body hash mismatch");
    if (c.body.empty()) return fail("empty interpreter or body");
    return CommandPlan(ScriptPlan{c.interpreter, c.body});
  }
  if (starts_with(action, "script:")) {
    if (sha256_hex(c.body) != std::string_view(action).substr(7)) {
      return fail("script body hash mismatch");
    }
    if (c.interpreter.empty() || c.body.empty()) return fail("empty interpreter or body");
    return CommandPlan(ScriptPlan{c.interpreter, c.body});
  }
  return fail("unrecognized action: " + action);
}

Result<CommandPlan> verify_command(const SignedCommand& c, const TrustAnchors& anchors,
                                   std::string_view own_server_id, std::int64_t now,
                                   NonceStore& nonces) {
  auto action = check_signature(c, anchors);
  if (!action) return fail(action.error());
  if (own_server_id.empty() || own_server_id != c.server_id) return fail("wrong_device");
  __int128 skew = static_cast<__int128>(c.issued_at) - now;
  if (skew < -NonceStore::kMaxAgeSeconds || skew > NonceStore::kMaxAgeSeconds) {
    return fail("command outside freshness window: issued_at=" + std::to_string(c.issued_at) +
                " now=" + std::to_string(now));
  }
  if (auto st = nonces.check_and_record(c.nonce, c.issued_at, now); !st) return fail(st.error());
  return plan_for_action(c, action.value());
}

}  // namespace mirvan::rmm
