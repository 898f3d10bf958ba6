#include "models/ai/ai_usage.h"

#include <sodium.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "models/ai/ai_http.h"
#include "models/ai/ai_json.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

namespace {

constexpr int kTelemetryTimeoutMs = 15'000;
constexpr const char* kFlushMark = "mv-ai-usage-daily flush";

QJsonObject parseObject(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  return doc.isObject() ? doc.object() : QJsonObject();
}

QString compact(const QJsonObject& o) {
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

// ---------------------------------------------------------------- per-feature counters

MvAiUsageMap mvDecodeUsage(const QString& text) {
  MvAiUsageMap map;
  const QJsonObject o = parseObject(text);
  for (auto it = o.begin(); it != o.end(); ++it) {
    const QJsonObject s = it.value().toObject();
    const auto calls = mvJsonInteger(s.value(QStringLiteral("calls")));
    const auto failures = mvJsonInteger(s.value(QStringLiteral("failures")));
    const auto total = mvJsonInteger(s.value(QStringLiteral("totalMs")));
    if (!calls || !failures || !total || *calls < 0 || *failures < 0 || *total < 0) continue;
    map.insert(it.key(), {*calls, *failures, *total});
  }
  return map;
}

QString mvEncodeUsage(const MvAiUsageMap& map) {
  QJsonObject o;
  for (auto it = map.begin(); it != map.end(); ++it)
    o.insert(it.key(), QJsonObject{{QStringLiteral("calls"), it->calls},
                                   {QStringLiteral("failures"), it->failures},
                                   {QStringLiteral("totalMs"), it->totalMs}});
  return compact(o);
}

MvAiUsageMap mvApplyCall(MvAiUsageMap map, const QString& feature, qint64 ms, bool succeeded) {
  MvAiFeatureStat& s = map[feature];
  s.calls += 1;
  if (!succeeded) s.failures += 1;
  s.totalMs += std::max<qint64>(ms, 0);
  return map;
}

QString mvFormatUsageLine(const MvAiUsageMap& map) {
  if (map.isEmpty()) return QStringLiteral("AI not used yet");
  QList<std::pair<QString, MvAiFeatureStat>> rows;
  for (auto it = map.begin(); it != map.end(); ++it) rows.append({it.key(), it.value()});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.calls > b.second.calls; });
  QStringList parts;
  for (const auto& [feature, s] : rows) {
    QString line = feature + QStringLiteral(": ") + QString::number(s.calls);
    if (s.failures > 0) line += QStringLiteral(", %1 failed").arg(s.failures);
    const double avg = s.calls > 0 ? s.totalMs / double(s.calls) / 1000.0 : 0.0;
    line += QStringLiteral(", ") + QString::number(avg, 'f', 1) + QStringLiteral("s avg");
    parts << line;
  }
  return parts.join(QStringLiteral(" · "));
}

MvAiUsageMap MvAiUsageStore::snapshot() const {
  try {
    return mvDecodeUsage(env_->ledger().read(*env_, QString::fromLatin1(kAiUsageKey)));
  } catch (...) {
    return {};
  }
}

void MvAiUsageStore::record(const QString& feature, qint64 ms, bool succeeded, MvAiEnv::Done done) {
  auto env = env_;
  env_->ledger().update(
      env_, QString::fromLatin1(kAiUsageKey),
      [=](const QString& current) {
        return mvEncodeUsage(mvApplyCall(mvDecodeUsage(current), feature, ms, succeeded));
      },
      [env, done](const QString& error) {
        if (!error.isEmpty()) env->log(QStringLiteral("MvAiUsageStore.record: ") + error);
        if (done) done(error);
      });
}

void MvAiUsageStore::reset(MvAiEnv::Done done) {
  auto env = env_;
  env_->ledger().write(env_, QString::fromLatin1(kAiUsageKey), QString(),
                       [env, done](const QString& error) {
                         if (!error.isEmpty())
                           env->log(QStringLiteral("MvAiUsageStore.reset: ") + error);
                         if (done) done(error);
                       });
}

