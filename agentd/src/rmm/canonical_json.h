#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace mirvan::rmm {

// The one text form that signatures cover: no white space, object members in
// byte order of their keys at every depth, minimal string escapes, integers
// in decimal and other numbers in their shortest round-trip form (100.0,
// 1.5, 0.001, 1e21, 1.5e-7). Appends to `out`.
void append_canonical_json(const nlohmann::json& value, std::string& out);
std::string canonical_json(const nlohmann::json& value);

// Pieces of the same rules, shared with other compact writers.
void append_canonical_string(std::string_view text, std::string& out);
void append_canonical_double(double value, std::string& out);

}  // namespace mirvan::rmm
