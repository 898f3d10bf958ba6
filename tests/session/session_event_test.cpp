// Reading the core's event texts: the quick reader gives what the JSON
// library's parse gives, for the texts the core sends and for the ones it must
// refuse.

#include <gtest/gtest.h>

#include "models/session_event.h"

namespace mirvan::testing {
namespace {

TEST(SessionEventText, ReadsAsTheJsonLibraryDoes) {
  const std::string cases[] = {
      // What the core sends: flat objects of texts.
      R"({"name":"job_progress","id":"3","file_num":"0","speed":"1.5e8","finished_size":"4096"})",
      R"({"name":"file_dir","value":"{\"id\":0,\"path\":\"/p\",\"entries\":[{\"name\":\"a \\\"b\\\"\"}]}","is_local":"false"})",
      " \t\r\n{ \"a\" : \"x\" , \"b\":\"\" }\n ",
      "{}",
      // Escapes, letters beyond ASCII, surrogate pairs, a NUL.
      R"({"t":"\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000end"})",
      "{\"t\":\"Ёлка €  \xF0\x9F\x98\x80 \x7F\"}",
      // Numbers as the library keeps them: signed, unsigned, float, out of range.
      R"({"a":0,"b":-0,"c":-12,"d":18446744073709551615,"e":18446744073709551616,"f":-9223372036854775809})",
      R"({"a":1.5,"b":-2e3,"c":1E+2,"d":0.1e-2,"e":1e400,"f":-1e400,"g":1e-400})",
      // Other values, nesting, a key given twice (the last stays), a byte-order mark.
      R"({"a":true,"b":false,"c":null,"d":[1,[2,{"e":[]}],{}],"f":{"g":{"h":"i"}}})",
      R"({"k":"first","k":"second"})",
      "\xEF\xBB\xBF{\"a\":\"b\"}",
      R"(["not", "an object"])",
      R"("text")",
      "7",
      // Refused: broken syntax, bad escapes, control characters, bad UTF-8.
      "",
      " ",
      "{",
      R"({"a":})",
      R"({"a":1,})",
      R"({"a" "b"})",
      R"([1,])",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":tru})",
      R"({"a":"b"} x)",
      R"({"a":"b"}})",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      R"({"a":"\ud83d"})",
      R"({"a":"\ud83dx"})",
      R"({"a":"\ude00"})",
      R"({"a":"\ud83d\u0041"})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\xFF\"}",
      "{\"a\xFE\":1}",
      std::string("{\"a\":\"b\"}\0", 10),
      R"({"a":"not closed)",
  };
  for (const std::string& text : cases) {
    const SessionEvent expected = SessionEvent::parse(text, nullptr, /*allow_exceptions=*/false);
    const SessionEvent got = mvParseSessionEvent(text);
    EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text;
    if (expected.is_discarded()) continue;
    EXPECT_EQ(got, expected) << text;
    // Equal numbers of another kind compare equal: the kinds must match too.
    EXPECT_EQ(got.dump(), expected.dump()) << text;
  }
}

TEST(SessionEventText, ProgressValuesReachTheReaders) {
  const SessionEvent ev = mvParseSessionEvent(
      R"({"name":"job_progress","id":"12","file_num":"3","speed":"2048.5","finished_size":"1073741824"})");
  EXPECT_EQ(mvEventName(ev), "job_progress");
  EXPECT_EQ(mvEventInt(ev, "id"), 12);
  EXPECT_EQ(mvEventInt(ev, "file_num"), 3);
  EXPECT_DOUBLE_EQ(mvEventDouble(ev, "speed"), 2048.5);
  EXPECT_EQ(mvEventInt(ev, "finished_size"), 1073741824LL);
}

}  // namespace
}  // namespace mirvan::testing
