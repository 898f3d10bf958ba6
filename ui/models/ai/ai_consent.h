// The user's agreement, provider by provider, that data may be sent to an AI
// provider: a small versioned record in one local option. Raising the version
// voids every earlier agreement at once.
#pragma once

#include <QMap>
#include <QString>
#include <memory>

#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr const char* kAiConsentKey = "mirvan-ai-consent";
inline constexpr int kAiConsentVersion = 1;

struct MvAiConsent {
  int v = kAiConsentVersion;
  QMap<QString, qint64> providers;

  static MvAiConsent parse(const QString& text);
  QString encode() const;
  bool operator==(const MvAiConsent&) const = default;
};

bool mvAiConsentRequired(const MvAiConsent& record, const QString& providerId);

class MvAiConsentStore {
 public:
  explicit MvAiConsentStore(std::shared_ptr<MvAiEnv> env) : env_(std::move(env)) {}

  // Read once and then served from the process's copy, which every window's
  // write replaces.
  MvAiConsent read() const;
  bool mayUse(const QString& providerId) const { return !mvAiConsentRequired(read(), providerId); }
  void write(const MvAiConsent& record, MvAiEnv::Done done = {});
  void revokeAll(MvAiEnv::Done done = {}) { write(MvAiConsent{}, std::move(done)); }

 private:
  std::shared_ptr<MvAiEnv> env_;
};

}  // namespace mirvan
