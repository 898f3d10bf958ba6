// The AI stores over an in-memory option store and a loopback stand-in for the
// providers and the cloud: switches, provider keys and models, one-shot requests
// with failover, spend, usage and telemetry counts, consent, screen help and
// translation, and two windows recording at once.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "ai_fakes.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::pumpUntil;

namespace {

// 2023-11-14 22:13:20 UTC, the manual clock's start.
constexpr qint64 kStartMs = 1700000000000;

struct Window {
  std::shared_ptr<FakeAiEnv> env;
  std::shared_ptr<MvAiStores> stores;
};

// One process: one option store, one ledger, any number of windows.
struct Process {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;

  Window window(const QString& routeBase = {}) {
    Window w;
    w.env = std::make_shared<FakeAiEnv>(options, &ledger);
    w.env->routeBase = routeBase;
    w.stores = MvAiStores::create(w.env, QStringLiteral("9.9.9"));
    return w;
  }
};

FakeRoute json(int status, const QByteArray& body) {
  FakeRoute r;
  r.status = status;
  r.body = body;
  return r;
}

QByteArray chatAnswer(const QString& text, int in = 10, int out = 5) {
  return QJsonDocument(
             QJsonObject{
                 {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}},
                 {"usage", QJsonObject{{"prompt_tokens", in}, {"completion_tokens", out}}}})
      .toJson(QJsonDocument::Compact);
}

MvAiOutcome complete(MvAiStores& s, MvAiMayUse mayUse = {}) {
  std::optional<MvAiOutcome> got;
  mvAiCompleteOnce(
      s, "sys", "user", [&](const MvAiOutcome& o) { got = o; }, mayUse);
  if (!pumpUntil([&] { return got.has_value(); }, 10000))
    return MvAiOutcome::fail({"test: no answer", {}, {}, false});
  return *got;
}

QStringList paths(const FakeCloudServer& server) {
  QStringList out;
  for (const auto& r : server.requests()) out << QString::fromUtf8(r.path);
  return out;
}

}  // namespace

class AiStoresTest : public QObject {
  Q_OBJECT

 private slots:
  // ---------------------------------------------------------------- switches

  void switchReadersFollowTheirRules() {
    struct Case {
      const char* key;
      const char* stored;
      bool failing;
      bool want;
    } cases[] = {
        {kAiExecAllowedKey, "", false, false},      {kAiExecAllowedKey, "true", false, true},
        {kAiExecAllowedKey, "True", false, false},  {kAiExecAllowedKey, "Y", false, false},
        {kAiExecAllowedKey, "true", true, false},   {kAiHostDiagnosticsKey, "", false, true},
        {kAiHostDiagnosticsKey, "N", false, false}, {kAiHostDiagnosticsKey, "N", true, true},
        {kAiAutoTriageKey, "n", false, true},       {kAiAutoTriageKey, "N", false, false},
        {kAutoRemediationKey, "", false, false},    {kAutoRemediationKey, "true", false, true},
        {kAutoRemediationKey, "true", true, false},
    };
    for (const auto& c : cases) {
      Process p;
      Window w = p.window();
      p.options->local[c.key] = c.stored;
      if (c.failing) p.options->failingReads << c.key;
      bool got = false;
      const QString key = c.key;
      if (key == kAiExecAllowedKey) got = aiExecAllowed(*w.env);
      if (key == kAiHostDiagnosticsKey) got = aiHostDiagnosticsEnabled(*w.env);
      if (key == kAiAutoTriageKey) got = aiAutoTriageEnabled(*w.env);
      if (key == kAutoRemediationKey) got = autoRemediationEnabled(*w.env);
      QVERIFY2(got == c.want, qPrintable(key + "=" + c.stored));
    }
  }

  void switchWritersStoreTheirTexts() {
    Process p;
    Window w = p.window();
    setAiHostDiagnostics(w.env, false);
    QCOMPARE(p.options->local.value(kAiHostDiagnosticsKey), "N");
    setAiHostDiagnostics(w.env, true);
    QVERIFY(!p.options->local.contains(kAiHostDiagnosticsKey));
    setAiExecAllowed(w.env, true);
    setAutoRemediation(w.env, true);
    setAiAutoTriage(w.env, false);
    QCOMPARE(p.options->local.value(kAiExecAllowedKey), "true");
    QCOMPARE(p.options->local.value(kAutoRemediationKey), "true");
    QCOMPARE(p.options->local.value(kAiAutoTriageKey), "N");
    setAiExecAllowed(w.env, false);
    QVERIFY(!p.options->local.contains(kAiExecAllowedKey));

    p.options->writeError = "core refused";
    QString error;
    setAiExecAllowed(w.env, true, [&](const QString& e) { error = e; });
    QCOMPARE(error, "core refused");
  }

  void gateAsksForTheActiveProvidersKey() {
    Process p;
    Window w = p.window();
    w.env->secrets["mirvan-ai-key-openai"] = "sk-1";
    QCOMPARE(aiTriageGateReason(w.stores->providers()),
             std::optional<QString>("Add an API key in AI settings"));
    QVERIFY(!aiTriageUnlocked(w.stores->providers()));
    w.env->secrets["mirvan-ai-key-openrouter"] = "sk-or";
    QCOMPARE(aiTriageGateReason(w.stores->providers()), std::nullopt);
    QVERIFY(aiTriageUnlocked(w.stores->providers()));
  }

  // ---------------------------------------------------------------- providers

