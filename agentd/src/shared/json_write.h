// Compact JSON writing with one fixed byte layout: no white space, object keys in ascending
// byte order at every depth, strings escaped minimally, integers in decimal and doubles in
// their shortest round-trip form ("100.0", "1.5", "0.001", "1e21", "1.5e-7"). Peers compare
// and sign these bytes, so the layout must not depend on the JSON library's own printer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirvan::agentd {

// The compact text of `value`. A double that is not finite is written as null.
std::string write_json(const nlohmann::json& value);

// Appends the compact text of `value` to `out`.
void append_json(std::string& out, const nlohmann::json& value);

// Appends `s` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view s);

// The shortest round-trip text of a finite double in the layout above.
std::string format_double(double v);

}  // namespace mirvan::agentd
