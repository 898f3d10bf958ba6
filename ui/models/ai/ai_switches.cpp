#include "models/ai/ai_switches.h"

#include "models/ai/ai_provider_store.h"
#include "models/ai/ai_stores.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

namespace {

bool readSwitch(MvAiEnv& env, const char* key, bool onlyTrue, bool onFailure) {
  try {
    const QString v = env.ledger().read(env, QString::fromLatin1(key));
    return onlyTrue ? v == QLatin1String("true") : v != QLatin1String("N");
  } catch (...) {
    return onFailure;
  }
}

void writeSwitch(const std::shared_ptr<MvAiEnv>& env, const char* key, const QString& value,
                 MvAiEnv::Done done) {
  env->ledger().write(env, QString::fromLatin1(key), value, std::move(done));
}

}  // namespace

bool aiExecAllowed(MvAiEnv& env) { return readSwitch(env, kAiExecAllowedKey, true, false); }
bool aiHostDiagnosticsEnabled(MvAiEnv& env) {
  return readSwitch(env, kAiHostDiagnosticsKey, false, true);
}
bool aiAutoTriageEnabled(MvAiEnv& env) { return readSwitch(env, kAiAutoTriageKey, false, true); }
bool autoRemediationEnabled(MvAiEnv& env) {
  return readSwitch(env, kAutoRemediationKey, true, false);
}

void setAiExecAllowed(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  writeSwitch(env, kAiExecAllowedKey, on ? QStringLiteral("true") : QString(), std::move(done));
}
void setAiHostDiagnostics(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  writeSwitch(env, kAiHostDiagnosticsKey, on ? QString() : QStringLiteral("N"), std::move(done));
}
void setAiAutoTriage(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  writeSwitch(env, kAiAutoTriageKey, on ? QString() : QStringLiteral("N"), std::move(done));
}
void setAutoRemediation(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  writeSwitch(env, kAutoRemediationKey, on ? QStringLiteral("true") : QString(), std::move(done));
}

std::optional<QString> aiTriageGateReason(MvAiProviderStore& providers) {
  if (providers.hasKey(providers.activeProvider())) return std::nullopt;
  return QStringLiteral("Add an API key in AI settings");
}

bool aiTriageUnlocked(MvAiProviderStore& providers) {
  return !aiTriageGateReason(providers).has_value();
}

void aiTriageGateReasonWhenReady(MvAiStores& stores,
                                 std::function<void(MvAiStores&, std::optional<QString>)> then) {
  std::weak_ptr<MvAiStores> weak = stores.weak();
  stores.env().whenSecretsReady([weak, then = std::move(then)] {
    if (auto s = weak.lock()) then(*s, aiTriageGateReason(s->providers()));
  });
}

}  // namespace mirvan