  void activeProviderAndModel() {
    Process p;
    Window w = p.window();
    auto& s = w.stores->providers();
    QCOMPARE(s.activeProvider(), "openrouter");
    QCOMPARE(s.activeModel(), "anthropic/claude-sonnet-4");

    p.options->local[kAiActiveProviderKey] = "mystery";
    p.options->local[kAiActiveModelKey] = "m-1";
    QCOMPARE(s.activeProvider(), "mystery");
    QCOMPARE(s.activeModel(), "m-1");

    // A retired Claude model follows the newest cached one of its family; nothing
    // is written.
    p.options->local[kAiActiveProviderKey] = "anthropic";
    p.options->local[kAiActiveModelKey] = "claude-sonnet-3";
    p.options->local["mirvan-ai-models-anthropic"] =
        "claude-opus-4-1,claude-sonnet-4-7,claude-sonnet-4-5";
    const int writes = p.options->writes;
    QCOMPARE(s.activeModel(), "claude-sonnet-4-7");
    QCOMPARE(p.options->writes, writes);
    // A hand-picked model stays while either list names it.
    p.options->local[kAiActiveModelKey] = "claude-3-7-sonnet-20250219";
    QCOMPARE(s.activeModel(), "claude-3-7-sonnet-20250219");

    p.options->failingReads << kAiActiveProviderKey << "mirvan-ai-models-openrouter";
    QCOMPARE(s.activeProvider(), "openrouter");
    QCOMPARE(s.getModelsCached("openrouter"), QStringList());
  }

  void keysAndModelCache() {
    Process p;
    Window w = p.window();
    auto& s = w.stores->providers();
    s.setKey("openai", "sk-1");
    QCOMPARE(s.getKey("openai"), std::optional<QString>("sk-1"));
    s.setKey("openai", "");
    QVERIFY(!s.hasKey("openai"));
    w.env->secretError = "locked";
    s.setKey("openai", "sk-2");
    QCOMPARE(w.env->logs.last(), "MvAiProviderStore.setKey: locked");

    s.setModelsCached("openai", {"a", "b"});
    QCOMPARE(p.options->local.value("mirvan-ai-models-openai"), "a,b");
    QCOMPARE(p.options->local.value("mirvan-ai-models-openai-ts"), QString::number(kStartMs));
    p.options->local["mirvan-ai-models-openai"] = ",a,,b,";
    QCOMPARE(s.getModelsCached("openai"), (QStringList{"a", "b"}));
  }

  void healingMovesToTheFirstKeyedProvider() {
    Process p;
    Window w = p.window();
    auto& s = w.stores->providers();
    p.options->local[kAiActiveProviderKey] = "openai";
    std::optional<QString> healed;
    s.healActiveIfKeyMissing([&](QString id) { healed = id; });
    QCOMPARE(healed, std::optional<QString>("openai"));  // no key anywhere

    w.env->secrets["mirvan-ai-key-deepseek"] = "k";
    w.env->secrets["mirvan-ai-key-google"] = "k";
    s.healActiveIfKeyMissing([&](QString id) { healed = id; });
    QCOMPARE(healed, std::optional<QString>("google"));
    QCOMPARE(p.options->local.value(kAiActiveProviderKey), "google");
    QCOMPARE(p.options->local.value(kAiActiveModelKey), "gemini-2.5-pro");
  }

