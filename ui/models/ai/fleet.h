// The fleet key the cloud issues to the signed-in account: one daemon token for
// every machine of the fleet, so it lives in the secret store.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/ai/ai_env.h"

namespace mirvan {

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
