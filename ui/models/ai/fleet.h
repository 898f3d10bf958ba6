// This machine's fleet: its membership as the core reports it, the messages of
// leaving, and the fleet key the cloud issues to the signed-in account (one daemon
// token for every machine of the fleet, so it lives in the secret store).
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/ai/ai_env.h"

namespace mirvan {

struct MvFleetStatus {
  bool enrolled = false;
  QString owner;
  QString label;

  // main_fleet_status's JSON; anything but an object with "enrolled" exactly true
  // is not enrolled.
  static MvFleetStatus parse(const QString& json);
  // Owner and label, each left out when empty, joined with " · ".
  QString who() const;
};

// main_fleet_leave's answer: none when it left, else "cancelled", "refused",
// "unreachable" or "failed".
std::optional<QString> mvFleetLeaveError(const QString& resultJson);
// The message for that answer, translated.
QString mvFleetLeaveText(const QString& resultJson);
bool mvFleetLeft(const QString& resultJson);

// The cloud's base address for the fleet key and the kill grant: the core's site
// URL trimmed, else the built-in one; one trailing "/" removed.
QString mvCloudSiteBase(const QString& siteUrl, const QString& builtIn);

inline constexpr const char* kFleetKeySecret = "mirvan-ai-fleet-key";
inline constexpr int kFleetKeyLimitMs = 12'000;

class MirvanAiFleetKey {
 public:
  // The stored key, or none.
  static std::optional<QString> cached(MvAiEnv& env);
  // Asks the cloud at `base` for the account's key and stores a new one; every
  // failure, and an empty access token, answers the stored key.
  static void fetch(MvAiEnv& env, const QString& accessToken, const QString& base,
                    std::function<void(std::optional<QString>)> done);
};

}  // namespace mirvan