  void refreshReplacesARetiredModel() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    auto& s = w.stores->providers();
    auto refresh = [&] {
      std::optional<std::optional<MvModelMigration>> got;
      s.refreshAndHealActiveModel([&](std::optional<MvModelMigration> m) { got = m; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or(std::nullopt);
    };

    // Styles without a model list are left alone, without a request.
    p.options->local[kAiActiveProviderKey] = "yandexgpt";
    w.env->secrets["mirvan-ai-key-yandexgpt"] = "f:k";
    QVERIFY(!refresh());
    QCOMPARE(server.requests().size(), 0);

    p.options->local[kAiActiveProviderKey] = "openai";
    p.options->local[kAiActiveModelKey] = "gpt-4o-2024-05-13";
    w.env->secrets["mirvan-ai-key-openai"] = "sk-1";
    server.setRoute(
        "GET", "/api.openai.com/v1/models",
        json(200, "{\"data\":[{\"id\":\"gpt-5\"},{\"id\":\"gpt-4o\"},\"raw-id\",{\"x\":1}]}"));
    const auto migration = refresh();
    QVERIFY(migration);
    QCOMPARE(migration->provider, "OpenAI");
    QCOMPARE(migration->model, "gpt-4o");
    QCOMPARE(p.options->local.value(kAiActiveModelKey), "gpt-4o");
    QCOMPARE(p.options->local.value("mirvan-ai-models-openai"), "gpt-4o,gpt-5,raw-id");
    QCOMPARE(server.requests().first().header("authorization"), "Bearer sk-1");

    // A fresh cache is used without asking; a stale one with a rejected key stays.
    server.clearRequests();
    p.options->local[kAiActiveModelKey] = "gpt-4o-2024-05-13";
    QVERIFY(refresh());
    QCOMPARE(server.requests().size(), 0);
    w.env->clock.advance(86400001);
    server.setRoute("GET", "/api.openai.com/v1/models", json(401, "{}"));
    p.options->local[kAiActiveModelKey] = "gpt-4o-2024-05-13";
    QVERIFY(refresh());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(p.options->local.value("mirvan-ai-models-openai"), "gpt-4o,gpt-5,raw-id");
  }

  void fetchModelsReadsEachStyle() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    server.setRoute(
        "GET", "/generativelanguage.googleapis.com/v1beta/models",
        json(200,
             "{\"models\":["
             "{\"name\":\"models/"
             "gemini-2.5-pro\",\"supportedGenerationMethods\":[\"generateContent\"]},"
             "{\"name\":\"models/embed\",\"supportedGenerationMethods\":[\"embedContent\"]},"
             "{\"name\":\"models/aqa\"},{\"name\":\"\"},7]}"));
    server.setRoute("GET", "/api.anthropic.com/v1/models",
                    json(200, "{\"data\":[{\"id\":\"claude-b\"},{\"name\":\"claude-a\"}]}"));
    auto fetch = [&](const char* id, const QString& key) {
      std::optional<QStringList> got;
      w.stores->providers().keyTester().fetchModels(*mvProviderById(id), key,
                                                    [&](QStringList l) { got = l; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or(QStringList{"?"});
    };
    QCOMPARE(fetch("google", "g-key"), (QStringList{"aqa", "gemini-2.5-pro"}));
    QCOMPARE(server.requests().last().target,
             "/generativelanguage.googleapis.com/v1beta/models?pageSize=1000");
    QCOMPARE(server.requests().last().header("x-goog-api-key"), "g-key");
    QCOMPARE(fetch("anthropic", " a-key "), (QStringList{"claude-a", "claude-b"}));
    QCOMPARE(server.requests().last().header("x-api-key"), "a-key");
    QCOMPARE(server.requests().last().header("anthropic-version"), "2023-06-01");
    const int before = server.requests().size();
    QCOMPARE(fetch("google", "  "), QStringList());
    QCOMPARE(fetch("gigachat", "k"), QStringList());
    QCOMPARE(server.requests().size(), before);
  }

  void keyTestReportsEachOutcome() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    auto test = [&](const char* id, const QString& key) {
      std::optional<MvKeyTestResult> got;
      w.stores->providers().keyTester().test(*mvProviderById(id), key,
                                             [&](MvKeyTestResult r) { got = r; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or(MvKeyTestResult{false, "no answer", {}});
    };
    const QString models = "/api.openai.com/v1/models";
    struct Case {
      int status;
      QByteArray body;
      bool ok;
      QString message;
      bool rejected;
    } cases[] = {
        {200, "{\"data\":[]}", true, "OK", false},
        {200, "{\"models\":[1,2,3]}", true, "OK · 3 models", false},
        {200, "not json", true, "OK", false},
        {401, "{}", false, "Key rejected (401)", true},
        {403, "{}", false, "Key rejected (403)", true},
        {500, "{}", false, "HTTP 500", false},
    };
    for (const auto& c : cases) {
      server.setRoute("GET", models.toUtf8(), json(c.status, c.body));
      const auto r = test("openai", "sk-1");
      QCOMPARE(r.ok, c.ok);
      QCOMPARE(r.message, c.message);
      QCOMPARE(r.rejected, c.rejected);
      QVERIFY(r.latencyMs.has_value());
    }
    const int sent = server.requests().size();
    QCOMPARE(test("openai", " ").message,
             "Paste a key first — grey hint (sk-…) is not a saved key");
    QCOMPARE(test("gigachat", "k").message, "GigaChat uses multi-step auth — use the setup wizard");
    QCOMPARE(server.requests().size(), sent);

    // Twelve seconds of silence.
    FakeRoute silent = json(200, "{}");
    silent.delayMs = 60000;
    server.setRoute("GET", models.toUtf8(), silent);
    std::optional<MvKeyTestResult> got;
    w.stores->providers().keyTester().test(*mvProviderById("openai"), "sk-1",
                                           [&](MvKeyTestResult r) { got = r; });
    QVERIFY(pumpUntil([&] { return server.requests().size() > sent; }));
    w.env->clock.advance(11999);
    QVERIFY(!got);
    w.env->clock.advance(1);
    QVERIFY(got);
    QCOMPARE(got->message, "Unreachable: TimeoutException");
    QVERIFY(!got->latencyMs);
  }

  // ---------------------------------------------------------------- one-shot completion

  void completionFailsOverByTheFirstErrorRule() {
    FakeCloudServer server;
    QVERIFY(server.start());
    const QByteArray openrouter = "/openrouter.ai/api/v1/chat/completions";
    const QByteArray openai = "/api.openai.com/v1/chat/completions";
    const QByteArray gemini =
        "/generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:generateContent";
    struct Case {
      const char* name;
      QString active;
      QStringList keys;
      QList<QPair<QByteArray, FakeRoute>> routes;
      QString text;   // expected reply, or
      QString error;  // expected error message
      std::optional<int> status;
      QStringList asked;  // paths asked, in order
    } cases[] = {
        {"503 then gemini",
         "openrouter",
         {"openrouter", "google"},
         {{openrouter, json(503, "{}")},
          {gemini, json(200,
                        "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"hi "
                        "\"},{\"x\":1},{\"text\":\"there\"}]}}],\"usageMetadata\":{"
                        "\"promptTokenCount\":3,\"candidatesTokenCount\":4}}")}},
         "hi there",
         {},
         {},
         {QString(openrouter), QString(gemini)}},
        {"first error wins",
         "openrouter",
         {"openrouter", "openai"},
         {{openrouter, json(503, "{}")}, {openai, json(401, "{}")}},
         {},
         "AI provider error (HTTP 503).",
         503,
         {QString(openrouter), QString(openai)}},
        {"401 does not fail over",
         "openai",
         {"openai", "openrouter"},
         {{openai, json(401, "{}")}},
         {},
         "AI provider rejected the API key.",
         401,
         {QString(openai)}},
        {"429 fails over to nothing usable",
         "openrouter",
         {"openrouter", "gigachat", "yandexgpt"},
         {{openrouter, json(429, "{}")}},
         {},
         "AI provider is out of credit or rate-limited.",
         429,
         {QString(openrouter)}},
        {"other status stops",
         "openrouter",
         {"openrouter", "openai"},
         {{openrouter, json(404, "{}")}},
         {},
         "AI provider error (HTTP 404).",
         404,
         {QString(openrouter)}},
        {"one-shot unsupported style",
         "gigachat",
         {"gigachat", "openai"},
         {},
         {},
         "GigaChat isn't supported for AI reports yet — switch to OpenRouter, OpenAI, Claude, or "
         "Gemini in AI settings.",
         {},
         {}},
        {"no key", "openrouter", {}, {}, {}, "No API key set for OpenRouter.", {}, {}},
        {"unknown provider", "mystery", {"openai"}, {}, {}, "No AI provider configured.", {}, {}},
        {"empty choices",
         "openai",
         {"openai"},
         {{openai, json(200, "{\"choices\":[],\"usage\":{\"prompt_tokens\":7}}")}},
         {},
         "AI returned an empty response.",
         {},
         {QString(openai)}},
        {"blank text",
         "openai",
         {"openai"},
         {{openai, json(200, chatAnswer("  \n"))}},
         {},
         "AI returned an empty response.",
         {},
         {QString(openai)}},
        {"wrong member type",
         "openai",
         {"openai"},
         {{openai, json(200, "{\"choices\":[{\"message\":\"x\"}]}")}},
         {},
         "AI returned an unexpected response.",
         {},
         {QString(openai)}},
        {"not json",
         "openai",
         {"openai"},
         {{openai, json(200, "<html>")}},
         {},
         "AI returned an unexpected response.",
         {},
         {QString(openai)}},
    };
    for (const auto& c : cases) {
      server.clearRequests();
      server.setFallback(json(404, "{}"));
      for (const auto& [path, route] : c.routes) server.setRoute("POST", path, route);
      Process p;
      Window w = p.window(server.baseUrl());
      p.options->local[kAiActiveProviderKey] = c.active;
      for (const QString& id : c.keys) w.env->secrets["mirvan-ai-key-" + id] = "key-" + id;
      const MvAiOutcome o = complete(*w.stores);
      QVERIFY2(o.ok() == c.error.isEmpty(), c.name);
      if (o.ok()) {
        QCOMPARE(o.text, c.text);
      } else {
        QCOMPARE(o.error->message, c.error);
        QCOMPARE(o.error->statusCode, c.status);
        QVERIFY(!o.error->transient);
      }
      QCOMPARE(paths(server), c.asked);
      for (const auto& [path, route] : c.routes) server.setRoute("POST", path, json(404, "{}"));
    }
  }

  void completionRequestsPerStyle() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    w.env->secrets["mirvan-ai-key-anthropic"] = "a-key";
    p.options->local[kAiActiveProviderKey] = "anthropic";
    server.setRoute(
        "POST", "/api.anthropic.com/v1/messages",
        json(200,
             "{\"content\":[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"tool_use\"},{\"type\":"
             "\"text\",\"text\":\"b\"}],\"usage\":{\"input_tokens\":1000,\"output_tokens\":500}}"));
    MvAiOutcome o = complete(*w.stores);
    QVERIFY(o.ok());
    QCOMPARE(o.text, "ab");
    const auto r = server.requests().last();
    QCOMPARE(r.header("x-api-key"), "a-key");
    QCOMPARE(r.header("anthropic-version"), "2023-06-01");
    QCOMPARE(r.header("content-type"), "application/json");
    QCOMPARE(r.body,
             "{\"model\":\"claude-sonnet-4-6\",\"max_tokens\":4096,\"temperature\":0.2,\"system\":"
             "\"sys\",\"messages\":[{\"role\":\"user\",\"content\":\"user\"}]}");
    // 1,000 in and 500 out on a Sonnet model: 10,500 micro-dollars.
    QCOMPARE(w.stores->budget().spent(), (MvSpent{10500, 1500}));

    w.env->secrets["mirvan-ai-key-google"] = "g-key";
    p.options->local[kAiActiveProviderKey] = "google";
    p.options->local[kAiActiveModelKey] = "tuned/x y";
    p.options->local["mirvan-ai-models-google"] = "tuned/x y";
    server.setFallback(
        json(200, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"g\"}]}}]}"));
    o = complete(*w.stores);
    QCOMPARE(o.text, "g");
    QCOMPARE(server.requests().last().target,
             "/generativelanguage.googleapis.com/v1beta/models/tuned%2Fx%20y:generateContent");
    QCOMPARE(
        server.requests().last().body,
        "{\"systemInstruction\":{\"parts\":[{\"text\":\"sys\"}]},\"contents\":[{\"role\":\"user\","
        "\"parts\":[{\"text\":\"user\"}]}],\"generationConfig\":{\"temperature\":0.2}}");
  }

  void completionTransportFailureIsTransient() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    w.env->secrets["mirvan-ai-key-openrouter"] = "k";
    w.env->secrets["mirvan-ai-key-openai"] = "k";
    FakeRoute silent = json(200, "{}");
    silent.delayMs = 120000;
    server.setRoute("POST", "/openrouter.ai/api/v1/chat/completions", silent);
    server.setRoute("POST", "/api.openai.com/v1/chat/completions", json(200, chatAnswer("second")));
    std::optional<MvAiOutcome> got;
    mvAiCompleteOnce(*w.stores, "s", "u", [&](const MvAiOutcome& o) { got = o; });
    QVERIFY(pumpUntil([&] { return server.requests().size() == 1; }));
    w.env->clock.advance(45000);
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QVERIFY(got->ok());
    QCOMPARE(got->text, "second");
    QCOMPARE(server.requests().last().body,
             "{\"model\":\"gpt-5-mini\",\"messages\":[{\"role\":\"system\",\"content\":\"s\"},{"
             "\"role\":\"user\",\"content\":\"u\"}]}");
  }

  void completionAsksConsentOnlyWhenGiven() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    w.env->secrets["mirvan-ai-key-openrouter"] = "k";
    w.env->secrets["mirvan-ai-key-openai"] = "k";
    auto consent = [&](const QString& id) { return w.stores->consent().mayUse(id); };
    MvAiOutcome o = complete(*w.stores, consent);
    QCOMPARE(o.error->message, "Consent required before sending data to OpenRouter.");
    QCOMPARE(o.error->providerId, std::optional<QString>("openrouter"));
    QCOMPARE(server.requests().size(), 0);

    // With consent for the active one only, a 500 has nowhere to go.
    MvAiConsent record;
    record.providers["openrouter"] = 1;
    w.stores->consent().write(record);
    server.setRoute("POST", "/openrouter.ai/api/v1/chat/completions", json(500, "{}"));
    o = complete(*w.stores, consent);
    QCOMPARE(o.error->message, "AI provider error (HTTP 500).");
    QCOMPARE(paths(server).size(), 1);
  }

