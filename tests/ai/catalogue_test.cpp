// The provider catalogue and the pure model rules: failover order, healing,
// equivalent models, the drop-down, prices and the OpenAI-compatible body rules.
#include <gtest/gtest.h>

#include "models/ai/ai_catalogue.h"

using namespace mirvan;

TEST(AiCatalogue, ElevenProvidersInFailoverOrder) {
  QStringList ids;
  for (const auto& p : mvAiProviders()) {
    ids << p.id;
    EXPECT_TRUE(p.tools) << p.id.toStdString();
    EXPECT_FALSE(p.baseUrl.endsWith('/')) << p.id.toStdString();
    EXPECT_TRUE(p.baseUrl.startsWith("https://")) << p.id.toStdString();
    EXPECT_TRUE(p.models.contains(p.defaultModel)) << p.id.toStdString();
  }
  EXPECT_EQ(ids, (QStringList{"openrouter", "openai", "anthropic", "google", "deepseek", "xai",
                              "moonshot", "qwen", "zhipu", "gigachat", "yandexgpt"}));
  EXPECT_TRUE(mvProviderById("openrouter")->isDefault);
  EXPECT_EQ(mvProviderById("OpenAI"), nullptr);  // ids match exactly
  EXPECT_EQ(mvAiTransportText(mvProviderById("gigachat")->transport), "MvAiTransport.ruOauth");
  QStringList vision;
  for (const auto& p : mvAiProviders())
    if (p.vision && p.transport == MvAiTransport::openaiCompat) vision << p.id;
  EXPECT_EQ(vision, (QStringList{"openrouter", "openai", "xai", "qwen", "zhipu"}));
}

TEST(AiCatalogue, HealingAndFailoverChoice) {
  EXPECT_EQ(mvHealActiveProvider(true, "openai", {"google"}), "openai");
  EXPECT_EQ(mvHealActiveProvider(false, "openai", {"", "google", "deepseek"}), "google");
  EXPECT_EQ(mvHealActiveProvider(false, "openai", {}), "openai");
  EXPECT_EQ(mvNextProviderForFailover({"openai"}, "openrouter", {"openrouter", "openai", "google"}),
            std::optional<QString>("google"));
  EXPECT_EQ(mvNextProviderForFailover({"google"}, "openrouter", {"openrouter", "", "google"}),
            std::nullopt);
  EXPECT_EQ(mvKeyFieldHint(*mvProviderById("yandexgpt"), false), "Paste key (folderId:apiKey)");
  EXPECT_EQ(mvKeyFieldHint(*mvProviderById("yandexgpt"), true), "Key saved — paste to replace");
  EXPECT_FALSE(mvShouldPersistKeyField(" \t "));
  EXPECT_TRUE(mvShouldPersistKeyField(" k "));
}

TEST(AiModels, FamilyAndVersionScore) {
  struct Case {
    MvAiTransport t;
    const char* id;
    const char* family;
  } cases[] = {
      {MvAiTransport::anthropic, "claude-3-7-sonnet-20250219", "sonnet"},
      {MvAiTransport::anthropic, "claude-instant", ""},
      {MvAiTransport::google, "gemini-1.5-pro", "gemini-pro"},
      {MvAiTransport::google, "gemini-2.5-flash", "gemini-flash"},
      {MvAiTransport::google, "gemini-exp", "gemini"},
      {MvAiTransport::openaiCompat, "gpt-4o-2024-08-06", "gpt-4o"},
      {MvAiTransport::openaiCompat, "anthropic/claude-opus-4", "opus"},
      {MvAiTransport::openaiCompat, "deepseek-chat", "deepseek-chat"},
      {MvAiTransport::openaiCompat, "model-20250101", "model"},
      {MvAiTransport::openaiCompat, "42", "42"},  // one part stays
  };
  for (const auto& c : cases) EXPECT_EQ(mvModelFamily(c.t, c.id), c.family) << c.id;
  EXPECT_EQ(mvModelVersionScore("claude-sonnet-4-5"), 4005);
  EXPECT_EQ(mvModelVersionScore("claude-sonnet-4"), 4000);
  EXPECT_EQ(mvModelVersionScore("gpt-4.1"), 4100);
  EXPECT_EQ(mvModelVersionScore("claude-3-7-sonnet-20250219"), 3007);
  EXPECT_EQ(mvModelVersionScore("grok"), 0);
}

