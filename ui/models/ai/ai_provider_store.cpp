#include "models/ai/ai_provider_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

#include "models/ai/ai_http.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

namespace {

constexpr qint64 kModelCacheMaxAgeMs = 86'400'000;
constexpr int kKeyRequestTimeoutMs = 12'000;

bool listsModels(MvAiTransport t) {
  return t == MvAiTransport::openaiCompat || t == MvAiTransport::anthropic ||
         t == MvAiTransport::google;
}

// The authenticated GET of a provider's model list (`pageSize` only for listing).
MvHttpRequest modelsRequest(const MvAiProvider& p, const QString& key, bool pageSize) {
  MvHttpRequest r;
  r.timeoutMs = kKeyRequestTimeoutMs;
  const QByteArray k = key.toUtf8();
  switch (p.transport) {
    case MvAiTransport::anthropic:
      r.url = p.baseUrl + QStringLiteral("/v1/models");
      r.headers = {{"x-api-key", k}, {"anthropic-version", "2023-06-01"}};
      break;
    case MvAiTransport::google:
      r.url = p.baseUrl + QStringLiteral("/v1beta/models") +
              (pageSize ? QStringLiteral("?pageSize=1000") : QString());
      r.headers = {{"x-goog-api-key", k}};
      break;
    default:
      r.url = p.baseUrl + QStringLiteral("/models");
      r.headers = {{"Authorization", "Bearer " + k}};
      break;
  }
  return r;
}

QStringList parseModelIds(const QByteArray& body, MvAiTransport transport) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonObject root = doc.object();
  QStringList ids;
  if (transport == MvAiTransport::google) {
    for (const QJsonValue& v : root.value(QStringLiteral("models")).toArray()) {
      if (!v.isObject()) continue;
      const QJsonObject m = v.toObject();
      const QJsonValue methods = m.value(QStringLiteral("supportedGenerationMethods"));
      if (methods.isArray() &&
          !methods.toArray().contains(QJsonValue(QStringLiteral("generateContent"))))
        continue;
      QString name = m.value(QStringLiteral("name")).toString();
      if (name.startsWith(QLatin1String("models/"))) name = name.mid(7);
      if (!name.isEmpty()) ids << name;
    }
  } else {
    const QJsonValue list = root.contains(QStringLiteral("data"))
                                ? root.value(QStringLiteral("data"))
                                : root.value(QStringLiteral("models"));
    for (const QJsonValue& v : list.toArray()) {
      QString id;
      if (v.isObject()) {
        const QJsonObject m = v.toObject();
        const QJsonValue idValue = m.contains(QStringLiteral("id"))
                                       ? m.value(QStringLiteral("id"))
                                       : m.value(QStringLiteral("name"));
        id = idValue.isString() ? idValue.toString() : idValue.toVariant().toString();
      } else if (v.isString()) {
        id = v.toString();
      } else {
        id = v.toVariant().toString();
      }
      if (!id.isEmpty()) ids << id;
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

qsizetype modelCount(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return 0;
  const QJsonObject root = doc.object();
  const QJsonValue list = root.contains(QStringLiteral("data"))
                              ? root.value(QStringLiteral("data"))
                              : root.value(QStringLiteral("models"));
  return list.isArray() ? list.toArray().size() : 0;
}

}  // namespace

QString mvAiKeySecretName(const QString& providerId) {
  return QStringLiteral("mirvan-ai-key-") + providerId;
}

QString mvAiModelsOptionKey(const QString& providerId) {
  return QStringLiteral("mirvan-ai-models-") + providerId;
}

// ---------------------------------------------------------------- key tester

void MvAiKeyTester::fetchModels(const MvAiProvider& provider, const QString& key,
                                std::function<void(QStringList)> done) {
  if (key.trimmed().isEmpty() || !listsModels(provider.transport)) return done({});
  const MvAiTransport transport = provider.transport;
  mvAiHttp(*env_, modelsRequest(provider, key, true), [done, transport](const MvHttpReply& r) {
    done(r.status == 200 ? parseModelIds(r.body, transport) : QStringList());
  });
}

void MvAiKeyTester::test(const MvAiProvider& provider, const QString& key,
                         std::function<void(MvKeyTestResult)> done) {
  if (key.trimmed().isEmpty()) {
    return done({false,
                 QStringLiteral("Paste a key first — grey hint (") + provider.keyHint +
                     QStringLiteral(") is not a saved key"),
                 std::nullopt});
  }
  if (!listsModels(provider.transport)) {
    return done({false,
                 provider.name + QStringLiteral(" uses multi-step auth — use the setup wizard"),
                 std::nullopt});
  }
  const qint64 start = env_->now().toMSecsSinceEpoch();
  auto env = env_;
  mvAiHttp(*env_, modelsRequest(provider, key, false), [done, start, env](const MvHttpReply& r) {
    if (r.failed())
      return done(
          {false, QStringLiteral("Unreachable: ") + r.errorType, std::nullopt, false, true});
    const qint64 latency = env->now().toMSecsSinceEpoch() - start;
    if (r.status == 200) {
      const qsizetype n = modelCount(r.body);
      return done(
          {true, n > 0 ? QStringLiteral("OK · %1 models").arg(n) : QStringLiteral("OK"), latency});
    }
    if (r.status == 401 || r.status == 403)
      return done({false, QStringLiteral("Key rejected (%1)").arg(r.status), latency, true});
    done({false, QStringLiteral("HTTP %1").arg(r.status), latency});
  });
}

// ---------------------------------------------------------------- store

MvAiProviderStore::MvAiProviderStore(std::shared_ptr<MvAiEnv> env)
    : env_(std::move(env)), tester_(env_) {}

QString MvAiProviderStore::option(const char* key) const {
  return env_->ledger().read(*env_, QString::fromLatin1(key));
}

std::optional<QString> MvAiProviderStore::getKey(const QString& providerId) const {
  const QString key = env_->secret(mvAiKeySecretName(providerId));
  if (key.isEmpty()) return std::nullopt;
  return key;
}

bool MvAiProviderStore::hasKey(const QString& providerId) const {
  return getKey(providerId).has_value();
}

void MvAiProviderStore::setKey(const QString& providerId, const QString& key, MvAiEnv::Done done) {
  auto env = env_;
  env_->setSecret(mvAiKeySecretName(providerId), key, [env, done](const QString& error) {
    if (!error.isEmpty()) env->log(QStringLiteral("MvAiProviderStore.setKey: ") + error);
    if (done) done(error);
  });
}

QString MvAiProviderStore::activeProvider() const {
  QString id;
  try {
    id = option(kAiActiveProviderKey);
  } catch (...) {
  }
  return id.isEmpty() ? QStringLiteral("openrouter") : id;
}

void MvAiProviderStore::setActive(const QString& providerId, const QString& modelId,
                                  MvAiEnv::Done done) {
  auto env = env_;
  auto logged = [env, done](const QString& error) {
    if (!error.isEmpty()) env->log(QStringLiteral("MvAiProviderStore.setActive: ") + error);
    if (done) done(error);
  };
  env_->ledger().write(env_, QString::fromLatin1(kAiActiveProviderKey), providerId,
                       [env, modelId, logged](const QString& error) {
                         if (!error.isEmpty()) return logged(error);
                         env->ledger().write(env, QString::fromLatin1(kAiActiveModelKey), modelId,
                                             logged);
                       });
}

QString MvAiProviderStore::activeModel() const {
  const MvAiProvider* p = mvProviderById(activeProvider());
  QString raw;
  try {
    raw = option(kAiActiveModelKey);
  } catch (...) {
  }
  if (raw.isEmpty()) return p ? p->defaultModel : QString();
  if (!p) return raw;
  const QStringList cached = getModelsCached(p->id);
  if (p->models.contains(raw) || cached.contains(raw)) return raw;
  try {
    const auto resolved =
        mvResolveEquivalentModel(raw, cached, p->transport, p->defaultModel, p->models);
    if (resolved && !resolved->isEmpty()) return *resolved;
  } catch (...) {
  }
  return p->defaultModel;
}

QStringList MvAiProviderStore::getModelsCached(const QString& providerId) const {
  try {
    return env_->ledger()
        .read(*env_, mvAiModelsOptionKey(providerId))
        .split(',', Qt::SkipEmptyParts);
  } catch (...) {
    return {};
  }
}

void MvAiProviderStore::setModelsCached(const QString& providerId, const QStringList& models,
                                        MvAiEnv::Done done) {
  auto env = env_;
  const QString key = mvAiModelsOptionKey(providerId);
  auto logged = [env, done](const QString& error) {
    if (!error.isEmpty()) env->log(QStringLiteral("MvAiProviderStore.setModelsCached: ") + error);
    if (done) done(error);
  };
  env_->ledger().write(env_, key, models.join(','), [env, key, logged](const QString& error) {
    if (!error.isEmpty()) return logged(error);
    env->ledger().write(env, key + QStringLiteral("-ts"),
                        QString::number(env->now().toMSecsSinceEpoch()), logged);
  });
}

void MvAiProviderStore::healActiveIfKeyMissing(std::function<void(QString)> done) {
  const QString active = activeProvider();
  QStringList keyed;
  for (const MvAiProvider& p : mvAiProviders())
    if (hasKey(p.id)) keyed << p.id;
  const QString healed = mvHealActiveProvider(hasKey(active), active, keyed);
  if (healed == active) return done(active);
  const MvAiProvider* p = mvProviderById(healed);
  setActive(healed, p ? p->defaultModel : activeModel(),
            [done, healed](const QString&) { done(healed); });
}

void MvAiProviderStore::refreshAndHealActiveModel(
    std::function<void(std::optional<MvModelMigration>)> done) {
  const MvAiProvider* p = mvProviderById(activeProvider());
  if (!p || p->transport == MvAiTransport::ruOauth || p->transport == MvAiTransport::ruIam)
    return done(std::nullopt);
  const auto key = getKey(p->id);
  if (!key) return done(std::nullopt);
  const MvAiProvider provider = *p;
  auto env = env_;
  // The store lives as long as its window; the steps after the fetch reach it only
  // while the window does.
  QPointer<QObject> alive(env_->context());
  auto finish = [this, provider, done, env, alive](QStringList list) {
    if (!alive) return;
    try {
      if (list.isEmpty()) return done(std::nullopt);
      QString raw = option(kAiActiveModelKey);
      if (raw.isEmpty()) raw = provider.defaultModel;
      if (list.contains(raw)) return done(std::nullopt);
      const auto resolved = mvResolveEquivalentModel(raw, list, provider.transport,
                                                     provider.defaultModel, provider.models);
      if (!resolved || *resolved == raw) return done(std::nullopt);
      setActive(provider.id, *resolved);
      done(MvModelMigration{provider.name, *resolved});
    } catch (const std::exception& e) {
      env->log(QStringLiteral("refreshAndHealActiveModel: ") + QString::fromUtf8(e.what()));
      done(std::nullopt);
    }
  };
  QStringList list = getModelsCached(p->id);
  std::optional<qint64> age;
  try {
    bool ok = false;
    const qint64 ts = env_->ledger()
                          .read(*env_, mvAiModelsOptionKey(p->id) + QStringLiteral("-ts"))
                          .toLongLong(&ok);
    if (ok) age = env_->now().toMSecsSinceEpoch() - ts;
  } catch (...) {
  }
  if (!list.isEmpty() && age && *age <= kModelCacheMaxAgeMs) return finish(list);
  tester_.fetchModels(provider, *key,
                      [this, finish, list, alive, id = provider.id](QStringList fetched) {
                        if (!alive) return;
                        if (fetched.isEmpty()) return finish(list);
                        setModelsCached(id, fetched);
                        finish(fetched);
                      });
}

}  // namespace mirvan
