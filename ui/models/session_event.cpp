#include "models/session_event.h"

#include <charconv>
#include <cmath>

namespace mirvan {

std::string mvEventName(const SessionEvent& ev) {
  if (!ev.is_object()) return {};
  auto it = ev.find("name");
  if (it == ev.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string mvEventText(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end()) throw SessionEventError(std::string("missing value: ") + key);
  if (!it->is_string()) throw SessionEventError(std::string("not a text: ") + key);
  return it->get<std::string>();
}

std::string mvEventTextOr(const SessionEvent& ev, const char* key, const std::string& fallback) {
  auto it = ev.find(key);
  if (it == ev.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

long long mvParseDecimalInt(const std::string& text) {
  long long v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e) throw SessionEventError("not an integer: " + text);
  return v;
}

double mvParseDecimalDouble(const std::string& text) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e || !std::isfinite(v)) {
    throw SessionEventError("not a number: " + text);
  }
  return v;
}

long long mvEventInt(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end()) throw SessionEventError(std::string("missing value: ") + key);
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string()) return mvParseDecimalInt(it->get<std::string>());
  throw SessionEventError(std::string("not an integer: ") + key);
}

double mvEventDouble(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end()) throw SessionEventError(std::string("missing value: ") + key);
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return mvParseDecimalDouble(it->get<std::string>());
  throw SessionEventError(std::string("not a number: ") + key);
}

bool mvEventIsTrue(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_string() && it->get<std::string>() == "true";
}

}  // namespace mirvan
