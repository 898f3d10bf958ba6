#pragma once
// Reading values out of session events. The core sends almost every value as a
// text ("true", "1920", "12.5"); these readers accept the text form and, where
// harmless, a JSON number too. A missing or malformed value throws
// SessionEventError so that the event task can log the event name and go on.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvan {

using SessionEvent = nlohmann::json;

class SessionEventError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an event's text into the value the JSON library's parse gives (a
// discarded value for text that is no JSON), in one quick pass: the stream
// carries every progress event and every listing through here.
SessionEvent mvParseSessionEvent(std::string_view text);

// The event's "name", or the empty text when it has none.
std::string mvEventName(const SessionEvent& ev);

// Text value; throws when the key is missing or not a text.
std::string mvEventText(const SessionEvent& ev, const char* key);
// Text value, or `fallback` when the key is missing or not a text.
std::string mvEventTextOr(const SessionEvent& ev, const char* key,
                          const std::string& fallback = {});
// Decimal integer (whole text must be an integer); throws otherwise.
long long mvEventInt(const SessionEvent& ev, const char* key);
// The same held within the range of int: an index or a size, never wrapped around.
int mvEventIntClamped(const SessionEvent& ev, const char* key);
// Decimal number; throws when missing or not a number.
double mvEventDouble(const SessionEvent& ev, const char* key);
// True exactly when the value is the text "true".
bool mvEventIsTrue(const SessionEvent& ev, const char* key);

// Parsing of a whole decimal text, shared with the scenario reader.
long long mvParseDecimalInt(const std::string& text);
double mvParseDecimalDouble(const std::string& text);
// The same, answering false where those throw.
bool mvTryParseDecimalInt(std::string_view text, long long* value);
bool mvTryParseDecimalDouble(std::string_view text, double* value);

}  // namespace mirvan
