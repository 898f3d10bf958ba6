// One-shot AI requests: a system text and a user text in, one reply text out, on
// the active provider and model, failing over to other keyed providers when the
// failure is transient. Also the per-feature counting wrapper every AI call runs in.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "models/ai/ai_catalogue.h"

namespace mirvan {

class MvAiStores;

// The one error of a one-shot request; `message` is shown to the user as it is.
struct AiCompletionException {
  QString message;
  std::optional<QString> providerId;  // only on the consent error
  std::optional<int> statusCode;
  bool transient = false;
};

// A reply text or the error.
struct MvAiOutcome {
  QString text;
  std::optional<AiCompletionException> error;
  bool ok() const { return !error.has_value(); }
  static MvAiOutcome fail(AiCompletionException e) { return {QString(), std::move(e)}; }
};

using MvAiDone = std::function<void(const MvAiOutcome&)>;
// Whether data may be sent to a provider (normally the consent store's mayUse).
using MvAiMayUse = std::function<bool(const QString& providerId)>;

// Runs `action`, timing it, and counts it under `feature` (in the per-feature
// counters and today's telemetry counts) when it reports its end through `ended`.
// Counting never changes the action's own outcome.
void mvCountAi(MvAiStores& stores, const QString& feature,
               const std::function<void(std::function<void(bool succeeded)> ended)>& action);

void mvAiCompleteOnce(MvAiStores& stores, const QString& system, const QString& user, MvAiDone done,
                      MvAiMayUse mayUse = {});

// The parts both the one-shot completion and the vision request are made of.
namespace ai_detail {

// How one request kind picks providers and talks to one of them.
struct FailoverSpec {
  // May this provider take the request at all (it joins the failover order)?
  std::function<bool(const MvAiProvider&)> canServe;
  // When the current provider cannot serve: the request is not sent and the next
  // one is tried, ending with `noneServes` (vision). Without it the provider is
  // asked anyway and answers for itself (the completion's not-supported error).
  std::optional<QString> noneServes;
  std::function<void(const MvAiProvider&, const QString& model, const QString& key, MvAiDone)> send;
};
void runWithFailover(MvAiStores& stores, FailoverSpec spec, MvAiDone done, MvAiMayUse mayUse);

// Turns a one-shot HTTP answer into text or an error; usage is recorded for a
// 200 answer. `requestFailed` prefixes transport failures.
struct OneShotAnswer {
  int status = 0;
  QByteArray body;
  QString transportError;  // empty when an answer arrived
};
MvAiOutcome readOneShotAnswer(MvAiStores& stores, const OneShotAnswer& answer, MvAiTransport style,
                              const QString& model, const QString& requestFailed);

}  // namespace ai_detail

}  // namespace mirvan