TEST(AiModels, ResolveEquivalent) {
  struct Case {
    const char* name;
    QString current;
    QStringList available;
    MvAiTransport t;
    std::optional<QString> want;
  } cases[] = {
      {"newest of the family",
       "claude-sonnet-4",
       {"claude-opus-4-1-20250805", "claude-sonnet-4-5-20250929", "claude-3-7-sonnet-20250219"},
       MvAiTransport::anthropic,
       "claude-sonnet-4-5-20250929"},
      {"gemini pro",
       "gemini-1.5-pro",
       {"gemini-2.5-flash", "gemini-2.5-pro"},
       MvAiTransport::google,
       "gemini-2.5-pro"},
      {"dated id", "gpt-4o-2024-05-13", {"gpt-4o", "gpt-5"}, MvAiTransport::openaiCompat, "gpt-4o"},
      {"default", "llama-3", {"x", "dflt", "cur"}, MvAiTransport::openaiCompat, "dflt"},
      {"first curated", "llama-3", {"x", "cur2", "cur"}, MvAiTransport::openaiCompat, "cur"},
      {"first available", "llama-3", {"x", "y"}, MvAiTransport::openaiCompat, "x"},
      {"current available", "x", {"x", "y"}, MvAiTransport::openaiCompat, std::nullopt},
      {"empty list", "x", {}, MvAiTransport::openaiCompat, std::nullopt},
      {"equal scores keep list order",
       "sonnet-1",
       {"b-sonnet-2", "a-sonnet-2"},
       MvAiTransport::anthropic,
       "b-sonnet-2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mvResolveEquivalentModel(c.current, c.available, c.t, "dflt", {"cur", "cur2"}),
              c.want)
        << c.name;
}

TEST(AiModels, DropdownList) {
  EXPECT_EQ(mvDropdownModels({}, {"a", "b"}), (QStringList{"a", "b"}));
  QStringList live;
  for (int i = 0; i < 80; ++i) live << QStringLiteral("m%1").arg(i, 2, 10, QChar('0'));
  const QStringList out = mvDropdownModels(live, {"m70", "gone", "m05"});
  ASSERT_EQ(out.size(), 60);
  EXPECT_EQ(out.mid(0, 3), (QStringList{"m70", "m05", "m00"}));
  EXPECT_EQ(out.count("m05"), 1);
}

TEST(AiModels, PriceTable) {
  using P = std::optional<std::pair<double, double>>;
  struct Case {
    const char* id;
    P price;
  } cases[] = {
      {"claude-opus-4-8", P({15.0, 75.0})},
      {"anthropic/claude-sonnet-4", P({3.0, 15.0})},
      {"claude-haiku-4-5-20251001", P({1.0, 5.0})},
      {"openai/gpt-5-mini", P({0.15, 0.6})},
      {"gpt-4o-mini", P({0.15, 0.6})},
      {"gpt-4.1-mini", P({0.15, 0.6})},
      {"GPT-5", P({1.25, 10.0})},
      {"gpt-4.1", P({2.5, 10.0})},
      {"gemini-2.5-flash", P({0.3, 2.5})},
      {"google/gemini-2.5-pro", P({1.25, 5.0})},
      {"deepseek-reasoner", P({0.55, 2.19})},
      {"deepseek-chat", P({0.27, 1.1})},
      {"grok-2", P({2.0, 10.0})},
      {"glm-4-plus", std::nullopt},
      {"GigaChat-Pro", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mvModelPrice(c.id), c.price) << c.id;
}

TEST(AiModels, OpenAiCompatRules) {
  struct Case {
    const char* id;
    bool temperature;
  } cases[] = {{"o3-mini", false}, {"openai/o1", false}, {"gpt-5", false}, {"gpt-5-mini", false},
               {"gpt-4o", true},   {"o", true},          {"o0-x", true},   {"omni", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(mvOpenAiAcceptsTemperature(c.id), c.temperature) << c.id;
    EXPECT_EQ(mvOpenAiMaxTokensKey(c.id), c.temperature ? "max_tokens" : "max_completion_tokens");
  }
  EXPECT_EQ(mvBuildOpenAiCompatBody("gpt-4o", "sys \"q\"", "hé\n"),
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"sys \"q\""},)"
            R"({"role":"user","content":"hé\n"}],"temperature":0.2})");
  EXPECT_EQ(mvBuildOpenAiCompatBody("gpt-5", "s", "u"),
            R"({"model":"gpt-5","messages":[{"role":"system","content":"s"},)"
            R"({"role":"user","content":"u"}]})");
  EXPECT_EQ(mvGeminiModelSegment("tuned/../x y"), "tuned%2F..%2Fx%20y");
}
