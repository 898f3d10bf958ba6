#include "models/ai/health_rules.h"

#include <QHash>
#include <cmath>
#include <functional>
#include <optional>

namespace mirvan {

namespace {

// The fullest disk; on equal use the earlier one stays.
const DiskInfo* fullestDisk(const Diagnostics& d) {
  const DiskInfo* fullest = nullptr;
  for (const DiskInfo& disk : d.disks)
    if (!fullest || disk.percentUsed > fullest->percentUsed) fullest = &disk;
  return fullest;
}

QString diskDetail(const DiskInfo& disk) {
  // Joined, not arg()ed: a mount point may hold "%1".
  return disk.mount + u' ' + QString::number(mvWholePercent(disk.percentUsed)) +
         QStringLiteral("% used");
}

std::optional<QString> diskCritical(const Diagnostics& d) {
  const DiskInfo* disk = fullestDisk(d);
  if (!disk || !(disk->percentUsed > 97)) return std::nullopt;
  return diskDetail(*disk);
}

std::optional<QString> diskLow(const Diagnostics& d) {
  const DiskInfo* disk = fullestDisk(d);
  if (!disk || disk->percentUsed > 97 || !(disk->percentUsed > 90)) return std::nullopt;
  return diskDetail(*disk);
}

std::optional<QString> memPressure(const Diagnostics& d) {
  if (d.memTotalMb <= 0 || !(double(d.memAvailableMb) < double(d.memTotalMb) * 0.1))
    return std::nullopt;
  return QStringLiteral("%1 MB free of %2 MB").arg(d.memAvailableMb).arg(d.memTotalMb);
}

std::optional<QString> repeatedCrashes(const Diagnostics& d) {
  QHash<QString, int> counts;
  QStringList order;
  for (const QString& app : d.recentCrashApps) {
    if (!counts.contains(app)) order << app;
    ++counts[app];
  }
  // Strictly greater only: on a tie the name that appeared first wins.
  QString top;
  int topCount = 0;
  for (const QString& app : order)
    if (counts.value(app) > topCount) {
      top = app;
      topCount = counts.value(app);
    }
  if (topCount < 3) return std::nullopt;
  return top + QStringLiteral(" crashed ") + QString::number(topCount) + u'\u00d7';
}

std::optional<QString> manyUpdates(const Diagnostics& d) {
  if (d.pendingUpdates < 10) return std::nullopt;
  return QStringLiteral("%1 updates pending").arg(d.pendingUpdates);
}

std::optional<QString> offline(const Diagnostics& d) {
  if (!d.online) return QStringLiteral("No active network interface");
  if (!d.gatewayReachable) return QStringLiteral("Gateway unreachable");
  return std::nullopt;
}

std::optional<QString> serviceDown(const Diagnostics& d) {
  QStringList stopped;
  for (const ServiceInfo& s : d.services)
    if (s.status.toLower() == QLatin1String("stopped") &&
        mvWatchedServices().contains(s.name.toLower()))
      stopped << s.name;
  if (stopped.isEmpty()) return std::nullopt;
  return stopped.join(QStringLiteral(", "));
}

constexpr qint64 kLongUptimeSeconds = 30LL * 86400;

std::optional<QString> highUptime(const Diagnostics& d) {
  if (d.uptimeSeconds <= kLongUptimeSeconds) return std::nullopt;
  return QStringLiteral("Up %1 days").arg(d.uptimeSeconds / 86400);
}

struct Rule {
  const char* id;
  Severity severity;
  const char* title;
  const char* description;
  std::optional<QString> (*detail)(const Diagnostics&);  // none: the rule holds nothing
};

// Other features match on these ids (the remediation slot on "service_down").
const Rule kRules[] = {
    {"disk_critical", Severity::high, "Disk almost full",
     "The drive is critically low on free space.", diskCritical},
    {"disk_low", Severity::medium, "Low disk space", "A drive is running low on free space.",
     diskLow},
    {"mem_pressure", Severity::medium, "Memory pressure",
     "Available memory is very low; the host may be slow.", memPressure},
    {"repeated_crashes", Severity::high, "Repeated app crashes",
     "An application has crashed several times recently.", repeatedCrashes},
    {"many_updates", Severity::low, "Many pending updates",
     "The host has a large backlog of pending updates.", manyUpdates},
    {"offline", Severity::high, "Network problem",
     "The host appears offline or cannot reach its gateway.", offline},
    {"service_down", Severity::medium, "Service stopped",
     "A monitored system service is not running.", serviceDown},
    {"high_uptime", Severity::low, "Long uptime",
     "The host has not rebooted in a long time; a restart may help.", highUptime},
};

}  // namespace

qint64 mvWholePercent(double percent) {
  return static_cast<qint64>(std::floor(mvHeldWithin(percent, 0.0, 100.0) + 0.5));
}

QString severityName(Severity s) {
  switch (s) {
    case Severity::high:
      return QStringLiteral("high");
    case Severity::medium:
      return QStringLiteral("medium");
    case Severity::low:
      break;
  }
  return QStringLiteral("low");
}

const QStringList& mvWatchedServices() {
  static const QStringList names{"spooler", "docker", "ssh", "sshd"};
  return names;
}

QList<Finding> evaluateRules(const Diagnostics& d) {
  QList<Finding> out;
  for (const Rule& rule : kRules)
    if (std::optional<QString> detail = rule.detail(d))
      out << Finding{QString::fromLatin1(rule.id), rule.severity, QString::fromUtf8(rule.title),
                     QString::fromUtf8(rule.description), *detail};
  return out;
}

bool aiTriageEligible(const QList<Finding>& findings) {
  for (const Finding& f : findings)
    if (f.severity != Severity::low) return true;
  return false;
}

}  // namespace mirvan
