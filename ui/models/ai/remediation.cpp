#include "models/ai/remediation.h"

#include <stdexcept>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_switches.h"
#include "models/ai/broker.h"

namespace mirvan {

RemediationExecutor::RemediationExecutor(MirvanBroker* broker, std::shared_ptr<MvAiEnv> env,
                                         QString deviceId)
    : broker_(broker), env_(std::move(env)), deviceId_(std::move(deviceId)) {}

void RemediationExecutor::assertEnabled(std::function<void(std::optional<QString>)> done) const {
  if (deviceId_ == QLatin1String("local"))
    return done(QStringLiteral("Auto-remediation targets the remote host only"));
  if (!autoRemediationEnabled(*env_))
    return done(QStringLiteral("Enable auto-remediation in AI settings"));
  const bool execAllowed = aiExecAllowed(*env_);
  if (!broker_) return done(mvExecGate(MvExecGateKind::hostNotAllowed).text);
  // The daemon is asked even when this machine's switch already refuses.
  broker_->agentdSupportsExec(deviceId_, [execAllowed, done](bool mutating) {
    if (!execAllowed) return done(mvExecGate(MvExecGateKind::operatorSwitchOff).text);
    if (!mutating) return done(mvExecGate(MvExecGateKind::hostNotAllowed).text);
    done(std::nullopt);
  });
}

void RemediationExecutor::execute(const PlaybookStep& step, MvStepDone done) const {
  if (!step.isReversible()) throw std::logic_error("refusing to execute non-reversible step");
  run(step.command, std::move(done));
}

void RemediationExecutor::revert(const PlaybookStep& step, MvStepDone done) const {
  run(step.revertCommand, std::move(done));
}

void RemediationExecutor::run(const QString& command, MvStepDone done) const {
  QPointer<MirvanBroker> broker = broker_;
  const QString device = deviceId_;
  assertEnabled([broker, device, command, done](std::optional<QString> refused) {
    if (refused) return done({std::nullopt, refused, {}});
    if (!broker) return done({std::nullopt, std::nullopt, QStringLiteral("broker closed")});
    broker->runRemediationCommand(
        device, command,
        [done](std::optional<MirvanBroker::RemediationResult> r, const QString& error) {
          if (!r) return done({std::nullopt, std::nullopt, error});
          done({StepResult{r->exitCode == 0, r->stdoutText, r->stderrText}, std::nullopt, {}});
        });
  });
}

QString mvCommandTail(const QString& text) {
  const QString trimmed = text.trimmed();
  const QStringList lines = trimmed.split(u'\n');
  if (lines.size() <= 3) return trimmed;
  return lines.mid(lines.size() - 3).join(u'\n');
}

}  // namespace mirvan
