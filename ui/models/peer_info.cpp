#include "models/peer_info.h"

#include <algorithm>
#include <cmath>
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

double mvPeerCoordinate(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, -kMvPeerCoordinateLimit, kMvPeerCoordinateLimit);
}

int mvDisplaySide(long long value) {
  return static_cast<int>(std::clamp<long long>(value, 0, kMvDisplaySideLimit));
}

namespace {

int displaySide(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) {
    throw SessionEventError(std::string("display without integer ") + key);
  }
  // An unsigned one beyond the signed range is larger than any side.
  if (it->is_number_unsigned())
    return mvDisplaySide(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMvDisplaySideLimit));
  return mvDisplaySide(it->get<long long>());
}

double displayCoordinate(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) {
    throw SessionEventError(std::string("display without number ") + key);
  }
  return mvPeerCoordinate(it->get<double>());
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
    d->x = displayCoordinate(el, "x");
    d->y = displayCoordinate(el, "y");
    d->width = displaySide(el, "width");
    d->height = displaySide(el, "height");
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace mirvan
