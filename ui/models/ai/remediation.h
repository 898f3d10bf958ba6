// Runs curated playbook steps on a remote host through the AI broker, under four
// gates: a remote target, automatic remediation on, AI changes allowed here, and a
// remote daemon started with permission to run commands.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/broker.h"
#include "models/ai/playbook.h"

namespace mirvan {

class MvAiEnv;

// How one run or revert ended: a command result, a gate's refusal, or a failed
// request.
struct MvStepOutcome {
  std::optional<StepResult> result;
  std::optional<QString> gated;  // RemediationGatedException's message
  QString error;                 // the request's failure text
};
using MvStepDone = std::function<void(const MvStepOutcome&)>;

class RemediationExecutor {
 public:
  RemediationExecutor(MirvanBroker* broker, std::shared_ptr<MvAiEnv> env, QString deviceId);

  // `done` gets none when every gate passes, else the first refusal's message.
  void assertEnabled(std::function<void(std::optional<QString>)> done) const;
  // Throws std::logic_error for a step that cannot be undone, before any gate.
  void execute(const PlaybookStep& step, MvStepDone done) const;
  void revert(const PlaybookStep& step, MvStepDone done) const;

  const QString& deviceId() const { return deviceId_; }

 private:
  void run(const QString& command, MvStepDone done) const;

  QPointer<MirvanBroker> broker_;
  std::shared_ptr<MvAiEnv> env_;
  QString deviceId_;
};

// The text's last three lines, trimmed; the whole trimmed text when shorter.
QString mvCommandTail(const QString& text);

}  // namespace mirvan
