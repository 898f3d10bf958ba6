// The host health rules: seven fixed checks over one diagnostics record, each
// giving at most one finding. They run in the App on what a device's daemon
// reported; the health card, the AI triage, the fleet scan, the session report
// and the remediation panel all read the same findings.
#pragma once

#include <QList>
#include <QString>

#include "models/ai/daemon_records.h"

namespace mirvan {

// Its value names ("high", "medium", "low") appear in the triage prompt and in
// the AI's answer.
enum class Severity { high, medium, low };

QString severityName(Severity s);
// A percentage held within 0..100 and rounded half up, as the detail texts show it.
qint64 mvWholePercent(double percent);

// What one rule found. `title` and `description` are fixed English texts
// (translated when shown); `detail` holds the measured values and is shown as is.
struct Finding {
  QString id;
  Severity severity = Severity::low;
  QString title;
  QString description;
  QString detail;

  bool operator==(const Finding&) const = default;
};

// The findings of `d`, in rule order; pure. Callers never pass a disabled record.
QList<Finding> evaluateRules(const Diagnostics& d);

// Whether any finding is worth an AI analysis (high or medium).
bool aiTriageEligible(const QList<Finding>& findings);

// Service names the service rule watches, lower-case.
const QStringList& mvWatchedServices();

}  // namespace mirvan
