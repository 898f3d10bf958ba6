// The user's provider keys (in the secret store), the active provider and model
// (local options), each provider's cached live model list, and the two healing
// steps that keep the active choice usable. No state of its own: everything lives
// in the options and the secret store, so any number of windows can hold one.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr const char* kAiActiveProviderKey = "mirvan-ai-active-provider";
inline constexpr const char* kAiActiveModelKey = "mirvan-ai-active-model";
QString mvAiKeySecretName(const QString& providerId);    // "mirvan-ai-key-<id>"
QString mvAiModelsOptionKey(const QString& providerId);  // "mirvan-ai-models-<id>"

struct MvModelMigration {
  QString provider;  // display name
  QString model;
};

struct MvKeyTestResult {
  bool ok = false;
  QString message;
  std::optional<qint64> latencyMs;
  bool rejected = false;  // the provider refused the key itself (401 or 403)
  bool unreachable = false;  // no answer came (no network, no such host, time-out)
};

// Model lists and key tests against the providers' APIs.
class MvAiKeyTester {
 public:
  explicit MvAiKeyTester(std::shared_ptr<MvAiEnv> env) : env_(std::move(env)) {}

  // The provider's live model ids, sorted; empty on any failure.
  void fetchModels(const MvAiProvider& provider, const QString& key,
                   std::function<void(QStringList)> done);
  // One cheap authenticated request; never fails.
  void test(const MvAiProvider& provider, const QString& key,
            std::function<void(MvKeyTestResult)> done);

 private:
  std::shared_ptr<MvAiEnv> env_;
};

class MvAiProviderStore {
 public:
  explicit MvAiProviderStore(std::shared_ptr<MvAiEnv> env);

  // Keys are read from the window's cached copy of the secret store.
  std::optional<QString> getKey(const QString& providerId) const;
  bool hasKey(const QString& providerId) const;
  void setKey(const QString& providerId, const QString& key, MvAiEnv::Done done = {});

  // "openrouter" when nothing (or nothing readable) is stored.
  QString activeProvider() const;
  // Writes the provider first, then the model; errors are only logged.
  void setActive(const QString& providerId, const QString& modelId, MvAiEnv::Done done = {});
  // The stored model while the provider still offers it, else an equivalent one
  // (nothing is written).
  QString activeModel() const;

  QStringList getModelsCached(const QString& providerId) const;
  void setModelsCached(const QString& providerId, const QStringList& models,
                       MvAiEnv::Done done = {});

  // Moves the active provider to the first keyed one when it has no key; answers
  // the active id afterwards.
  void healActiveIfKeyMissing(std::function<void(QString)> done);
  // Refreshes a day-old model list and switches to an equivalent model when the
  // active one was retired.
  void refreshAndHealActiveModel(std::function<void(std::optional<MvModelMigration>)> done);

  MvAiKeyTester& keyTester() { return tester_; }
  MvAiEnv& env() const { return *env_; }

 private:
  QString option(const char* key) const;
  std::shared_ptr<MvAiEnv> env_;
  MvAiKeyTester tester_;
};

}  // namespace mirvan
