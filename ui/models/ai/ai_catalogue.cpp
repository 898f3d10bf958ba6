#include "models/ai/ai_catalogue.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace mirvan {

namespace {

using T = MvAiTransport;

// Hosts are the providers' published API endpoints; the paths are part of each
// provider's API.
const QList<MvAiProvider>& catalogue() {
  static const QList<MvAiProvider> list = {
      {"openrouter",
       "OpenRouter",
       "OpenRouter · aggregator",
       T::openaiCompat,
       "https://openrouter.ai/api/v1",
       "anthropic/claude-sonnet-4",
       {"anthropic/claude-sonnet-4", "openai/gpt-5-mini", "google/gemini-2.5-pro",
        "deepseek/deepseek-chat", "x-ai/grok-2"},
       200,
       true,
       true,
       3.0,
       15.0,
       "sk-or-v1-…",
       false,
       true,
       QStringLiteral("One key unlocks 100+ models. ~5% routing fee; no native prompt caching.")},
      {"openai",
       "OpenAI",
       "OpenAI · direct",
       T::openaiCompat,
       "https://api.openai.com/v1",
       "gpt-5-mini",
       {"gpt-5-mini", "gpt-5", "gpt-4o"},
       128,
       true,
       true,
       0.15,
       0.6,
       "sk-…",
       false,
       false,
       std::nullopt},
      {"anthropic",
       "Claude",
       "Anthropic · direct",
       T::anthropic,
       "https://api.anthropic.com",
       "claude-sonnet-4-6",
       {"claude-opus-4-8", "claude-sonnet-4-6", "claude-sonnet-4-5-20250929",
        "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001", "claude-3-7-sonnet-20250219"},
       200,
       true,
       true,
       3.0,
       15.0,
       "sk-ant-…",
       false,
       false,
       QStringLiteral("Direct gets prompt caching (−90% on repeats) + native tool-use.")},
      {"google",
       "Gemini",
       "Google · direct",
       T::google,
       "https://generativelanguage.googleapis.com",
       "gemini-2.5-pro",
       {"gemini-2.5-pro", "gemini-2.5-flash"},
       1000,
       true,
       true,
       1.25,
       5.0,
       "AIza…",
       false,
       false,
       std::nullopt},
      {"deepseek",
       "DeepSeek",
       "DeepSeek · direct",
       T::openaiCompat,
       "https://api.deepseek.com",
       "deepseek-chat",
       {"deepseek-chat", "deepseek-reasoner"},
       128,
       false,
       true,
       0.14,
       0.28,
       "sk-…",
       false,
       false,
       std::nullopt},
      {"xai",
       "Grok",
       "xAI · direct",
       T::openaiCompat,
       "https://api.x.ai/v1",
       "grok-2",
       {"grok-2", "grok-2-mini"},
       131,
       true,
       true,
       2.0,
       10.0,
       "xai-…",
       false,
       false,
       std::nullopt},
      {"moonshot",
       "Kimi",
       "Moonshot · direct",
       T::openaiCompat,
       "https://api.moonshot.ai/v1",
       "moonshot-v1-32k",
       {"moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k"},
       128,
       false,
       true,
       2.0,
       5.0,
       "sk-…",
       false,
       false,
       std::nullopt},
      {"qwen",
       "Qwen",
       "Alibaba · direct",
       T::openaiCompat,
       "https://dashscope-intl.aliyuncs.com/compatible-mode/v1",
       "qwen-max",
       {"qwen-max", "qwen-plus", "qwen-turbo"},
       131,
       true,
       true,
       1.6,
       6.4,
       "sk-…",
       false,
       false,
       std::nullopt},
      {"zhipu",
       "GLM",
       "Zhipu · direct",
       T::openaiCompat,
       "https://open.bigmodel.cn/api/paas/v4",
       "glm-4-plus",
       {"glm-4-plus", "glm-4-air", "glm-4-flash"},
       128,
       true,
       true,
       0.7,
       0.7,
       "…",
       false,
       false,
       std::nullopt},
      {"gigachat",
       "GigaChat",
       "Sber · direct · RU",
       T::ruOauth,
       "https://gigachat.devices.sberbank.ru/api/v1",
       "GigaChat-Pro",
       {"GigaChat", "GigaChat-Pro", "GigaChat-Max"},
       128,
       false,
       true,
       0,
       0,
       "Authorization key (Base64)",
       true,
       false,
       QStringLiteral("OAuth: Authorization key + scope (GIGACHAT_API_PERS). Set up via wizard.")},
      {"yandexgpt",
       "YandexGPT",
       "Yandex · direct · RU",
       T::ruIam,
       "https://llm.api.cloud.yandex.net",
       "yandexgpt",
       {"yandexgpt", "yandexgpt-lite"},
       32,
       false,
       true,
       0,
       0,
       "folderId:apiKey",
       true,
       false,
       QStringLiteral("Key format: folderId:apiKey (folder id from Yandex Cloud console). "
                      "Tool-calling is limited.")},
  };
  return list;
}

bool allDigits(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

bool isDateSuffix(const QString& part) {
  return (part.size() == 8 && allDigits(part)) ||
         (part.size() == 4 && part.startsWith(QLatin1String("20")) && allDigits(part));
}

QString clawFamily(const QString& id) {
  for (const char* f : {"opus", "sonnet", "haiku"})
    if (id.contains(QLatin1String(f))) return QString::fromLatin1(f);
  return {};
}

}  // namespace

QString mvAiTransportText(MvAiTransport transport) {
  static const char* names[] = {"openaiCompat", "anthropic", "google", "ruOauth", "ruIam"};
  return QStringLiteral("MvAiTransport.") + names[static_cast<int>(transport)];
}

const QList<MvAiProvider>& mvAiProviders() { return catalogue(); }

const MvAiProvider* mvProviderById(const QString& id) {
  for (const MvAiProvider& p : catalogue())
    if (p.id == id) return &p;
  return nullptr;
}

QString mvGigaChatOAuthUrl() {
  return QStringLiteral("https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
}

QString mvHealActiveProvider(bool activeHasKey, const QString& activeId,
                             const QStringList& keyedIds) {
  if (activeHasKey) return activeId;
  for (const QString& id : keyedIds)
    if (!id.isEmpty()) return id;
  return activeId;
}

std::optional<QString> mvNextProviderForFailover(const QSet<QString>& tried, const QString& current,
                                                 const QStringList& order) {
  for (const QString& id : order)
    if (!id.isEmpty() && id != current && !tried.contains(id)) return id;
  return std::nullopt;
}

QString mvKeyFieldHint(const MvAiProvider& provider, bool hasSavedKey) {
  if (hasSavedKey) return QStringLiteral("Key saved — paste to replace");
  return QStringLiteral("Paste key (") + provider.keyHint + QStringLiteral(")");
}

bool mvShouldPersistKeyField(const QString& text) { return !text.trimmed().isEmpty(); }

QString mvModelFamily(MvAiTransport transport, const QString& modelId) {
  const QString id = modelId.toLower();
  switch (transport) {
    case T::anthropic:
      return clawFamily(id);
    case T::google:
      for (const char* f : {"pro", "flash"})
        if (id.contains(QLatin1String(f))) return QStringLiteral("gemini-") + QLatin1String(f);
      return id.contains(QLatin1String("gemini")) ? QStringLiteral("gemini") : QString();
    case T::openaiCompat:
    case T::ruOauth:
    case T::ruIam:
      break;
  }
  // Aggregators carry Claude models too.
  if (QString f = clawFamily(id); !f.isEmpty()) return f;
  QStringList parts = id.split('-');
  while (!parts.isEmpty() && isDateSuffix(parts.last())) parts.removeLast();
  while (parts.size() > 1 && allDigits(parts.last())) parts.removeLast();
  return parts.join('-');
}

double mvModelVersionScore(const QString& modelId) {
  static const QRegularExpression date(QStringLiteral("20\\d{6}"));
  static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)?"));
  QString id = modelId.toLower();
  id.remove(date);
  QList<double> numbers;
  for (auto it = number.globalMatch(id); it.hasNext() && numbers.size() < 2;)
    numbers << it.next().captured(0).toDouble();
  if (numbers.isEmpty()) return 0.0;
  return numbers[0] * 1000.0 + (numbers.size() > 1 ? numbers[1] : 0.0);
}

std::optional<QString> mvResolveEquivalentModel(const QString& current,
                                                const QStringList& available,
                                                MvAiTransport transport,
                                                const QString& fallbackDefault,
                                                const QStringList& curated) {
  if (available.isEmpty() || available.contains(current)) return std::nullopt;
  const QString family = mvModelFamily(transport, current);
  if (!family.isEmpty()) {
    QStringList candidates;
    for (const QString& id : available)
      if (mvModelFamily(transport, id) == family) candidates << id;
    if (!candidates.isEmpty()) {
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const QString& a, const QString& b) {
                         return mvModelVersionScore(a) > mvModelVersionScore(b);
                       });
      return candidates.first();
    }
  }
  if (available.contains(fallbackDefault)) return fallbackDefault;
  for (const QString& id : curated)
    if (available.contains(id)) return id;
  return available.first();
}

