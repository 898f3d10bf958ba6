// The App's own account of what AI calls cost over the rolling 24 hours, in
// micro-dollars per hour bucket, and the limit that pauses the automatic features
// (live translation, screen help) once it is reached.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr const char* kAiBudgetKey = "mv-ai-budget";
inline constexpr const char* kAiBudgetUnpricedKey = "mv-ai-budget-unpriced";
inline constexpr const char* kAiBudgetCapKey = "mv-ai-budget-cap-micros";
inline constexpr qint64 kAiDefaultCapMicros = 5'000'000;

struct MvSpendBucket {
  qint64 u = 0;  // micro-dollars
  qint64 t = 0;  // tokens, input plus output
  bool operator==(const MvSpendBucket&) const = default;
};
using MvSpendMap = QMap<qint64, MvSpendBucket>;  // hour index -> bucket

struct MvSpent {
  qint64 micros = 0;
  qint64 tokens = 0;
  bool operator==(const MvSpent&) const = default;
};

qint64 mvHourIndex(qint64 msSinceEpoch);
std::optional<qint64> mvCostMicros(const QString& modelId, qint64 input, qint64 output);
MvSpendMap mvAddSpend(MvSpendMap map, qint64 hour, qint64 tokens, qint64 micros);
// Keeps the hours from `nowHour` - 23 to `nowHour`.
MvSpendMap mvPruneBudget(const MvSpendMap& map, qint64 nowHour);
MvSpent mvSpentIn24h(const MvSpendMap& map, qint64 nowHour);
MvSpendMap mvDecodeBudget(const QString& text);
QString mvEncodeBudget(const MvSpendMap& map);
// Input and output token counts of a one-shot answer, by API style.
std::pair<qint64, qint64> mvExtractUsage(const QJsonObject& response, MvAiTransport style);
bool mvFeatureBlocked(const QString& feature, bool exhausted);
QString mvFormatBudgetLine(qint64 limitMicros, qint64 spentMicros, qint64 unpricedTokens);

class MvAiBudgetStore {
 public:
  explicit MvAiBudgetStore(std::shared_ptr<MvAiEnv> env) : env_(std::move(env)) {}

  // Adds one call's tokens (and cost, when the model is priced) to this hour.
  void record(const QString& modelId, qint64 input, qint64 output, MvAiEnv::Done done = {});
  MvSpent spent() const;
  qint64 capMicros() const;
  void setCapMicros(qint64 micros, MvAiEnv::Done done = {});
  bool exhausted() const;
  qint64 unpricedTokens() const;
  void reset(MvAiEnv::Done done = {});

  // True when the spend limit pauses `feature` now.
  bool blockedNow(const QString& feature) const { return mvFeatureBlocked(feature, exhausted()); }

 private:
  qint64 nowHour() const;
  std::shared_ptr<MvAiEnv> env_;
};

}  // namespace mirvan
