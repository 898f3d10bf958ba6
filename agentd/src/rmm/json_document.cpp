#include "rmm/json_document.h"

#include <vector>

namespace mirvan::rmm {
namespace {

using nlohmann::json;

std::string escape_pointer_token(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the tree like nlohmann's own DOM parser, but notes repeated keys and
// caps the depth.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.node->contains(k) && !doc_.repeated_keys.count(pointer())) {
      doc_.repeated_keys.emplace(pointer(), k);
    }
    f.key = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  JsonDocument& document() { return doc_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json* node;
    std::string key;        // pending key of an object
    std::size_t index = 0;  // next index of an array
    std::string token;      // this container's token in its parent
  };

  // Where the next value goes, and its pointer token.
  json* slot(std::string* token) {
    if (frames_.empty()) {
      return &doc_.root;
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      if (token) *token = std::to_string(f.index);
      ++f.index;
      f.node->push_back(nullptr);
      return &f.node->back();
    }
    if (token) *token = f.key;
    return &(*f.node)[f.key];  // a repeated key lands on the earlier slot: last value wins
  }

  bool scalar(json v) {
    *slot(nullptr) = std::move(v);
    return true;
  }

  bool open(json v) {
    if (frames_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    std::string token;
    json* node = slot(&token);
    *node = std::move(v);
    frames_.push_back(Frame{node, {}, 0, std::move(token)});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  std::string pointer() const {
    std::string p;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      p += "/" + escape_pointer_token(frames_[i].token);
    }
    return p;
  }

  std::size_t max_depth_;
  std::vector<Frame> frames_;
  JsonDocument doc_;
  std::string error_;
};

}  // namespace

std::optional<std::string> JsonDocument::repeated_key_at(const std::string& pointer) const {
  auto it = repeated_keys.find(pointer);
  if (it == repeated_keys.end()) return std::nullopt;
  return it->second;
}

std::string json_pointer_child(const std::string& parent, const std::string& child) {
  return parent + "/" + escape_pointer_token(child);
}

Result<JsonDocument> parse_json_document(std::string_view text, std::size_t max_depth) {
  TreeBuilder builder(max_depth);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!ok) {
    return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return std::move(builder.document());
}

}  // namespace mirvan::rmm