  void countingKeepsTheCallsOutcome() {
    Process p;
    Window w = p.window();
    bool ranOk = false;
    mvCountAi(*w.stores, "triage", [&](std::function<void(bool)> ended) {
      w.env->clock.advance(2500);
      ended(false);
      ended(true);  // counted once
      ranOk = true;
    });
    QVERIFY(ranOk);
    const auto stats = w.stores->usage().snapshot();
    QCOMPARE(stats.value("triage").calls, 1);
    QCOMPARE(stats.value("triage").failures, 1);
    QCOMPARE(w.stores->daily().flushing(), false);
    const MvAiDays days = mvDecodeDays(p.options->local.value(kAiUsageDailyKey));
    QCOMPARE(days.size(), 1);
    QCOMPARE(days.first().counts.value("triage"), 1);
  }

  // ---------------------------------------------------------------- spend

  void spendIsRecordedPerHour() {
    Process p;
    Window w = p.window();
    auto& b = w.stores->budget();
    const qint64 hour = mvHourIndex(kStartMs);
    b.record("claude-sonnet-4-6", 1000, 500);
    b.record("glm-4-plus", 1000, 500);
    b.record("gpt-4o", 0, 0);
    QCOMPARE(mvDecodeBudget(p.options->local.value(kAiBudgetKey)),
             (MvSpendMap{{hour, {10500, 3000}}}));
    QCOMPARE(b.unpricedTokens(), 1500);
    QCOMPARE(b.spent(), (MvSpent{10500, 3000}));

    // Older buckets: 23 hours counts, 24 does not, and the next record prunes.
    p.options->local[kAiBudgetKey] =
        mvEncodeBudget({{hour - 24, {7, 7}}, {hour - 23, {100, 1}}, {hour, {10500, 3000}}});
    QCOMPARE(b.spent(), (MvSpent{10600, 3001}));
    b.record("deepseek-chat", 1000000, 0);
    QCOMPARE(mvDecodeBudget(p.options->local.value(kAiBudgetKey)).keys(),
             (QList<qint64>{hour - 23, hour}));
    QCOMPARE(b.spent().micros, 10600 + 270000);

    b.reset();
    QCOMPARE(b.spent(), MvSpent{});
    QCOMPARE(b.unpricedTokens(), 0);
  }

