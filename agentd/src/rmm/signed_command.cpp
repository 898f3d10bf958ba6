#include "rmm/signed_command.h"

#include <array>
#include <limits>

#include "shared/json_write.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 12> kFields = {
    "run_id",      "server_id", "command_id", "nonce",          "action",           "params",
    "issued_at",   "signature", "interpreter", "body", "edition_action", "edition_signature"};
constexpr std::size_t kRequired = 8;

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + agentd::write_json(v) + "`";
    case json::value_t::string: return "string " + agentd::write_json(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Status read_int(const json& v, const char* field, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return ok_status();
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return ok_status();
    }
    return fail("invalid value: " + kind_of(v) + ", expected i64 for field `" + field + "`");
  }
  return fail("invalid type: " + kind_of(v) + ", expected i64 for field `" + field + "`");
}

Status read_string(const json& v, const char* field, std::string& out) {
  if (!v.is_string()) {
    return fail("invalid type: " + kind_of(v) + ", expected a string for field `" + field + "`");
  }
  out = v.get<std::string>();
  return ok_status();
}

Status read_field(std::size_t index, const json& v, SignedCommand& c) {
  const char* name = kFields[index];
  switch (index) {
    case 0: return read_int(v, name, c.run_id);
    case 1: return read_string(v, name, c.server_id);
    case 2: return read_int(v, name, c.command_id);
    case 3: return read_string(v, name, c.nonce);
    case 4: return read_string(v, name, c.action);
    case 5: c.params = v; return ok_status();
    case 6: return read_int(v, name, c.issued_at);
    case 7: return read_string(v, name, c.signature);
    case 8: return read_string(v, name, c.interpreter);
    case 9: return read_string(v, name, c.body);
    case 10: return read_string(v, name, c.edition_action);
    default: return read_string(v, name, c.edition_signature);
  }
}

}  // namespace

Result<SignedCommand> parse_signed_command(const json& value,
                                           const agentd::JsonReadResult* document,
                                           const std::string& pointer) {
  SignedCommand c;
  if (value.is_object()) {
    if (document) {
      for (const std::string& repeated : document->repeated_keys_at(pointer)) {
        for (const char* f : kFields) {
          if (repeated == f) return fail(std::string("duplicate field `") + f + "`");
        }
      }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i]);
      if (it == value.end()) {
        if (i < kRequired) return fail(std::string("missing field `") + kFields[i] + "`");
        continue;
      }
      if (auto st = read_field(i, *it, c); !st) return fail(st.error());
    }
    return c;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    if (n < kRequired) {
      return fail("invalid length " + std::to_string(n) +
                  ", expected struct SignedCommand with 12 elements");
    }
    if (n > kFields.size()) {
      return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto st = read_field(i, value[i], c); !st) return fail(st.error());
    }
    return c;
  }
  return fail("invalid type: " + kind_of(value) + ", expected struct SignedCommand");
}

Result<SignedCommand> parse_signed_command(std::string_view json_text) {
  const agentd::JsonReadResult doc = read_record_json(json_text);
  if (!doc.ok) return fail(doc.error);
  return parse_signed_command(doc.value, &doc, "");
}

std::string canonical_bytes(const SignedCommand& command, std::string_view effective_action) {
  std::string out;
  out.reserve(128 + command.nonce.size() + command.server_id.size());
  out += "{\"action\":";
  agentd::append_json_string(out, effective_action);
  out += ",\"command_id\":";
  out += std::to_string(command.command_id);
  out += ",\"issued_at\":";
  out += std::to_string(command.issued_at);
  out += ",\"nonce\":";
  agentd::append_json_string(out, command.nonce);
  out += ",\"params\":";
  agentd::append_json(out, command.params);
  out += ",\"server_id\":";
  agentd::append_json_string(out, command.server_id);
  out += '}';
  return out;
}

}  // namespace mirvan::rmm
