#include "models/ai/mv_fleet_status.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace mirvan {

QString MvFleetStatus::who() const {
  QStringList parts;
  if (!owner.isEmpty()) parts << owner;
  if (!label.isEmpty()) parts << label;
  return parts.join(QStringLiteral(" \u00B7 "));
}

MvFleetStatus MvFleetStatus::parse(const QString& json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
  MvFleetStatus status;
  if (!doc.isObject()) return status;
  const QJsonObject o = doc.object();
  const QJsonValue enrolled = o.value(QStringLiteral("enrolled"));
  if (!enrolled.isBool() || !enrolled.toBool()) return status;
  status.enrolled = true;
  const auto text = [&o](const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().trimmed() : QString();
  };
  status.owner = text("owner");
  status.label = text("label");
  return status;
}

std::optional<QString> mvFleetLeaveError(const QString& json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
  if (doc.isObject()) {
    const QJsonObject o = doc.object();
    const QJsonValue ok = o.value(QStringLiteral("ok"));
    if (ok.isBool() && ok.toBool()) return std::nullopt;
    const QString error = o.value(QStringLiteral("error")).toString();
    for (const char* known : {"cancelled", "refused", "unreachable"})
      if (error == QLatin1String(known)) return error;
  }
  return QStringLiteral("failed");
}

bool mvFleetLeft(const QString& json) { return !mvFleetLeaveError(json).has_value(); }

QString mvFleetLeaveText(const QString& json) {
  const std::optional<QString> error = mvFleetLeaveError(json);
  if (!error) return QStringLiteral("This device left the fleet");
  if (*error == QLatin1String("cancelled"))
    return QStringLiteral("Administrator confirmation was cancelled");
  if (*error == QLatin1String("refused"))
    return QStringLiteral("The cabinet refused to remove this device from the fleet");
  if (*error == QLatin1String("unreachable"))
    return QStringLiteral("Could not reach the cabinet - try again later");
  return QStringLiteral("Could not leave the fleet");
}

}  // namespace mirvan
