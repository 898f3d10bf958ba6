// Strict JSON reading for everything the daemon receives from outside. Built on nlohmann's
// SAX interface so that nesting depth is capped before any tree is built and duplicate
// object keys can be refused instead of silently merged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvan::agentd {

enum class DuplicateKeys {
  kLastWins,  // a repeated key keeps its last value (the usual reading of request bodies)
  kReject,    // a repeated key at any depth makes the text invalid
};

struct JsonReadOptions {
  // Arrays and objects nested deeper than this make the text invalid.
  std::size_t max_depth = 128;
  DuplicateKeys duplicates = DuplicateKeys::kLastWins;
};

struct JsonReadResult {
  bool ok = false;
  nlohmann::json value;  // null unless ok
  std::string error;     // reader's message unless ok
  // Keys that occurred more than once in the top-level object, in order of their second
  // occurrence (filled under kLastWins), so record readers can refuse repeated fields.
  std::vector<std::string> top_level_duplicates;
};

// Reads one JSON text. The whole input must be a single value with optional white space
// around it; a leading byte-order mark is refused. Numbers: integers that fit a signed or an
// unsigned 64-bit value stay integers, every other number becomes a double.
JsonReadResult read_json(std::string_view text, const JsonReadOptions& options = {});

}  // namespace mirvan::agentd
