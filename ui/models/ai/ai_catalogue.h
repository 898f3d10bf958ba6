// The eleven AI providers the assistant can talk to, and the pure rules around
// their models: which equivalent model replaces a retired one, which models the
// settings list shows, what a model costs and how an OpenAI-compatible request
// for it is shaped. Nothing here touches storage or the network.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace mirvan {

// The API style of a provider, in index order.
enum class MvAiTransport { openaiCompat, anthropic, google, ruOauth, ruIam };
QString mvAiTransportText(MvAiTransport transport);

struct MvAiProvider {
  QString id;
  QString name;
  QString subtitle;
  MvAiTransport transport;
  QString baseUrl;  // over TLS, no trailing "/"
  QString defaultModel;
  QStringList models;  // curated, shown first
  int contextK;
  bool vision;
  bool tools;
  double inPerM;   // display only; spend uses mvModelPrice
  double outPerM;  // display only
  QString keyHint;
  bool rubleNoVpn;
  bool isDefault;
  std::optional<QString> note;
};

// The catalogue; its order is also the failover order.
const QList<MvAiProvider>& mvAiProviders();
const MvAiProvider* mvProviderById(const QString& id);

// GigaChat exchanges its authorization key for an access token here first.
QString mvGigaChatOAuthUrl();

// The active provider when it has a key; otherwise the first keyed one; otherwise
// the active one unchanged.
QString mvHealActiveProvider(bool activeHasKey, const QString& activeId,
                             const QStringList& keyedIds);
// The first id of `order` that is non-empty, not `current` and not yet tried.
std::optional<QString> mvNextProviderForFailover(const QSet<QString>& tried, const QString& current,
                                                 const QStringList& order);
QString mvKeyFieldHint(const MvAiProvider& provider, bool hasSavedKey);
// A key field holding only blanks is never saved.
bool mvShouldPersistKeyField(const QString& text);

// ---- models ---------------------------------------------------------------

// The model family inside one provider ("sonnet", "gemini-pro", "gpt-4o"); empty
// when the id names none.
QString mvModelFamily(MvAiTransport transport, const QString& modelId);
// Higher is newer: the first two numbers of the id, dates removed.
double mvModelVersionScore(const QString& modelId);
// The model that replaces `current` when the provider no longer offers it; none
// when nothing needs replacing.
std::optional<QString> mvResolveEquivalentModel(const QString& current,
                                                const QStringList& available,
                                                MvAiTransport transport,
                                                const QString& fallbackDefault,
                                                const QStringList& curated);
// The settings drop-down: live curated models first, then the other live ones; at
// most 60.
QStringList mvDropdownModels(const QStringList& live, const QStringList& curated);

// List price in US dollars per million tokens (input, output); none for models the
// table does not price.
std::optional<std::pair<double, double>> mvModelPrice(const QString& modelId);

// Reasoning models (gpt-5…, o1…o9…) take no temperature and count their limit in
// "max_completion_tokens".
bool mvOpenAiAcceptsTemperature(const QString& modelId);
QString mvOpenAiMaxTokensKey(const QString& modelId);
// A Gemini model id as one URL path segment ("/" and every other reserved
// character percent-encoded), so that an id can never reach another path.
QString mvGeminiModelSegment(const QString& modelId);

// The one-shot chat body: system and user message, temperature 0.2 when taken.
QByteArray mvBuildOpenAiCompatBody(const QString& modelId, const QString& system,
                                   const QString& user);

}  // namespace mirvan
