// What the agent daemon's reports mean to the App: the diagnostics record that the
// health rules, the AI triage and the fleet scan read, and the process list of the
// system monitor. Readers are strict about types: a report with a wrongly typed
// member is refused as a whole, never half read. A peer's daemon is not trusted with
// its figures either: each is held within the range it can have (a share within
// 0..100 %, a count or a size not below 0) before anything shows or uses it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "models/ai/agent_tools.h"

namespace mirvan {

// How many processes the system monitor asks a daemon for, the busiest first.
inline constexpr int kMvProcessesAsked = 100;
// The most entries the App keeps of any list of a diagnostics report (disks, crashes,
// services): a real machine has a few dozen; a peer's daemon that sends more gets
// the first ones read and the rest ignored.
inline constexpr int kMvReportListCap = 256;

// A report the App cannot read; the caller treats it like an unreachable daemon.
struct MvBadReport : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DiskInfo {
  QString mount;
  double percentUsed = 0.0;
  static DiskInfo fromJson(const MvJson& j);
};

struct ServiceInfo {
  QString name;
  QString status;
  static ServiceInfo fromJson(const MvJson& j);
};

// The few values of a diagnostics report ("gather_diagnostics") that the App uses.
struct Diagnostics {
  bool disabled = false;
  QString platform;
  qint64 uptimeSeconds = 0;
  qint64 memTotalMb = 0;
  qint64 memAvailableMb = 0;
  double memPercentUsed = 0.0;
  QList<DiskInfo> disks;
  QStringList recentCrashApps;
  qint64 pendingUpdates = 0;
  bool online = false;
  bool gatewayReachable = false;
  QList<ServiceInfo> services;

  // Throws MvBadReport for a member of the wrong type; a missing or null member
  // takes its default.
  static Diagnostics fromJson(const MvJson& j);
};

// One process of a "list_processes" answer.
struct ProcRow {
  qint64 pid = 0;
  QString name;
  double cpu = 0.0;
  qint64 memBytes = 0;
  qint64 startTime = 0;  // as the daemon reports it; names the process when ending it
  static ProcRow fromJson(const MvJson& j);
};

struct ProcSnapshot {
  QList<ProcRow> processes;
  double cpu = 0.0;  // the device's total, in percent
  qint64 memUsed = 0;
  qint64 memTotal = 0;
  qint64 procCount = 0;
  // Reads the first `maxRows` processes and leaves the rest of the list unread: a
  // daemon answers with at most the rows it was asked for. Throws MvBadReport for a
  // member of the wrong type or a process without a pid.
  static ProcSnapshot fromJson(const MvJson& j, qsizetype maxRows = kMvProcessesAsked);
};

// A JSON number as a whole number, its fraction cut toward zero and held within
// the range of qint64.
qint64 mvTruncatedInteger(const MvJson& number);
// A figure a peer's daemon sent, held within [low, high] (NaN counts as low).
double mvHeldWithin(double value, double low, double high);

}  // namespace mirvan