  void spendCapAndBlocking() {
    struct Case {
      const char* stored;
      qint64 cap;
    } caps[] = {{"", 5000000}, {"abc", 5000000}, {"0", 0}, {"1000000", 1000000}};
    for (const auto& c : caps) {
      Process p;
      Window w = p.window();
      p.options->local[kAiBudgetCapKey] = c.stored;
      QCOMPARE(w.stores->budget().capMicros(), c.cap);
    }
    Process p;
    Window w = p.window();
    auto& b = w.stores->budget();
    const qint64 hour = mvHourIndex(kStartMs);
    p.options->local[kAiBudgetKey] = mvEncodeBudget({{hour, {5000000, 1}}});
    QVERIFY(b.exhausted());
    QVERIFY(b.blockedNow("vision"));
    QVERIFY(b.blockedNow("translate"));
    QVERIFY(!b.blockedNow("agent"));
    b.setCapMicros(0);
    QVERIFY(!b.exhausted());
    b.setCapMicros(-5);
    QCOMPARE(p.options->local.value(kAiBudgetCapKey), "0");

    QCOMPARE(mvDecodeBudget("{\"1\":{\"u\":-1,\"t\":2},\"2\":{\"u\":1,\"t\":2},\"x\":{\"u\":1,"
                            "\"t\":1},\"3\":{\"u\":1.5,\"t\":1},\"4\":5}"),
             (MvSpendMap{{2, {1, 2}}}));
    QCOMPARE(mvDecodeBudget("[1]"), MvSpendMap{});
    QCOMPARE(mvFormatBudgetLine(5000000, 1234567, 2345),
             "$1.23 of $5.00 in the last 24h · $3.77 left · 2.3k tok unpriced");
    QCOMPARE(mvFormatBudgetLine(1000000, 2000000, 0),
             "$2.00 of $1.00 in the last 24h · $0.00 left");
    QCOMPARE(mvFormatBudgetLine(0, 10000, 0), "No spend limit · $0.01 in the last 24h");
    QCOMPARE(mvExtractUsage(
                 QJsonObject{{"usage", QJsonObject{{"input_tokens", 4}, {"output_tokens", "x"}}}},
                 MvAiTransport::anthropic),
             (std::pair<qint64, qint64>{4, 0}));
  }

  // ---------------------------------------------------------------- usage and telemetry

  void usageLineAndStoredStats() {
    MvAiUsageMap m;
    m = mvApplyCall(m, "triage", 2100, true);
    for (int i = 0; i < 12; ++i) m = mvApplyCall(m, "agent", i == 0 ? 3400 * 12 : 0, i != 3);
    m = mvApplyCall(m, "triage", 2100, true);
    m = mvApplyCall(m, "triage", -5, true);
    QCOMPARE(mvFormatUsageLine(m), "agent: 12, 1 failed, 3.4s avg · triage: 3, 1.4s avg");
    QCOMPARE(mvFormatUsageLine({}), "AI not used yet");
    QCOMPARE(mvDecodeUsage(mvEncodeUsage(m)), m);
    QCOMPARE(mvDecodeUsage("{\"a\":{\"calls\":1,\"failures\":-1,\"totalMs\":3},\"b\":{\"calls\":1,"
                           "\"failures\":0,\"totalMs\":3}}")
                 .keys(),
             QStringList{"b"});
  }

