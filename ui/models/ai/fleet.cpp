#include "models/ai/fleet.h"

#include <nlohmann/json.hpp>

#include "models/ai/ai_http.h"

namespace mirvan {

using Json = nlohmann::json;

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
