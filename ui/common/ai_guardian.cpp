#include "common/ai_guardian.h"

#include <QDebug>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace mirvan {

bool guardianWarningEnabled(const GuardianOptionGet& get) {
  try {
    return get(kGuardianWarnOption) != QLatin1String("N");
  } catch (...) {
    return true;
  }
}

GuardianKnown guardianKnownControllers(const GuardianOptionGet& get) {
  QString raw;
  try {
    raw = get(kGuardianKnownOption);
  } catch (...) {
    return {};
  }
  if (!raw.trimmed().isEmpty() &&
      !nlohmann::json::parse(raw.toStdString(), nullptr, false).is_object()) {
    qDebug() << "mirvan-guardian-known holds no list of controllers; every controller counts as "
                "first-time";
  }
  return mvDecodeKnown(raw);
}

GuardianKnown mvDecodeKnown(const QString& raw) {
  if (raw.trimmed().isEmpty()) return {};
  const auto doc = nlohmann::ordered_json::parse(raw.toStdString(), nullptr, false);
  if (!doc.is_object()) return {};
  GuardianKnown out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key().empty() || !it.value().is_number_integer()) continue;
    if (it.value().is_number_unsigned() &&
        it.value().get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      continue;
    out.emplace_back(QString::fromStdString(it.key()), it.value().get<qint64>());
  }
  return out;
}

QString mvEncodeKnown(const GuardianKnown& known) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [id, seconds] : known) doc[id.toStdString()] = seconds;
  return QString::fromStdString(doc.dump());
}

std::optional<QString> mvGuardianControllerId(const QString& peerId, bool confirmed) {
  if (!confirmed || peerId.isEmpty()) return std::nullopt;
  return peerId;
}

bool mvGuardianIsKnown(const GuardianKnown& known, const QString& id) {
  if (id.isEmpty()) return false;
  return std::any_of(known.begin(), known.end(), [&](const auto& e) { return e.first == id; });
}

GuardianWarning buildGuardianWarning(bool known) {
  return {!known,
          {QStringLiteral("Only allow this if YOU asked a trusted person or company for help."),
           QStringLiteral("Zolta, Microsoft, Apple, your bank, and the police will NEVER call you "
                          "to ask for remote access."),
           QStringLiteral("Never let someone you don't know open your banking, buy gift cards, or "
                          "read codes from your screen."),
           QStringLiteral("If you feel pressured or scared, that is a scam sign — stop and hang "
                          "up.")}};
}

GuardianKnown mvGuardianRemember(const GuardianKnown& known, const QString& id, qint64 nowSeconds) {
  GuardianKnown out = known;
  if (id.isEmpty()) return out;
  auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == id; });
  if (it != out.end()) {
    it->second = nowSeconds;
  } else {
    out.emplace_back(id, nowSeconds);
  }
  if (static_cast<int>(out.size()) <= kGuardianKnownMax) return out;
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  out.resize(kGuardianKnownMax);
  return out;
}

}  // namespace mirvan
