#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rmm/result.h"

namespace mirvan::rmm {

// A parsed JSON text that still knows which of its objects repeated a key.
// The tree itself keeps the last value of a repeated key (that is what the
// signed envelope covers), while record readers must refuse a record whose own
// object names a field twice; they look their object up here by its JSON
// pointer ("" for the root, "/commands/0" for the first polled command).
struct JsonDocument {
  nlohmann::json root;
  std::map<std::string, std::string> repeated_keys;  // object pointer -> first repeated key

  std::optional<std::string> repeated_key_at(const std::string& pointer) const;
};

// Deep nesting is refused instead of recursing without bound over input that
// came from the network.
inline constexpr std::size_t kMaxJsonDepth = 128;

Result<JsonDocument> parse_json_document(std::string_view text,
                                         std::size_t max_depth = kMaxJsonDepth);

// JSON pointer of `child` (an object key or an array index) under `parent`.
std::string json_pointer_child(const std::string& parent, const std::string& child);

}  // namespace mirvan::rmm
