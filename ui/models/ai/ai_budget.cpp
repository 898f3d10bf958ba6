#include "models/ai/ai_budget.h"

#include <QJsonDocument>
#include <cmath>

#include "models/ai/ai_json.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

namespace {

qint64 countOf(const QJsonObject& o, const char* key) {
  return mvJsonInteger(o.value(QLatin1String(key))).value_or(0);
}

QString usd(qint64 micros) { return QStringLiteral("$") + QString::number(micros / 1e6, 'f', 2); }

}  // namespace

qint64 mvHourIndex(qint64 msSinceEpoch) {
  return static_cast<qint64>(std::floor(msSinceEpoch / 3'600'000.0));
}

std::optional<qint64> mvCostMicros(const QString& modelId, qint64 input, qint64 output) {
  const auto price = mvModelPrice(modelId);
  if (!price) return std::nullopt;
  const double dollars = input / 1e6 * price->first + output / 1e6 * price->second;
  return static_cast<qint64>(std::round(dollars * 1e6));  // halves away from zero
}

MvSpendMap mvAddSpend(MvSpendMap map, qint64 hour, qint64 tokens, qint64 micros) {
  MvSpendBucket& b = map[hour];
  b.u += std::max<qint64>(micros, 0);
  b.t += std::max<qint64>(tokens, 0);
  return map;
}

MvSpendMap mvPruneBudget(const MvSpendMap& map, qint64 nowHour) {
  MvSpendMap out;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it.key() >= nowHour - 23 && it.key() <= nowHour) out.insert(it.key(), it.value());
  return out;
}

MvSpent mvSpentIn24h(const MvSpendMap& map, qint64 nowHour) {
  MvSpent s;
  for (const MvSpendBucket& b : mvPruneBudget(map, nowHour)) {
    s.micros += b.u;
    s.tokens += b.t;
  }
  return s;
}

MvSpendMap mvDecodeBudget(const QString& text) {
  MvSpendMap map;
  if (text.trimmed().isEmpty()) return map;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return map;
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool ok = false;
    const qint64 hour = it.key().toLongLong(&ok);
    if (!ok || !it.value().isObject()) continue;
    const QJsonObject b = it.value().toObject();
    const auto u = mvJsonInteger(b.value(QStringLiteral("u")));
    const auto t = mvJsonInteger(b.value(QStringLiteral("t")));
    if (!u || !t || *u < 0 || *t < 0) continue;
    map.insert(hour, {*u, *t});
  }
  return map;
}

