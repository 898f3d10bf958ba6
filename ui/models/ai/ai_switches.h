// The four AI switches of this machine, each a local option with one fixed rule
// for reading its text, and the availability test every one-shot AI feature asks
// before it calls a provider.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/ai_env.h"

namespace mirvan {

class MvAiProviderStore;
class MvAiStores;

inline constexpr const char* kAiExecAllowedKey = "mirvan_ai_exec_allowed";
inline constexpr const char* kAiHostDiagnosticsKey = "mirvan-ai-host-diagnostics";
inline constexpr const char* kAiAutoTriageKey = "mirvan-ai-auto-triage";
inline constexpr const char* kAutoRemediationKey = "auto_remediation_enabled";

// Readers never fail: a failed read gives off for the two "may change" switches and
// on for the two "may look" switches.
bool aiExecAllowed(MvAiEnv& env);
bool aiHostDiagnosticsEnabled(MvAiEnv& env);
bool aiAutoTriageEnabled(MvAiEnv& env);
bool autoRemediationEnabled(MvAiEnv& env);

// Writers store "true"/"" (exec, remediation) or ""/"N" (diagnostics, triage);
// `done` gets the write's error, or the empty text.
void setAiExecAllowed(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});
void setAiHostDiagnostics(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});
void setAiAutoTriage(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});
void setAutoRemediation(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});

// Why a one-shot AI feature cannot run: the active provider has no key. None when
// it can.
std::optional<QString> aiTriageGateReason(MvAiProviderStore& providers);
bool aiTriageUnlocked(MvAiProviderStore& providers);
// The gate as it stands once the window's secret store has read the keychain
// (before that every provider looks keyless). `then` gets the stores and the
// reason, or none; it never runs when the window goes first.
void aiTriageGateReasonWhenReady(MvAiStores& stores,
                                 std::function<void(MvAiStores&, std::optional<QString>)> then);

}  // namespace mirvan
