#include "models/ai/playbook.h"

namespace mirvan {

namespace {

// Services whose restart is known to be safe; matched with their exact case.
const QStringList& curatedServices() {
  static const QStringList names{"Dhcp", "Audiosrv", "Dnscache", "LanmanWorkstation"};
  return names;
}

}  // namespace

std::optional<Playbook> curatedPlaybookFor(const Finding& finding) {
  if (finding.id != QLatin1String("service_down")) return std::nullopt;
  for (const QString& part : finding.detail.split(u',')) {
    const QString s = part.trimmed();
    if (s.isEmpty() || !curatedServices().contains(s)) continue;
    return Playbook{QStringLiteral("Restart the ") + s + QStringLiteral(" service"),
                    {{QStringLiteral("service_down_start_") + s,
                      QStringLiteral("Start the ") + s + QStringLiteral(" service"),
                      QStringLiteral("net start ") + s, QStringLiteral("net stop ") + s,
                      PlaybookStepStatus::pending}}};
  }
  return std::nullopt;
}

}  // namespace mirvan