QString mvEncodeBudget(const MvSpendMap& map) {
  QJsonObject o;
  for (auto it = map.begin(); it != map.end(); ++it)
    o.insert(QString::number(it.key()),
             QJsonObject{{QStringLiteral("u"), it.value().u}, {QStringLiteral("t"), it.value().t}});
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::pair<qint64, qint64> mvExtractUsage(const QJsonObject& response, MvAiTransport style) {
  const char* object = "usage";
  const char* in = "prompt_tokens";
  const char* out = "completion_tokens";
  if (style == MvAiTransport::anthropic) {
    in = "input_tokens";
    out = "output_tokens";
  } else if (style == MvAiTransport::google) {
    object = "usageMetadata";
    in = "promptTokenCount";
    out = "candidatesTokenCount";
  }
  const QJsonObject usage = response.value(QLatin1String(object)).toObject();
  return {countOf(usage, in), countOf(usage, out)};
}

bool mvFeatureBlocked(const QString& feature, bool exhausted) {
  return exhausted && (feature == QLatin1String("translate") || feature == QLatin1String("vision"));
}

QString mvFormatBudgetLine(qint64 limitMicros, qint64 spentMicros, qint64 unpricedTokens) {
  const QString tail = unpricedTokens > 0 ? QStringLiteral(" · ") +
                                                QString::number(unpricedTokens / 1000.0, 'f', 1) +
                                                QStringLiteral("k tok unpriced")
                                          : QString();
  if (limitMicros <= 0)
    return QStringLiteral("No spend limit · ") + usd(spentMicros) +
           QStringLiteral(" in the last 24h") + tail;
  const qint64 left = spentMicros >= limitMicros ? 0 : limitMicros - spentMicros;
  return usd(spentMicros) + QStringLiteral(" of ") + usd(limitMicros) +
         QStringLiteral(" in the last 24h · ") + usd(left) + QStringLiteral(" left") + tail;
}

// ---------------------------------------------------------------- store

qint64 MvAiBudgetStore::nowHour() const { return mvHourIndex(env_->now().toMSecsSinceEpoch()); }

void MvAiBudgetStore::record(const QString& modelId, qint64 input, qint64 output,
                             MvAiEnv::Done done) {
  if (input <= 0 && output <= 0) {
    if (done) done({});
    return;
  }
  auto env = env_;
  auto logged = [env, done](const QString& error) {
    if (!error.isEmpty()) env->log(QStringLiteral("MvAiBudgetStore.record: ") + error);
    if (done) done(error);
  };
  const qint64 hour = nowHour();
  const auto cost = mvCostMicros(modelId, input, output);
  const qint64 tokens = input + output;
  env_->ledger().update(
      env_, QString::fromLatin1(kAiBudgetKey),
      [hour, tokens, cost](const QString& current) {
        return mvEncodeBudget(mvPruneBudget(
            mvAddSpend(mvDecodeBudget(current), hour, tokens, cost.value_or(0)), hour));
      },
      cost ? logged : MvAiEnv::Done([env](const QString& error) {
        if (!error.isEmpty()) env->log(QStringLiteral("MvAiBudgetStore.record: ") + error);
      }));
  if (cost) return;
  env_->ledger().update(
      env_, QString::fromLatin1(kAiBudgetUnpricedKey),
      [tokens](const QString& current) {
        bool ok = false;
        const qint64 n = current.trimmed().toLongLong(&ok);
        return QString::number((ok ? n : 0) + tokens);
      },
      logged);
}

MvSpent MvAiBudgetStore::spent() const {
  try {
    return mvSpentIn24h(
        mvDecodeBudget(env_->ledger().read(*env_, QString::fromLatin1(kAiBudgetKey))), nowHour());
  } catch (...) {
    return {};
  }
}

qint64 MvAiBudgetStore::capMicros() const {
  try {
    bool ok = false;
    const qint64 cap =
        env_->ledger().read(*env_, QString::fromLatin1(kAiBudgetCapKey)).trimmed().toLongLong(&ok);
    return ok ? cap : kAiDefaultCapMicros;
  } catch (...) {
    return kAiDefaultCapMicros;
  }
}

void MvAiBudgetStore::setCapMicros(qint64 micros, MvAiEnv::Done done) {
  auto env = env_;
  env_->ledger().write(env_, QString::fromLatin1(kAiBudgetCapKey),
                       QString::number(std::max<qint64>(micros, 0)),
                       [env, done](const QString& error) {
                         if (!error.isEmpty())
                           env->log(QStringLiteral("MvAiBudgetStore.setCapMicros: ") + error);
                         if (done) done(error);
                       });
}

bool MvAiBudgetStore::exhausted() const {
  const qint64 cap = capMicros();
  return cap > 0 && spent().micros >= cap;
}

qint64 MvAiBudgetStore::unpricedTokens() const {
  try {
    bool ok = false;
    const qint64 n = env_->ledger()
                         .read(*env_, QString::fromLatin1(kAiBudgetUnpricedKey))
                         .trimmed()
                         .toLongLong(&ok);
    return ok ? n : 0;
  } catch (...) {
    return 0;
  }
}

void MvAiBudgetStore::reset(MvAiEnv::Done done) {
  auto env = env_;
  auto logged = [env, done](const QString& error) {
    if (!error.isEmpty()) env->log(QStringLiteral("MvAiBudgetStore.reset: ") + error);
    if (done) done(error);
  };
  env_->ledger().write(
      env_, QString::fromLatin1(kAiBudgetKey), QString(), [env, logged](const QString& error) {
        if (!error.isEmpty()) return logged(error);
        env->ledger().write(env, QString::fromLatin1(kAiBudgetUnpricedKey), QString(), logged);
      });
}

}  // namespace mirvan
