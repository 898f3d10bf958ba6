#include "rmm/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mirvan::rmm {

void append_canonical_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_canonical_double(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (value < 0) {
    out += '-';
    value = -value;
  }
  // Shortest round-trip digits in the form d.ddd e X, i.e. 0.dddd x 10^(X+1).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int n = static_cast<int>(digits.size());
  const int e = exp10 + 1;
  if (e - n >= 0 && e <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(e - n), '0');
    out += ".0";
  } else if (e > 0 && e <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(e));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e));
  } else if (e > -5 && e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(e - 1);
  }
}

void append_canonical_json(const nlohmann::json& value, std::string& out) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      break;
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case T::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case T::number_float:
      append_canonical_double(value.get<double>(), out);
      break;
    case T::string:
      append_canonical_string(value.get_ref<const std::string&>(), out);
      break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_canonical_json(item, out);
      }
      out += ']';
      break;
    }
    case T::object: {
      // The object's map compares keys with char_traits<char>, which orders
      // bytes as unsigned values, so iteration order is the byte order.
      out += '{';
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_canonical_string(k, out);
        out += ':';
        append_canonical_json(v, out);
      }
      out += '}';
      break;
    }
    case T::binary:
      out += "null";
      break;
  }
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical_json(value, out);
  return out;
}

}  // namespace mirvan::rmm
