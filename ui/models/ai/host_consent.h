// Whether a host lets the AI change it, read from the open remote-control session
// to that peer in any window of this process, and the request that asks the host's
// user.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "models/ai/agent_tools.h"

namespace mirvan {

class WindowEngine;

// "ai_exec" true: allowed; anything else, also absent: denied.
MvHostConsent mvConsentFromPermissions(const std::map<QString, bool>& permissions);
// Empty or "local" (trimmed): local; no session object under the ID in `engine`
// nor in another window of the process: unknown; otherwise that session's
// permissions.
MvHostConsent mvConsentForDevice(WindowEngine* engine, const std::optional<QString>& device);
// The gate's text as the window shows it.
QString mvExecGateText(MvExecGateKind kind);
// Asks the host of the open session to `peer` (in any window of the process) for
// the "ai_exec" permission.
// `done` runs once the core took the request; without such a session, or when the
// core fails, it never runs (the failure is not reported).
void mvAskHostForAiExec(WindowEngine* engine, const QString& peer, std::function<void()> done);

}  // namespace mirvan
