#include "models/session_event.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "models/json_reader.h"

namespace mirvan {

namespace {

// Builds the document as the reader meets its values.
class EventBuilder {
 public:
  SessionEvent root;

  void null() { put(nullptr); }
  void boolean(bool v) { put(v); }
  void integer(std::int64_t v) { put(v); }
  void unsignedInteger(std::uint64_t v) { put(v); }
  void floating(double v) { put(v); }
  void string(std::string_view v) { put(std::string(v)); }
  void key(std::string_view k) { key_.assign(k); }
  void startObject() { open(SessionEvent::object()); }
  void startArray() { open(SessionEvent::array()); }
  void endObject() { open_.pop_back(); }
  void endArray() { open_.pop_back(); }

 private:
  // Where the next value goes. A key given twice keeps its last value, as in
  // the library's parse.
  SessionEvent& slot() {
    if (open_.empty()) return root;
    SessionEvent& c = *open_.back();
    return c.is_array() ? c.emplace_back() : c[key_];
  }
  void put(SessionEvent v) { slot() = std::move(v); }
  void open(SessionEvent empty) {
    SessionEvent& s = slot();
    s = std::move(empty);
    open_.push_back(&s);
  }

  std::vector<SessionEvent*> open_;  // containers never move while they are open
  std::string key_;
};

}  // namespace

SessionEvent mvParseSessionEvent(std::string_view text) {
  EventBuilder builder;
  try {
    json_reader::read(text, builder);
  } catch (const json_reader::Error&) {
    return SessionEvent::parse(text, nullptr, /*allow_exceptions=*/false);
  }
  return std::move(builder.root);
}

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

bool mvTryParseDecimalInt(std::string_view text, long long* value) {
  long long v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e) return false;
  *value = v;
  return true;
}

bool mvTryParseDecimalDouble(std::string_view text, double* value) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

long long mvParseDecimalInt(const std::string& text) {
  long long v = 0;
  if (!mvTryParseDecimalInt(text, &v)) throw SessionEventError("not an integer: " + text);
  return v;
}

double mvParseDecimalDouble(const std::string& text) {
  double v = 0;
  if (!mvTryParseDecimalDouble(text, &v)) throw SessionEventError("not a number: " + text);
  return v;
}

long long mvEventInt(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end()) throw SessionEventError(std::string("missing value: ") + key);
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    constexpr auto kMost = std::numeric_limits<long long>::max();
    return u > static_cast<std::uint64_t>(kMost) ? kMost : static_cast<long long>(u);
  }
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string()) return mvParseDecimalInt(it->get_ref<const std::string&>());
  throw SessionEventError(std::string("not an integer: ") + key);
}

int mvEventIntClamped(const SessionEvent& ev, const char* key) {
  return static_cast<int>(std::clamp<long long>(
      mvEventInt(ev, key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double mvEventDouble(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end()) throw SessionEventError(std::string("missing value: ") + key);
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return mvParseDecimalDouble(it->get_ref<const std::string&>());
  throw SessionEventError(std::string("not a number: ") + key);
}

bool mvEventIsTrue(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_string() && it->get_ref<const std::string&>() == "true";
}

}  // namespace mirvan
