#include "models/ai/daemon_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace mirvan {

namespace {

[[noreturn]] void refuse(const char* key, const char* want) {
  throw MvBadReport(std::string("report member \"") + key + "\" is not " + want);
}

// The member, or nullptr when it is missing or null.
const MvJson* member(const MvJson& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool readBool(const MvJson& object, const char* key) {
  const MvJson* m = member(object, key);
  if (!m) return false;
  if (!m->is_boolean()) refuse(key, "a boolean");
  return m->get<bool>();
}

QString readText(const MvJson& object, const char* key) {
  const MvJson* m = member(object, key);
  if (!m) return {};
  if (!m->is_string()) refuse(key, "text");
  return QString::fromStdString(m->get<std::string>());
}

double readDouble(const MvJson& object, const char* key) {
  const MvJson* m = member(object, key);
  if (!m) return 0.0;
  if (!m->is_number()) refuse(key, "a number");
  return m->get<double>();
}

qint64 readInteger(const MvJson& object, const char* key) {
  const MvJson* m = member(object, key);
  if (!m) return 0;
  if (!m->is_number()) refuse(key, "a number");
  return mvTruncatedInteger(*m);
}

// A share of a whole, in percent.
double readPercent(const MvJson& object, const char* key) {
  return mvHeldWithin(readDouble(object, key), 0.0, 100.0);
}

// A count, a size or a duration.
qint64 readCount(const MvJson& object, const char* key) {
  return std::max<qint64>(0, readInteger(object, key));
}

// A process may use several cores (200 % is two of them busy); no machine has
// more than this many.
constexpr double kMostProcessCpu = 100.0 * 4096;

// A nested object; a missing one reads as empty.
const MvJson& readObject(const MvJson& object, const char* key) {
  static const MvJson empty = MvJson::object();
  const MvJson* m = member(object, key);
  if (!m) return empty;
  if (!m->is_object()) refuse(key, "an object");
  return *m;
}

// A list's members that are objects, in order, the first kMvReportListCap of them; a
// missing list has none.
template <class Fn>
void eachObject(const MvJson& object, const char* key, Fn fn) {
  const MvJson* m = member(object, key);
  if (!m) return;
  if (!m->is_array()) refuse(key, "a list");
  int read = 0;
  for (const MvJson& item : *m) {
    if (!item.is_object()) continue;
    if (read++ == kMvReportListCap) break;
    fn(item);
  }
}

}  // namespace

qint64 mvTruncatedInteger(const MvJson& number) {
  // Unsigned first: nlohmann counts those as integers too.
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    return u > std::uint64_t(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : qint64(u);
  }
  if (number.is_number_integer()) return number.get<qint64>();
  const double d = number.is_number() ? number.get<double>() : 0.0;
  // Beyond ±2^63 (and NaN) there is no qint64 to cut to.
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(std::trunc(d));
}

double mvHeldWithin(double value, double low, double high) {
  if (!(value >= low)) return low;  // NaN too
  return value > high ? high : value;
}

DiskInfo DiskInfo::fromJson(const MvJson& j) {
  return {readText(j, "mount"), readPercent(j, "percent_used")};
}

ServiceInfo ServiceInfo::fromJson(const MvJson& j) {
  return {readText(j, "name"), readText(j, "status")};
}

Diagnostics Diagnostics::fromJson(const MvJson& j) {
  if (!j.is_object()) throw MvBadReport("the diagnostics report is not an object");
  Diagnostics d;
  d.disabled = readBool(j, "disabled");
  d.platform = readText(readObject(j, "os"), "platform");
  d.uptimeSeconds = readCount(j, "uptime_seconds");
  const MvJson& memory = readObject(j, "memory");
  d.memTotalMb = readCount(memory, "total_mb");
  d.memAvailableMb = readCount(memory, "available_mb");
  d.memPercentUsed = readPercent(memory, "percent_used");
  eachObject(j, "disks", [&d](const MvJson& m) { d.disks << DiskInfo::fromJson(m); });
  eachObject(j, "recent_crashes", [&d](const MvJson& m) {
    const QString app = readText(m, "app").trimmed();
    if (!app.isEmpty()) d.recentCrashApps << app;
  });
  d.pendingUpdates = readCount(readObject(j, "pending_updates"), "os_count");
  const MvJson& network = readObject(j, "network");
  d.online = readBool(network, "online");
  d.gatewayReachable = readBool(network, "gateway_reachable");
  eachObject(j, "services_of_interest",
             [&d](const MvJson& m) { d.services << ServiceInfo::fromJson(m); });
  // Read only for its type: the App shows none of them.
  if (const MvJson* errors = member(j, "collection_errors"); errors && !errors->is_array())
    refuse("collection_errors", "a list");
  return d;
}

ProcRow ProcRow::fromJson(const MvJson& j) {
  if (!j.is_object()) throw MvBadReport("a process is not an object");
  const MvJson* pid = member(j, "pid");
  if (!pid) throw MvBadReport("a process has no pid");
  if (!pid->is_number()) refuse("pid", "a number");
  ProcRow row;
  row.pid = mvTruncatedInteger(*pid);
  if (const MvJson* name = member(j, "name"))
    row.name = QString::fromStdString(name->is_string() ? name->get<std::string>() : name->dump());
  row.cpu = mvHeldWithin(readDouble(j, "cpu"), 0.0, kMostProcessCpu);
  row.memBytes = readCount(j, "mem_bytes");
  row.startTime = readInteger(j, "start_time");
  return row;
}

ProcSnapshot ProcSnapshot::fromJson(const MvJson& j, qsizetype maxRows) {
  if (!j.is_object()) throw MvBadReport("the process list is not an object");
  ProcSnapshot s;
  if (const MvJson* list = member(j, "processes")) {
    if (!list->is_array()) refuse("processes", "a list");
    const qsizetype rows = std::min(qsizetype(list->size()), std::max<qsizetype>(0, maxRows));
    s.processes.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) s.processes << ProcRow::fromJson((*list)[std::size_t(i)]);
  }
  // A "total" that is no object counts as an empty one.
  static const MvJson kNone = MvJson::object();
  const auto total = j.find("total");
  const MvJson& t = total != j.end() && total->is_object() ? *total : kNone;
  s.cpu = readPercent(t, "cpu");
  s.memUsed = readCount(t, "mem_used");
  s.memTotal = readCount(t, "mem_total");
  s.procCount = member(t, "proc_count") ? readCount(t, "proc_count") : s.processes.size();
  return s;
}

}  // namespace mirvan
