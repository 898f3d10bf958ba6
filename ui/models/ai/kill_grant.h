// The cloud service's grant to end one process on one of the user's devices. The
// broker passes it unchanged to that device's daemon, which checks it.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_env.h"
#include "models/ai/daemon_records.h"

namespace mirvan {

// The grant, or why there is none.
using MvKillGrantDone = std::function<void(std::optional<MvJson> grant, QString error)>;

// The service's refusals, as the system monitor tells them apart.
enum class MvKillGrantRefusal { notSignedIn, notYourDevice, cabinetUnreachable };
// "SysMonGrantException(SysMonError.<kind>)".
QString mvKillGrantRefusalText(MvKillGrantRefusal kind);

inline constexpr int kKillGrantLimitMs = 12'000;

// Asks the cloud service at `base` (no trailing "/") for a grant to end `row` on
// `peer`. Without an access token nothing is sent.
void mvFetchKillGrant(MvAiEnv& env, const QString& accessToken, const QString& base,
                      const QString& peer, const ProcRow& row, MvKillGrantDone done);

// The cloud's base address for the grant and the fleet key: the core's site URL
// trimmed, else the built-in one; without one trailing "/".
QString mvKillGrantBase(const QString& siteUrl, const QString& builtIn);

}  // namespace mirvan
