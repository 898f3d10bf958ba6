// One window engine's AI stores over its MvAiEnv: providers and keys, spend,
// per-feature usage, daily telemetry counts and consent. Registered in the engine's
// services by the shell (mvAiStoresOf finds them); they keep nothing of their own
// beyond local options and the secret store.
#pragma once

#include <QHash>
#include <memory>

#include "models/ai/ai_budget.h"
#include "models/ai/ai_consent.h"
#include "models/ai/ai_env.h"
#include "models/ai/ai_provider_store.h"
#include "models/ai/ai_usage.h"

namespace mirvan {

class WindowEngine;

class MvAiStores : public std::enable_shared_from_this<MvAiStores> {
 public:
  // `version` is the App's version as telemetry reports it.
  static std::shared_ptr<MvAiStores> create(
      std::shared_ptr<MvAiEnv> env, const QString& version = QStringLiteral(MIRVAN_VERSION));

  MvAiEnv& env() const { return *env_; }
  std::shared_ptr<MvAiEnv> sharedEnv() const { return env_; }
  MvAiProviderStore& providers() { return providers_; }
  MvAiBudgetStore& budget() { return budget_; }
  MvAiUsageStore& usage() { return usage_; }
  MvAiDailyStore& daily() { return daily_; }
  MvAiConsentStore& consent() { return consent_; }
  std::weak_ptr<MvAiStores> weak() { return weak_from_this(); }

  // GigaChat access tokens of this window, by authorization key.
  struct GigaChatToken {
    QString token;
    qint64 expiresMs = 0;
  };
  QHash<QString, GigaChatToken>& gigaChatTokens() { return gigaChatTokens_; }

 private:
  MvAiStores(std::shared_ptr<MvAiEnv> env, const QString& version);
  std::shared_ptr<MvAiEnv> env_;
  MvAiProviderStore providers_;
  MvAiBudgetStore budget_;
  MvAiUsageStore usage_;
  MvAiDailyStore daily_;
  MvAiConsentStore consent_;
  QHash<QString, GigaChatToken> gigaChatTokens_;
};

// The engine's stores, or nullptr before the shell made them.
MvAiStores* mvAiStoresOf(WindowEngine* engine);
std::shared_ptr<MvAiStores> mvShareAiStores(WindowEngine* engine);

}  // namespace mirvan
