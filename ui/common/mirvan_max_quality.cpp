#include "common/mirvan_max_quality.h"

namespace mirvan {

QString mvDockQualityKey(const QString& imageQuality, std::optional<int> customQuality) {
  const QString q = imageQuality.isEmpty() ? QStringLiteral("balanced") : imageQuality;
  if (q == QLatin1String("custom") && customQuality.value_or(0) > 100) {
    return QStringLiteral("max");
  }
  return q;
}

}  // namespace mirvan
