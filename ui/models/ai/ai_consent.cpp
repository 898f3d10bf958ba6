#include "models/ai/ai_consent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "models/ai/ai_json.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

MvAiConsent MvAiConsent::parse(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return {};
  const QJsonObject o = doc.object();
  const QJsonValue v = o.value(QStringLiteral("v"));
  const QJsonValue providers = o.value(QStringLiteral("providers"));
  if (!mvJsonInteger(v) || !providers.isObject()) return {};
  MvAiConsent record;
  record.v = static_cast<int>(v.toDouble());
  const QJsonObject p = providers.toObject();
  for (auto it = p.begin(); it != p.end(); ++it)
    if (mvJsonInteger(it.value()))
      record.providers.insert(it.key(), static_cast<qint64>(it->toDouble()));
  return record;
}

QString MvAiConsent::encode() const {
  // Members in the record's order: "v" first, then "providers".
  QJsonObject p;
  for (auto it = providers.begin(); it != providers.end(); ++it) p.insert(it.key(), it.value());
  const QByteArray ps = QJsonDocument(p).toJson(QJsonDocument::Compact);
  return QStringLiteral("{\"v\":%1,\"providers\":%2}").arg(v).arg(QString::fromUtf8(ps));
}

bool mvAiConsentRequired(const MvAiConsent& record, const QString& providerId) {
  return record.v != kAiConsentVersion || !record.providers.contains(providerId);
}

MvAiConsent MvAiConsentStore::read() const {
  try {
    return MvAiConsent::parse(env_->ledger().read(*env_, QString::fromLatin1(kAiConsentKey), true));
  } catch (...) {
    return {};
  }
}

void MvAiConsentStore::write(const MvAiConsent& record, MvAiEnv::Done done) {
  auto env = env_;
  env_->ledger().write(env_, QString::fromLatin1(kAiConsentKey), record.encode(),
                       [env, done](const QString& error) {
                         if (!error.isEmpty())
                           env->log(QStringLiteral("MvAiConsentStore.write: ") + error);
                         if (done) done(error);
                       });
}

}  // namespace mirvan
