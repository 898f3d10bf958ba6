// How often each AI feature ran on this machine (shown on the settings page and
// never sent), and the per-day call counts that go to the cloud once a day as
// anonymous usage telemetry unless telemetry is switched off. Only feature names
// and numbers are counted; no text, key or model.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr const char* kAiUsageKey = "mv-ai-usage";
inline constexpr const char* kAiUsageDailyKey = "mv-ai-usage-daily";
inline constexpr const char* kAiTelemetryPath = "/api/telemetry/";

struct MvAiFeatureStat {
  qint64 calls = 0;
  qint64 failures = 0;
  qint64 totalMs = 0;
  bool operator==(const MvAiFeatureStat&) const = default;
};
using MvAiUsageMap = QMap<QString, MvAiFeatureStat>;

struct MvAiDay {
  QString id;  // report id, fixed at the day's first call
  QMap<QString, qint64> counts;
  bool operator==(const MvAiDay&) const = default;
};
using MvAiDays = QMap<QString, MvAiDay>;  // "YYYY-MM-DD" (local calendar) -> day

MvAiUsageMap mvDecodeUsage(const QString& text);
QString mvEncodeUsage(const MvAiUsageMap& map);
MvAiUsageMap mvApplyCall(MvAiUsageMap map, const QString& feature, qint64 ms, bool succeeded);
QString mvFormatUsageLine(const MvAiUsageMap& map);

MvAiDays mvDecodeDays(const QString& text);
QString mvEncodeDays(const MvAiDays& days);
QString mvNewAiReportId();
QString mvAiDayKey(const QDateTime& moment);  // in local time
MvAiDays mvAddDailyCall(MvAiDays days, const QString& dayKey, const QString& feature);
// Finished days not older than 30 days, oldest first.
QStringList mvAiDaysDue(const MvAiDays& days, const QDateTime& now);
MvAiDays mvAiDropStale(const MvAiDays& days, const QDateTime& now);
bool mvAiDailyAllowed(const QString& disableTelemetry);
// One day's report, members in wire order.
QByteArray mvAiDayReport(const QString& dayKey, const MvAiDay& day, const QString& version,
                         const QString& os);

class MvAiUsageStore {
 public:
  explicit MvAiUsageStore(std::shared_ptr<MvAiEnv> env) : env_(std::move(env)) {}
  MvAiUsageMap snapshot() const;
  void record(const QString& feature, qint64 ms, bool succeeded, MvAiEnv::Done done = {});
  void reset(MvAiEnv::Done done = {});

 private:
  std::shared_ptr<MvAiEnv> env_;
};

class MvAiDailyStore {
 public:
  // `os` is the platform the App runs on; `version` the App's.
  MvAiDailyStore(std::shared_ptr<MvAiEnv> env, QString version, QString os);

  // Adds one call to today, then starts a flush.
  void record(const QString& feature, MvAiEnv::Done done = {});
  // Sends each finished day once (unless telemetry is off); `done` runs when this
  // flush ends, or at once when another one is already running. A flush holds the
  // process's flush mark until it ends, whichever way: also when its window closes
  // with a report on its way (whose answer then never comes).
  void flush(std::function<void()> done = {});
  bool flushing() const;

 private:
  void sendNext(std::shared_ptr<struct MvAiFlushRun> run);
  void finishFlush(std::shared_ptr<struct MvAiFlushRun> run);

  std::shared_ptr<MvAiEnv> env_;
  QString version_;
  QString os_;
  std::weak_ptr<struct MvAiFlushRun> running_;
};

// The platform name telemetry reports ("macos", "linux", "windows").
QString mvAiTelemetryOs();

}  // namespace mirvan
