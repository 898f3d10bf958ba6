#include "common/mirvan_max_quality.h"

namespace mirvan {

QString mvDockQualityKey(const QString& imageQuality, std::optional<int> customQuality) {
  const QString q = imageQuality.isEmpty() ? QStringLiteral("balanced") : imageQuality;
  if (q == QLatin1String("custom") && customQuality.value_or(0) > 100) {
    return QStringLiteral("max");
  }
  return q;
}

const QList<MvQualityChoice>& mvQualityChoices() {
  static const QList<MvQualityChoice> choices = {
      {QStringLiteral("max"), QStringLiteral("Maximum quality")},
      {QStringLiteral("best"), QStringLiteral("Best quality")},
      {QStringLiteral("balanced"), QStringLiteral("Balanced")},
      {QStringLiteral("low"), QStringLiteral("Fast (low latency)")},
      {QStringLiteral("custom"), QStringLiteral("Custom…")},
  };
  return choices;
}

std::optional<QString> mvQualityLabelKey(const QString& key) {
  for (const MvQualityChoice& choice : mvQualityChoices())
    if (choice.key == key) return choice.label;
  return std::nullopt;
}

}  // namespace mirvan
