// A strict reader of JSON text that hands each value to a handler as it meets
// it: no document is built, and a text without escapes reaches the handler in
// place. It accepts exactly what the JSON library accepts (RFC 8259 with the
// UTF-8 of every text checked, a leading byte-order mark skipped), so a caller
// may read the core's events with either and get the same values; it costs a
// fraction of the library's pass, which matters for listings of many entries
// and for the stream of progress events.
//
// A handler has these members; a text or key it gets is valid until the next
// call:
//   void null(); void boolean(bool); void integer(std::int64_t);
//   void unsignedInteger(std::uint64_t); void floating(double);
//   void string(std::string_view); void key(std::string_view);
//   void startObject(); void endObject(); void startArray(); void endArray();
// Malformed text throws json_reader::Error; a handler may throw as well.
#pragma once

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirvan::json_reader {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// What a byte means inside a text: 0 itself, 1 the closing quote, 2 an escape,
// 3 a control character (refused), 4 the start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> kTextClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (int i = 0; i < 0x20; ++i) c[i] = 3;
  c['"'] = 1;
  c['\\'] = 2;
  for (int i = 0x80; i < 0x100; ++i) c[i] = 4;
  return c;
}();

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), 0 when it is not one.
inline std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return static_cast<std::size_t>(end - p) > i && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

inline void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <class Handler>
class Reader {
 public:
  Reader(std::string_view text, Handler& handler)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()),
        h_(handler) {}

  void run() {
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    std::vector<bool> inObject;  // the open containers, innermost last
    for (;;) {
      if (value(inObject)) continue;  // a container opened: read its first member
      // After a value: the next member, or closing containers.
      for (;;) {
        skipSpace();
        if (inObject.empty()) {
          if (p_ != end_) fail("text after the value");
          return;
        }
        const unsigned char c = p_ == end_ ? 0 : *p_;
        if (c == ',') {
          ++p_;
          if (inObject.back()) member();
          break;
        }
        if (c != (inObject.back() ? '}' : ']')) fail("a member list not closed");
        ++p_;
        if (inObject.back()) {
          h_.endObject();
        } else {
          h_.endArray();
        }
        inObject.pop_back();
      }
    }
  }

 private:
  [[noreturn]] void fail(const char* what) { throw Error(what); }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Reads one value; answers whether it opened a container with members.
  bool value(std::vector<bool>& inObject) {
    skipSpace();
    if (p_ == end_) fail("a value is missing");
    switch (*p_) {
      case '{':
        ++p_;
        h_.startObject();
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          h_.endObject();
          return false;
        }
        inObject.push_back(true);
        member();
        return true;
      case '[':
        ++p_;
        h_.startArray();
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          h_.endArray();
          return false;
        }
        inObject.push_back(false);
        return true;
      case '"':
        h_.string(text());
        return false;
      case 't':
        literal("true");
        h_.boolean(true);
        return false;
      case 'f':
        literal("false");
        h_.boolean(false);
        return false;
      case 'n':
        literal("null");
        h_.null();
        return false;
      default:
        number();
        return false;
    }
  }

  // A key and its colon; the value follows.
  void member() {
    skipSpace();
    if (p_ == end_ || *p_ != '"') fail("a key is missing");
    h_.key(text());
    skipSpace();
    if (p_ == end_ || *p_ != ':') fail("a colon is missing");
    ++p_;
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      fail("not a value");
    p_ += word.size();
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
  void digits() {
    if (p_ == end_ || !digit(*p_)) fail("not a number");
    while (p_ != end_ && digit(*p_)) ++p_;
  }

  void number() {
    const char* start = reinterpret_cast<const char*>(p_);
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
    } else {
      digits();
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      digits();
      whole = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
      whole = false;
    }
    const char* stop = reinterpret_cast<const char*>(p_);
    if (whole) {
      // As the library does: a whole number out of range is read as a float.
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(start, stop, v).ec == std::errc()) return h_.integer(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, stop, v).ec == std::errc()) return h_.unsignedInteger(v);
      }
    }
    double v = 0;
    if (std::from_chars(start, stop, v).ec == std::errc()) return h_.floating(v);
    // Out of a double's range. As in the library: too small reads as zero (as
    // strtod gives it; strtod reads the locale's decimal point), too large is
    // refused.
    std::string token(start, stop);
    const char point = *std::localeconv()->decimal_point;
    for (char& c : token)
      if (c == '.') c = point;
    v = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(v)) fail("a number too large");
    h_.floating(v);
  }

  unsigned hex4() {
    if (end_ - p_ < 4) fail("a short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        fail("not a \\u escape");
      }
    }
    return v;
  }

  // The text at the opening quote, its escapes resolved.
  std::string_view text() {
    ++p_;
    const unsigned char* run = p_;
    bool escaped = false;
    for (;;) {
      while (p_ != end_ && kTextClass[*p_] == 0) ++p_;
      if (p_ == end_) fail("a text not closed");
      switch (kTextClass[*p_]) {
        case 1: {
          const unsigned char* stop = p_++;
          if (!escaped) return {reinterpret_cast<const char*>(run), std::size_t(stop - run)};
          scratch_.append(reinterpret_cast<const char*>(run), std::size_t(stop - run));
          return scratch_;
        }
        case 2: {
          if (!escaped) scratch_.clear();
          escaped = true;
          scratch_.append(reinterpret_cast<const char*>(run), std::size_t(p_ - run));
          if (++p_ == end_) fail("a text not closed");
          const unsigned char e = *p_++;
          switch (e) {
            case '"':
            case '\\':
            case '/':
              scratch_ += static_cast<char>(e);
              break;
            case 'b':
              scratch_ += '\b';
              break;
            case 'f':
              scratch_ += '\f';
              break;
            case 'n':
              scratch_ += '\n';
              break;
            case 'r':
              scratch_ += '\r';
              break;
            case 't':
              scratch_ += '\t';
              break;
            case 'u': {
              std::uint32_t cp = hex4();
              if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a lone low surrogate");
              if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("a lone high surrogate");
                p_ += 2;
                const std::uint32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) fail("a lone high surrogate");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              }
              appendUtf8(scratch_, cp);
              break;
            }
            default:
              fail("not an escape");
          }
          run = p_;
          break;
        }
        case 3:
          fail("a control character in a text");
        default: {
          const std::size_t n = utf8Sequence(p_, end_);
          if (n == 0) fail("not UTF-8");
          p_ += n;
        }
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  Handler& h_;
  std::string scratch_;
};

}  // namespace detail

template <class Handler>
void read(std::string_view text, Handler& handler) {
  detail::Reader<Handler>(text, handler).run();
}

}  // namespace mirvan::json_reader