  void dailyCountsAndDays() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kStartMs);
    MvAiDays days = mvAddDailyCall({}, "2023-11-14", "agent");
    const QString id = days.value("2023-11-14").id;
    QCOMPARE(id.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
    days = mvAddDailyCall(days, "2023-11-14", "agent");
    QCOMPARE(days.value("2023-11-14").id, id);
    QCOMPARE(days.value("2023-11-14").counts.value("agent"), 2);
    QVERIFY(mvAddDailyCall({}, "2023-11-14", "agent").value("2023-11-14").id != id);

    const QString today = mvAiDayKey(now);
    const QString d30 = mvAiDayKey(now.addDays(-30));
    const QString d31 = mvAiDayKey(now.addDays(-31));
    const QString d1 = mvAiDayKey(now.addDays(-1));
    MvAiDays all;
    for (const QString& k : {today, d30, d31, d1}) all = mvAddDailyCall(all, k, "x");
    QCOMPARE(mvAiDaysDue(all, now), (QStringList{d30, d1}));
    QCOMPARE(mvAiDropStale(all, now).keys(), (QStringList{d30, d1, today}));
    QVERIFY(!mvAiDailyAllowed("Y"));
    QVERIFY(mvAiDailyAllowed("y"));
    QCOMPARE(
        mvDecodeDays("{\"a\":{\"id\":\"\",\"counts\":{\"x\":1}},\"b\":{\"id\":\"i\",\"counts\":{"
                     "\"x\":0}},\"c\":{\"id\":\"i\",\"counts\":{\"x\":2,\"y\":-1}}}"),
        (MvAiDays{{"c", {"i", {{"x", 2}}}}}));
    QCOMPARE(mvAiDayReport("2023-11-13", {"abc", {{"agent", 2}}}, "9.9.9", "linux"),
             "{\"kind\":\"ai_usage\",\"report_id\":\"abc\",\"day\":\"2023-11-13\",\"counts\":{"
             "\"agent\":2},\"version\":\"9.9.9\",\"os\":\"linux\",\"edition\":\"mirvan-ru\"}");
  }

  void flushSendsFinishedDaysOnce() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kStartMs);
    const QString d1 = mvAiDayKey(now.addDays(-1)), d2 = mvAiDayKey(now.addDays(-2)),
                  d3 = mvAiDayKey(now.addDays(-3)), d31 = mvAiDayKey(now.addDays(-31)),
                  today = mvAiDayKey(now);
    MvAiDays days;
    for (const QString& k : {d1, d2, d3, d31, today}) days = mvAddDailyCall(days, k, "agent");
    p.options->local[kAiUsageDailyKey] = mvEncodeDays(days);

    // Telemetry off: nothing sent, nothing changed.
    p.options->core["mirvan-disable-telemetry"] = "Y";
    bool done = false;
    w.stores->daily().flush([&] { done = true; });
    QVERIFY(done);
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(mvDecodeDays(p.options->local.value(kAiUsageDailyKey)), days);

    // A 400 counts as delivered. Two flushes started together send each day once.
    p.options->core.clear();
    server.setRoute("POST", "/cloud.test/api/telemetry/", json(400, "{}"));
    done = false;
    bool second = false;
    w.stores->daily().flush([&] { done = true; });
    w.stores->daily().flush([&] { second = true; });
    QVERIFY(second);
    QVERIFY(w.stores->daily().flushing());
    QVERIFY(pumpUntil([&] { return done; }));
    const auto reqs = server.requests();
    QCOMPARE(reqs.size(), 3);
    QCOMPARE(QJsonDocument::fromJson(reqs[0].body).object().value("day").toString(), d3);
    QCOMPARE(reqs[0].header("content-type"), "application/json");
    QVERIFY(reqs[0].header("authorization").isEmpty());
    QCOMPARE(QJsonDocument::fromJson(reqs[2].body).object().value("day").toString(), d1);
    // The stale day went unsent and is gone; today stays.
    QCOMPARE(mvDecodeDays(p.options->local.value(kAiUsageDailyKey)).keys(), QStringList{today});
  }

  void flushKeepsDaysTheServerFailed() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kStartMs);
    const QString d1 = mvAiDayKey(now.addDays(-1)), d2 = mvAiDayKey(now.addDays(-2));
    MvAiDays days = mvAddDailyCall(mvAddDailyCall({}, d1, "agent"), d2, "vision");
    p.options->local[kAiUsageDailyKey] = mvEncodeDays(days);
    server.setRoute("POST", "/cloud.test/api/telemetry/", json(503, "{}"));
    bool done = false;
    w.stores->daily().flush([&] { done = true; });
    // A call recorded while the reports are out is kept.
    w.stores->daily().record("translate");
    QVERIFY(pumpUntil([&] { return done; }));
    QCOMPARE(server.requests().size(), 2);
    MvAiDays left = mvDecodeDays(p.options->local.value(kAiUsageDailyKey));
    QCOMPARE(left.keys(), (QStringList{d2, d1, mvAiDayKey(now)}));
    QCOMPARE(left.value(mvAiDayKey(now)).counts.value("translate"), 1);

    // The next flush sends them again; a refused connection ends the round.
    server.setRoute("POST", "/cloud.test/api/telemetry/", json(200, "{}"));
    done = false;
    w.stores->daily().flush([&] { done = true; });
    QVERIFY(pumpUntil([&] { return done; }));
    QCOMPARE(server.requests().size(), 4);
    QCOMPARE(mvDecodeDays(p.options->local.value(kAiUsageDailyKey)).keys(),
             QStringList{mvAiDayKey(now)});

    p.options->local[kAiUsageDailyKey] = mvEncodeDays(days);
    const QString base = server.baseUrl();
    server.stop();
    w.env->routeBase = base;
    done = false;
    w.stores->daily().flush([&] { done = true; });
    QVERIFY(pumpUntil([&] { return done; }));
    QCOMPARE(mvDecodeDays(p.options->local.value(kAiUsageDailyKey)).keys(), (QStringList{d2, d1}));
    QVERIFY(w.env->logs.last().startsWith("MvAiDailyStore.flush: "));
  }

  // A window closed while its report is out never hears the answer; the flush
  // mark is the process's, and the next flush of another window still sends.
  void aWindowClosedDuringItsUploadLeavesTelemetryRunning() {
    FakeCloudServer server;
    QVERIFY(server.start());
    FakeRoute stalled;
    stalled.chunks = {"{"};
    stalled.streamEnd = FakeRoute::StreamEnd::stall;
    server.setRoute("POST", "/cloud.test/api/telemetry/", stalled);
    Process p;
    const QString d1 = mvAiDayKey(QDateTime::fromMSecsSinceEpoch(kStartMs).addDays(-1));
    p.options->local[kAiUsageDailyKey] = mvEncodeDays(mvAddDailyCall({}, d1, "agent"));
    auto closing = std::make_unique<Window>(p.window(server.baseUrl()));
    bool firstDone = false;
    closing->stores->daily().flush([&] { firstDone = true; });
    QVERIFY(pumpUntil([&] { return server.requests().size() == 1; }));
    QVERIFY(closing->stores->daily().flushing());
    closing.reset();
    QVERIFY(!firstDone);

    Window open = p.window(server.baseUrl());
    server.setRoute("POST", "/cloud.test/api/telemetry/", json(200, "{}"));
    bool done = false;
    open.stores->daily().flush([&] { done = true; });
    QVERIFY(open.stores->daily().flushing());
    QVERIFY(pumpUntil([&] { return done; }));
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(mvDecodeDays(p.options->local.value(kAiUsageDailyKey)).isEmpty());
  }

  // ---------------------------------------------------------------- consent

  void consentRecord() {
    struct Case {
      const char* stored;
      bool openai;
      bool google;
    } cases[] = {
        {"", false, false},
        {"{\"v\":1,\"providers\":{\"openai\":1}}", true, false},
        {"{\"v\":2,\"providers\":{\"openai\":1}}", false, false},
        {"{\"v\":\"1\",\"providers\":{\"openai\":1}}", false, false},
        {"{\"v\":1,\"providers\":{\"openai\":\"yes\",\"google\":3}}", false, true},
        {"nonsense", false, false},
    };
    for (const auto& c : cases) {
      Process p;
      Window w = p.window();
      p.options->local[kAiConsentKey] = c.stored;
      QCOMPARE(w.stores->consent().mayUse("openai"), c.openai);
      QCOMPARE(w.stores->consent().mayUse("google"), c.google);
    }
    Process p;
    Window w = p.window();
    p.options->local[kAiConsentKey] = "{\"v\":1,\"providers\":{\"openai\":1}}";
    QVERIFY(w.stores->consent().mayUse("openai"));
    // Read once: a change behind the store's back is not seen ...
    p.options->local[kAiConsentKey] = "";
    QVERIFY(w.stores->consent().mayUse("openai"));
    // ... but a write from any window is.
    Window other = p.window();
    other.stores->consent().revokeAll();
    QVERIFY(!w.stores->consent().mayUse("openai"));
    QCOMPARE(p.options->local.value(kAiConsentKey), "{\"v\":1,\"providers\":{}}");
  }

  // ---------------------------------------------------------------- two windows

  void twoWindowsRecordingAtOnceLoseNothing() {
    Process p;
    Window a = p.window();
    Window b = p.window();
    p.options->holdWrites = true;  // the core answers every write later
    for (int i = 0; i < 3; ++i) {
      a.stores->budget().record("gpt-4o", 100, 0);
      b.stores->budget().record("glm-4-plus", 10, 0);
      a.stores->usage().record("agent", 10, true);
      b.stores->usage().record("vision", 20, false);
      a.stores->daily().record("agent");
      b.stores->daily().record("vision");
    }
    MvAiConsent ca;
    ca.providers["openai"] = 1;
    a.stores->consent().write(ca);
    QVERIFY(b.stores->consent().mayUse("openai"));
    // Windows see each other's pending values before the core has them.
    QCOMPARE(b.stores->budget().spent().tokens, 330);
    QCOMPARE(p.options->local.value(kAiBudgetKey), QString());
    p.options->releaseWrites();
    p.options->holdWrites = false;

    QCOMPARE(mvDecodeBudget(p.options->local.value(kAiBudgetKey)).first(),
             (MvSpendBucket{750, 330}));  // 3 x 100 tokens of gpt-4o at $2.50/M
    QCOMPARE(p.options->local.value(kAiBudgetUnpricedKey), "30");
    const auto usage = mvDecodeUsage(p.options->local.value(kAiUsageKey));
    QCOMPARE(usage.value("agent"), (MvAiFeatureStat{3, 0, 30}));
    QCOMPARE(usage.value("vision"), (MvAiFeatureStat{3, 3, 60}));
    const auto days = mvDecodeDays(p.options->local.value(kAiUsageDailyKey));
    QCOMPARE(days.first().counts, (QMap<QString, qint64>{{"agent", 3}, {"vision", 3}}));
    QCOMPARE(MvAiConsent::parse(p.options->local.value(kAiConsentKey)), ca);
    // Only the newest value of a key is written while one is in flight.
    QVERIFY(p.options->writes < 6 * 3 + 2);
  }

  void aClosedWindowDoesNotBlockTheOthers() {
    Process p;
    Window b = p.window();
    p.options->holdWrites = true;
    Window a = p.window();
    a.stores->usage().record("agent", 1, true);
    a.env->closed = true;
    // The core never answers the closed window's write.
    p.options->held.clear();
    p.options->holdWrites = false;
    b.stores->usage().record("agent", 1, true);
    QCOMPARE(mvDecodeUsage(p.options->local.value(kAiUsageKey)).value("agent").calls, 2);
  }

  // ---------------------------------------------------------------- screen help, translation

  void screenHelp() {
    FakeCloudServer server;
    QVERIFY(server.start());
    auto capture = [](QString png, QString error) -> MvScreenCapture {
      return [png, error](const QString&, std::function<void(QString, QString)> done) {
        done(png, error);
      };
    };
    auto tr = [](const QString& t) { return "tr:" + t; };
    auto ask = [&](MvAiStores& s, const MvScreenCapture& cap) {
      std::optional<ScreenHelpState> got;
      askAboutScreen(s, "123", "where?", cap, tr, [&](ScreenHelpState st) { got = st; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or(ScreenHelpState::error("none"));
    };
    Process p;
    Window w = p.window(server.baseUrl());
    ScreenHelpState st = ask(*w.stores, capture("UE5H", ""));
    QCOMPARE(st.kind, ScreenHelpKind::gated);
    QCOMPARE(st.message, "Add an API key in AI settings");

    // Claude is active; the picture goes to OpenRouter with its default model.
    p.options->local[kAiActiveProviderKey] = "anthropic";
    w.env->secrets["mirvan-ai-key-anthropic"] = "a";
    w.env->secrets["mirvan-ai-key-openrouter"] = "o";
    server.setRoute("POST", "/openrouter.ai/api/v1/chat/completions",
                    json(200, chatAnswer("top left")));
    st = ask(*w.stores, capture("UE5H", ""));
    QCOMPARE(st.kind, ScreenHelpKind::ready);
    QCOMPARE(st.answer, "top left");
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().last().header("authorization"), "Bearer o");
    QCOMPARE(
        server.requests().last().body,
        QByteArray("{\"model\":\"anthropic/"
                   "claude-sonnet-4\",\"messages\":[{\"role\":\"system\",\"content\":\"") +
            screenHelpSystemPrompt().toUtf8() +
            "\"},{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"where?\"},"
            "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,UE5H\"}}]}],"
            "\"max_tokens\":700}");
    QCOMPARE(w.stores->usage().snapshot().value("vision").calls, 1);

    st = ask(*w.stores, capture("", "agentd: ai_diagnostics_disabled"));
    QCOMPARE(st.kind, ScreenHelpKind::error);
    QCOMPARE(st.message,
             "tr:The owner of this computer has turned off AI diagnostics (screen, windows, "
             "diagnostics)");
    st = ask(*w.stores, capture("", "connection refused"));
    QCOMPARE(st.message,
             "Could not capture screen. Ensure Mirvan host is running (connection refused).");

    // No vision-capable keyed provider.
    Process q;
    Window v = q.window(server.baseUrl());
    q.options->local[kAiActiveProviderKey] = "deepseek";
    v.env->secrets["mirvan-ai-key-deepseek"] = "d";
    st = ask(*v.stores, capture("UE5H", ""));
    QCOMPARE(st.message,
             "AI vision needs an OpenAI-compatible provider (e.g. OpenRouter). Switch "
             "provider in AI settings.");

    // The spend limit pauses it.
    q.options->local[kAiBudgetCapKey] = "1";
    q.options->local[kAiBudgetKey] = mvEncodeBudget({{mvHourIndex(kStartMs), {1, 1}}});
    st = ask(*v.stores, capture("UE5H", ""));
    QCOMPARE(st.kind, ScreenHelpKind::gated);
    QCOMPARE(st.message, spendLimitNotice());
  }

  void translation() {
    FakeCloudServer server;
    QVERIFY(server.start());
    Process p;
    Window w = p.window(server.baseUrl());
    auto translate = [&](const QString& text) {
      std::optional<QString> got;
      translateText(*w.stores, text, liveTranslateTarget(*w.env), [&](QString t) { got = t; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or("?");
    };
    QCOMPARE(translate("привет"), "привет");  // no key
    w.env->secrets["mirvan-ai-key-openrouter"] = "o";
    const QByteArray path = "/openrouter.ai/api/v1/chat/completions";
    server.setRoute("POST", path, json(200, chatAnswer("  hello \n")));
    QCOMPARE(translate("привет"), "hello");
    const QJsonObject body = QJsonDocument::fromJson(server.requests().last().body).object();
    QCOMPARE(body["messages"].toArray()[0].toObject()["content"].toString(),
             translateSystemPrompt("English"));
    QCOMPARE(w.stores->usage().snapshot().value("translate").calls, 1);

    setLiveTranslateTarget(w.env, "  Español ");
    QCOMPARE(liveTranslateTarget(*w.env), "Español");
    QVERIFY(!liveTranslateEnabled(*w.env));
    setLiveTranslate(w.env, true);
    QVERIFY(liveTranslateEnabled(*w.env));
    setLiveTranslate(w.env, false);
    QVERIFY(!p.options->local.contains(kLiveTranslateKey));

    server.setRoute("POST", path, json(200, chatAnswer("   ")));
    QCOMPARE(translate("привет"), "привет");
    server.setRoute("POST", path, json(500, "{}"));
    QCOMPARE(translate("привет"), "привет");
    QCOMPARE(translate("   "), "   ");
    p.options->local[kAiBudgetCapKey] = "1";
    p.options->local[kAiBudgetKey] = mvEncodeBudget({{mvHourIndex(kStartMs), {1, 1}}});
    const int sent = server.requests().size();
    QCOMPARE(translate("привет"), "привет");
    QCOMPARE(server.requests().size(), sent);
  }
};

MV_QTEST_MAIN(AiStoresTest)
#include "stores_test.moc"
