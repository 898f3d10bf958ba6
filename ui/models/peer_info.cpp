#include "models/peer_info.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "models/session_event.h"

namespace mirvan {

std::int64_t mvPixelByteLength(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 4;
  if (width > kMax / height) return 0;
  return width * height * 4;
}

std::int64_t Display::frameByteLength() const { return mvPixelByteLength(width, height); }

namespace {

int displayInteger(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) {
    throw SessionEventError(std::string("display without integer ") + key);
  }
  auto v = it->get<long long>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw SessionEventError(std::string("display value out of range: ") + key);
  }
  return static_cast<int>(v);
}

double readNumber(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) {
    throw SessionEventError(std::string("display without number ") + key);
  }
  return it->get<double>();
}

}  // namespace

std::vector<std::shared_ptr<Display>> mvParseDisplays(const std::string& jsonText) {
  nlohmann::json list = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) throw SessionEventError("displays is not a JSON list");
  std::vector<std::shared_ptr<Display>> out;
  out.reserve(list.size());
  for (const auto& el : list) {
    if (!el.is_object()) throw SessionEventError("display is not an object");
    auto d = std::make_shared<Display>();
    d->x = readNumber(el, "x");
    d->y = readNumber(el, "y");
    d->width = displayInteger(el, "width");
    d->height = displayInteger(el, "height");
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace mirvan
