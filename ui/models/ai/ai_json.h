// Small readers of the JSON the AI stores keep in local options.
#pragma once

#include <QJsonValue>
#include <cmath>
#include <optional>

namespace mirvan {

// A JSON number that is a whole number within the exactly representable range;
// none for anything else (text, fractions, booleans).
inline std::optional<qint64> mvJsonInteger(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
  return static_cast<qint64>(d);
}

}  // namespace mirvan
