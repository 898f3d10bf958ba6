#include "shared/json_read.h"

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

void append_pointer_token(std::string& out, std::string_view token) {
  out += '/';
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

// Builds the tree in place like nlohmann's own DOM parser, but caps the depth and notes (or
// refuses) repeated keys.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.node->contains(k)) {
      if (options_.duplicates == DuplicateKeys::kReject) return fail("duplicate key `" + k + "`");
      result_.repeated_keys[pointer()].push_back(k);
    }
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  JsonReadResult take() {
    result_.ok = error_.empty() && done_;
    if (!result_.ok) {
      result_.value = nullptr;
      result_.repeated_keys.clear();
      result_.error = error_.empty() ? "invalid JSON" : error_;
    }
    return std::move(result_);
  }

 private:
  struct Frame {
    json* node;
    std::string key;  // pending key of an object
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Where the next value goes. A container's node stays put while it is open: only its own
  // frame adds to it, and object members live in a std::map.
  json* slot() {
    if (frames_.empty()) {
      done_ = true;
      return &result_.value;
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      f.node->push_back(nullptr);
      return &f.node->back();
    }
    return &(*f.node)[f.key];  // a repeated key lands on the earlier slot: last value wins
  }

  bool scalar(json v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(json v) {
    if (frames_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    json* node = slot();
    *node = std::move(v);
    frames_.push_back(Frame{node, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // Pointer of the innermost open container: each open child is the last element of an
  // array parent, or sits under its object parent's pending key.
  std::string pointer() const {
    std::string p;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      const Frame& parent = frames_[i - 1];
      if (parent.node->is_array()) {
        append_pointer_token(p, std::to_string(parent.node->size() - 1));
      } else {
        append_pointer_token(p, parent.key);
      }
    }
    return p;
  }

  const JsonReadOptions& options_;
  std::vector<Frame> frames_;
  JsonReadResult result_;
  std::string error_;
  bool done_ = false;
};

}  // namespace

const std::vector<std::string>& JsonReadResult::repeated_keys_at(const std::string& pointer) const {
  static const std::vector<std::string> kNone;
  const auto it = repeated_keys.find(pointer);
  return it == repeated_keys.end() ? kNone : it->second;
}

std::string json_pointer_child(const std::string& parent, std::string_view child) {
  std::string out = parent;
  append_pointer_token(out, child);
  return out;
}

JsonReadResult read_json(std::string_view text, const JsonReadOptions& options) {
  if (!options.skip_byte_order_mark && text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    JsonReadResult r;
    r.error = "byte-order mark is not JSON";
    return r;
  }
  TreeBuilder builder(options);
  try {
    json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    JsonReadResult r;
    r.error = ex.what();
    return r;
  }
  return builder.take();
}

}  // namespace mirvan::agentd