// ---------------------------------------------------------------- daily counts

MvAiDays mvDecodeDays(const QString& text) {
  MvAiDays days;
  const QJsonObject o = parseObject(text);
  for (auto it = o.begin(); it != o.end(); ++it) {
    const QJsonObject d = it.value().toObject();
    const QJsonValue id = d.value(QStringLiteral("id"));
    const QJsonValue counts = d.value(QStringLiteral("counts"));
    if (!id.isString() || id.toString().isEmpty() || !counts.isObject()) continue;
    MvAiDay day{id.toString(), {}};
    const QJsonObject c = counts.toObject();
    for (auto ci = c.begin(); ci != c.end(); ++ci) {
      const auto n = mvJsonInteger(ci.value());
      if (n && *n > 0) day.counts.insert(ci.key(), *n);
    }
    if (!day.counts.isEmpty()) days.insert(it.key(), day);
  }
  return days;
}

QString mvEncodeDays(const MvAiDays& days) {
  QJsonObject o;
  for (auto it = days.begin(); it != days.end(); ++it) {
    QJsonObject counts;
    for (auto ci = it->counts.begin(); ci != it->counts.end(); ++ci)
      counts.insert(ci.key(), ci.value());
    o.insert(it.key(),
             QJsonObject{{QStringLiteral("id"), it->id}, {QStringLiteral("counts"), counts}});
  }
  return compact(o);
}

QString mvNewAiReportId() {
  unsigned char bytes[16];
  if (sodium_init() < 0) throw std::runtime_error("no secure random source");
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
}

QString mvAiDayKey(const QDateTime& moment) {
  return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

MvAiDays mvAddDailyCall(MvAiDays days, const QString& dayKey, const QString& feature) {
  MvAiDay& day = days[dayKey];
  if (day.id.isEmpty()) day.id = mvNewAiReportId();
  day.counts[feature] += 1;
  return days;
}

QStringList mvAiDaysDue(const MvAiDays& days, const QDateTime& now) {
  const QString today = mvAiDayKey(now);
  const QString oldest = mvAiDayKey(now.addDays(-30));
  QStringList due;
  for (const QString& key : days.keys())
    if (key >= oldest && key < today) due << key;
  return due;  // QMap keys are sorted
}

MvAiDays mvAiDropStale(const MvAiDays& days, const QDateTime& now) {
  const QString oldest = mvAiDayKey(now.addDays(-30));
  MvAiDays out;
  for (auto it = days.begin(); it != days.end(); ++it)
    if (it.key() >= oldest) out.insert(it.key(), it.value());
  return out;
}

bool mvAiDailyAllowed(const QString& disableTelemetry) {
  return disableTelemetry != QLatin1String("Y");
}

QByteArray mvAiDayReport(const QString& dayKey, const MvAiDay& day, const QString& version,
                         const QString& os) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (auto it = day.counts.begin(); it != day.counts.end(); ++it)
    counts[it.key().toStdString()] = it.value();
  nlohmann::ordered_json r;
  r["kind"] = "ai_usage";
  r["report_id"] = day.id.toStdString();
  r["day"] = dayKey.toStdString();
  r["counts"] = counts;
  r["version"] = version.toStdString();
  r["os"] = os.toStdString();
  r["edition"] = "mirvan-ru";
  return QByteArray::fromStdString(r.dump());
}

QString mvAiTelemetryOs() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

struct MvAiFlushRun {
  explicit MvAiFlushRun(MvOptionLedger& claimed) : ledger(&claimed) {}
  MvAiFlushRun(const MvAiFlushRun&) = delete;
  MvAiFlushRun& operator=(const MvAiFlushRun&) = delete;
  // The run goes with the last callback that holds it: a window closed while a
  // report was out drops that callback unanswered, and the mark goes with it.
  ~MvAiFlushRun() { release(); }
  void release() {
    if (ledger) std::exchange(ledger, nullptr)->release(QString::fromLatin1(kFlushMark));
  }
  // Released before `done`, which may start the next flush.
  void end() {
    release();
    if (auto d = std::exchange(done, {})) d();
  }

