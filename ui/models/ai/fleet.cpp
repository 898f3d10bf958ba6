#include "models/ai/fleet.h"

#include <nlohmann/json.hpp>

#include "common/kit_text.h"
#include "models/ai/ai_http.h"

namespace mirvan {

using Json = nlohmann::json;

MvFleetStatus MvFleetStatus::parse(const QString& json) {
  const Json j = Json::parse(json.toStdString(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  const auto enrolled = j.find("enrolled");
  if (enrolled == j.end() || !enrolled->is_boolean() || !enrolled->get<bool>()) return {};
  auto text = [&j](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(*it).trimmed() : QString();
  };
  return {true, text("owner"), text("label")};
}

QString MvFleetStatus::who() const {
  QStringList parts;
  for (const QString& p : {owner, label})
    if (!p.isEmpty()) parts << p;
  return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> mvFleetLeaveError(const QString& resultJson) {
  const Json j = Json::parse(resultJson.toStdString(), nullptr, false);
  if (j.is_object()) {
    const auto ok = j.find("ok");
    if (ok != j.end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
    const auto error = j.find("error");
    if (error != j.end() && error->is_string()) {
      const QString code = QString::fromStdString(*error);
      if (code == QLatin1String("cancelled") || code == QLatin1String("refused") ||
          code == QLatin1String("unreachable"))
        return code;
    }
  }
  return QStringLiteral("failed");
}

QString mvFleetLeaveText(const QString& resultJson) {
  const auto code = mvFleetLeaveError(resultJson);
  const char* text =
      !code                                 ? "This device left the fleet"
      : *code == QLatin1String("cancelled") ? "Administrator confirmation was cancelled"
      : *code == QLatin1String("refused")
          ? "The cabinet refused to remove this device from the fleet"
      : *code == QLatin1String("unreachable") ? "Could not reach the cabinet - try again later"
                                              : "Could not leave the fleet";
  return kit::mvKitTr(QString::fromUtf8(text));
}

bool mvFleetLeft(const QString& resultJson) { return !mvFleetLeaveError(resultJson); }

QString mvCloudSiteBase(const QString& siteUrl, const QString& builtIn) {
  QString base = siteUrl.trimmed();
  if (base.isEmpty()) base = builtIn;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

std::optional<QString> MirvanAiFleetKey::cached(MvAiEnv& env) {
  const QString key = env.secret(QString::fromLatin1(kFleetKeySecret));
  if (key.isEmpty()) return std::nullopt;
  return key;
}

void MirvanAiFleetKey::fetch(MvAiEnv& env, const QString& accessToken, const QString& base,
                             std::function<void(std::optional<QString>)> done) {
  if (accessToken.isEmpty()) return done(cached(env));
  MvHttpRequest request;
  request.url = base + QStringLiteral("/api/ai/fleet-key/");
  request.headers = {{"Authorization", "Token " + accessToken.toUtf8()}};
  request.timeoutMs = kFleetKeyLimitMs;
  MvAiEnv* e = &env;
  mvAiHttp(env, request, [e, done](const MvHttpReply& reply) {
    auto failed = [e, done](const QString& why) {
      e->log(QStringLiteral("MirvanAiFleetKey: fetch failed: ") + why);
      done(cached(*e));
    };
    if (reply.failed()) return failed(reply.errorType + QStringLiteral(": ") + reply.error);
    if (reply.status != 200) return done(cached(*e));
    const Json j = Json::parse(reply.body.toStdString(), nullptr, false);
    if (j.is_discarded()) return failed(QStringLiteral("FormatException: the answer is no JSON"));
    QString key;
    if (j.is_object() && j.contains("key")) {
      const Json& k = j["key"];
      key = k.is_string() ? QString::fromStdString(k)
            : k.is_null() ? QString()
                          : QString::fromStdString(k.dump());
    }
    if (key.isEmpty()) return done(cached(*e));
    // A failing store keeps the key for this answer only.
    e->setSecret(QString::fromLatin1(kFleetKeySecret), key, [](const QString&) {});
    done(key);
  });
}

}  // namespace mirvan
