// Strict JSON reading for everything the daemon receives from outside. Built on nlohmann's
// SAX interface so that nesting depth is capped before any tree is built and duplicate
// object keys can be refused instead of silently merged.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvan::agentd {

enum class DuplicateKeys {
  kLastWins,  // a repeated key keeps its last value and is noted in `repeated_keys`
  kReject,    // a repeated key at any depth makes the text invalid
};

struct JsonReadOptions {
  // Arrays and objects nested deeper than this make the text invalid.
  std::size_t max_depth = 128;
  DuplicateKeys duplicates = DuplicateKeys::kLastWins;
  // A leading UTF-8 byte-order mark makes the text invalid unless this is set; then it is
  // skipped (answers from the management server have always been read that way).
  bool skip_byte_order_mark = false;
};

struct JsonReadResult {
  bool ok = false;
  nlohmann::json value;  // null unless ok
  std::string error;     // reader's message unless ok
  // Every object that repeated a key (filled under kLastWins), by its JSON pointer ("" for
  // the root, "/commands/0" for the first element of the root's `commands`), with the keys
  // in order of their repeated occurrences. The tree keeps the last value of each; record
  // readers look their own object up here to refuse a field given twice.
  std::map<std::string, std::vector<std::string>> repeated_keys;

  // The keys that the object at `pointer` repeated; empty when none.
  const std::vector<std::string>& repeated_keys_at(const std::string& pointer) const;
};

// Reads one JSON text. The whole input must be a single value with optional white space
// around it. Numbers: integers that fit a signed or an unsigned 64-bit value stay integers,
// every other number becomes a double.
JsonReadResult read_json(std::string_view text, const JsonReadOptions& options = {});

// JSON pointer of `child` (an object key or an array index) under `parent`.
std::string json_pointer_child(const std::string& parent, std::string_view child);

}  // namespace mirvan::agentd