  MvOptionLedger* ledger;  // holds the process's flush mark while set
  QDateTime now;
  MvAiDays days;
  QStringList due;
  QSet<QString> sent;
  std::function<void()> done;
};

MvAiDailyStore::MvAiDailyStore(std::shared_ptr<MvAiEnv> env, QString version, QString os)
    : env_(std::move(env)), version_(std::move(version)), os_(std::move(os)) {}

void MvAiDailyStore::record(const QString& feature, MvAiEnv::Done done) {
  auto env = env_;
  const QString today = mvAiDayKey(env_->now());
  env_->ledger().update(
      env_, QString::fromLatin1(kAiUsageDailyKey),
      [today, feature](const QString& current) {
        return mvEncodeDays(mvAddDailyCall(mvDecodeDays(current), today, feature));
      },
      [env, done](const QString& error) {
        if (!error.isEmpty()) env->log(QStringLiteral("MvAiDailyStore.record: ") + error);
        if (done) done(error);
      });
  flush();
}

bool MvAiDailyStore::flushing() const {
  const std::shared_ptr<MvAiFlushRun> run = running_.lock();
  return run && run->ledger;
}

void MvAiDailyStore::flush(std::function<void()> done) {
  MvOptionLedger& ledger = env_->ledger();
  if (!ledger.claim(QString::fromLatin1(kFlushMark))) {
    if (done) done();
    return;
  }
  auto run = std::make_shared<MvAiFlushRun>(ledger);
  run->done = std::move(done);
  running_ = run;
  try {
    if (!mvAiDailyAllowed(env_->coreOption(QStringLiteral("mirvan-disable-telemetry"))))
      return run->end();
    run->now = env_->now();
    run->days = mvDecodeDays(ledger.read(*env_, QString::fromLatin1(kAiUsageDailyKey)));
    run->due = mvAiDaysDue(run->days, run->now);
  } catch (const std::exception& e) {
    env_->log(QStringLiteral("MvAiDailyStore.flush: ") + QString::fromUtf8(e.what()));
    return run->end();
  }
  sendNext(run);
}

void MvAiDailyStore::sendNext(std::shared_ptr<MvAiFlushRun> run) {
  if (run->due.isEmpty()) return finishFlush(run);
  const QString key = run->due.takeFirst();
  MvHttpRequest req;
  req.method = "POST";
  req.url = env_->cloudBase() + QString::fromLatin1(kAiTelemetryPath);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = mvAiDayReport(key, run->days.value(key), version_, os_);
  req.timeoutMs = kTelemetryTimeoutMs;
  // Answered only while the window lives (and this store with it).
  mvAiHttp(*env_, req, [this, run, key](const MvHttpReply& r) {
    if (r.failed()) {
      env_->log(QStringLiteral("MvAiDailyStore.flush: ") + r.errorType);
      run->due.clear();
    } else if (r.status < 500) {
      run->sent.insert(key);
    }
    sendNext(run);
  });
}

void MvAiDailyStore::finishFlush(std::shared_ptr<MvAiFlushRun> run) {
  auto env = env_;
  const QDateTime now = run->now;
  const QSet<QString> sent = run->sent;
  // Calls recorded while the reports were on their way are kept: the transform
  // starts from the stored days as they are now.
  env_->ledger().update(
      env_, QString::fromLatin1(kAiUsageDailyKey),
      [now, sent](const QString& current) {
        MvAiDays days = mvAiDropStale(mvDecodeDays(current), now);
        for (const QString& key : sent) days.remove(key);
        return mvEncodeDays(days);
      },
      [env](const QString& error) {
        if (!error.isEmpty()) env->log(QStringLiteral("MvAiDailyStore.flush: ") + error);
      });
  run->end();
}

}  // namespace mirvan
