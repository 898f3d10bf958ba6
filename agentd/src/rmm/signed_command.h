#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rmm/result.h"
#include "shared/json_read.h"

namespace mirvan::rmm {

// A command as the cabinet signs it. Read from a JSON object (any member
// order, unknown members ignored) or from an array of the twelve values in
// this order, of which the last four may be left off.
struct SignedCommand {
  std::int64_t run_id = 0;
  std::string server_id;
  std::int64_t command_id = 0;
  std::string nonce;
  std::string action;
  nlohmann::json params;
  std::int64_t issued_at = 0;
  std::string signature;
  std::string interpreter;
  std::string body;
  std::string edition_action;
  std::string edition_signature;
};

// Reads a text from the management side: a repeated key keeps its last value
// (that is what the signed envelope covers) and is noted so that record
// readers can refuse their own fields given twice; a leading byte-order mark
// is skipped.
inline agentd::JsonReadResult read_record_json(std::string_view text) {
  agentd::JsonReadOptions options;
  options.skip_byte_order_mark = true;
  return agentd::read_json(text, options);
}

// Parses a whole JSON text (repeated fields of the record are refused).
Result<SignedCommand> parse_signed_command(std::string_view json_text);
inline Result<SignedCommand> parse_signed_command(const std::string& json_text) {
  return parse_signed_command(std::string_view(json_text));
}
inline Result<SignedCommand> parse_signed_command(const char* json_text) {
  return parse_signed_command(std::string_view(json_text));
}

// Reads an already parsed value. When the value came from a text read with
// read_json, pass the reading and the value's pointer so that repeated fields
// are refused too.
Result<SignedCommand> parse_signed_command(const nlohmann::json& value,
                                           const agentd::JsonReadResult* document = nullptr,
                                           const std::string& pointer = {});

// The bytes a signature covers: the canonical text of
// {action, command_id, issued_at, nonce, params, server_id} with `action`
// being the effective action of the signature pair in use.
std::string canonical_bytes(const SignedCommand& command, std::string_view effective_action);

}  // namespace mirvan::rmm
