#include "shared/json_read.h"

#include <set>

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      if (options_.duplicates == DuplicateKeys::kReject) return fail("duplicate key `" + k + "`");
      if (stack_.size() == 1) duplicates_.push_back(k);
    }
    f.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  JsonReadResult take() {
    JsonReadResult r;
    r.ok = error_.empty() && done_;
    if (r.ok) {
      r.value = std::move(root_);
      r.top_level_duplicates = std::move(duplicates_);
    } else {
      r.error = error_.empty() ? "invalid JSON" : error_;
    }
    return r;
  }

 private:
  struct Frame {
    json value;
    std::string pending_key;
    std::set<std::string> keys;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_object()) {
      f.value[f.pending_key] = std::move(v);  // std::map: a repeated key keeps its last value
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }

  bool open(json v) {
    if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    stack_.push_back(Frame{std::move(v), {}, {}});
    return true;
  }

  bool close() {
    json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  const JsonReadOptions& options_;
  std::vector<Frame> stack_;
  std::vector<std::string> duplicates_;
  json root_;
  std::string error_;
  bool done_ = false;
};

}  // namespace

JsonReadResult read_json(std::string_view text, const JsonReadOptions& options) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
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