QStringList mvDropdownModels(const QStringList& live, const QStringList& curated) {
  if (live.isEmpty()) return curated;
  QStringList out;
  QSet<QString> seen;
  auto add = [&](const QString& id) {
    if (!seen.contains(id)) {
      seen.insert(id);
      out << id;
    }
  };
  for (const QString& id : curated)
    if (live.contains(id)) add(id);
  for (const QString& id : live) add(id);
  return out.mid(0, 60);
}

std::optional<std::pair<double, double>> mvModelPrice(const QString& modelId) {
  const QString id = modelId.toLower();
  auto has = [&](const char* s) { return id.contains(QLatin1String(s)); };
  if (has("opus")) return std::pair{15.0, 75.0};
  if (has("sonnet")) return std::pair{3.0, 15.0};
  if (has("haiku")) return std::pair{1.0, 5.0};
  if (has("gpt-5-mini") || has("4o-mini") || has("4.1-mini")) return std::pair{0.15, 0.6};
  if (has("gpt-5")) return std::pair{1.25, 10.0};
  if (has("gpt-4o") || has("gpt-4.1")) return std::pair{2.5, 10.0};
  if (has("gemini") && has("flash")) return std::pair{0.3, 2.5};
  if (has("gemini")) return std::pair{1.25, 5.0};
  if (has("deepseek") && has("reason")) return std::pair{0.55, 2.19};
  if (has("deepseek")) return std::pair{0.27, 1.1};
  if (has("grok")) return std::pair{2.0, 10.0};
  return std::nullopt;
}

bool mvOpenAiAcceptsTemperature(const QString& modelId) {
  const QString id = modelId.toLower().section('/', -1);
  if (id.startsWith(QLatin1String("gpt-5"))) return false;
  return !(id.size() >= 2 && id[0] == 'o' && id[1] >= '1' && id[1] <= '9');
}

QString mvOpenAiMaxTokensKey(const QString& modelId) {
  return mvOpenAiAcceptsTemperature(modelId) ? QStringLiteral("max_tokens")
                                             : QStringLiteral("max_completion_tokens");
}

QString mvGeminiModelSegment(const QString& modelId) {
  return QString::fromLatin1(QUrl::toPercentEncoding(modelId));
}

QByteArray mvBuildOpenAiCompatBody(const QString& modelId, const QString& system,
                                   const QString& user) {
  nlohmann::ordered_json body;
  body["model"] = modelId.toStdString();
  body["messages"] =
      nlohmann::ordered_json::array({{{"role", "system"}, {"content", system.toStdString()}},
                                     {{"role", "user"}, {"content", user.toStdString()}}});
  if (mvOpenAiAcceptsTemperature(modelId)) body["temperature"] = 0.2;
  return QByteArray::fromStdString(body.dump());
}

}  // namespace mirvan
