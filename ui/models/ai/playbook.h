// Playbooks: short lists of command steps that repair one rule finding on the
// remote host, each with a command that undoes it. The curated set is written in
// advance; the remediation panel shows and runs it on the operator's request.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "models/ai/health_rules.h"

namespace mirvan {

enum class PlaybookStepStatus { pending, running, done, failed, reverted };

struct PlaybookStep {
  QString id;  // unique within its playbook
  QString title;
  QString command;
  QString revertCommand;  // empty: the step cannot be undone
  PlaybookStepStatus status = PlaybookStepStatus::pending;

  // Only reversible steps may run automatically.
  bool isReversible() const { return !revertCommand.trimmed().isEmpty(); }
  PlaybookStep copyWith(PlaybookStepStatus s) const {
    PlaybookStep step = *this;
    step.status = s;
    return step;
  }
  bool operator==(const PlaybookStep&) const = default;
};

struct Playbook {
  QString title;
  QList<PlaybookStep> steps;  // in execution order
  bool operator==(const Playbook&) const = default;
};

// The outcome of one command on the target.
struct StepResult {
  bool ok = false;  // exit code 0
  QString stdoutText;
  QString stderrText;
};

// The curated playbook of a finding, or none. Reads the finding's id and detail.
std::optional<Playbook> curatedPlaybookFor(const Finding& finding);

}  // namespace mirvan
