// The agent loop over a scripted provider and a recording tool transport: events
// and texts, rounds, cancellation, result caps, model replacement, the change gate,
// and runs that outlive a reset.
#include "models/ai/agent.h"

#include <QtTest>

#include "agent_fakes.h"
#include "ai_fakes.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::Answer;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::Provider;
using mirvan::testing::Transport;
using mirvan::testing::call;

namespace {

QString describe(const MvAgentEvent& e) {
  QString s = mvAgentEventKindText(e.kind).mid(17);
  if (e.toolName) s += " " + *e.toolName;
  if (e.ok) s += *e.ok ? " ok" : " failed";
  if (e.text) s += ": " + *e.text;
  return s;
}

struct Fixture {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  Provider provider;
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  bool brokerRunning = true;
  MvHostConsent consent = MvHostConsent::unknown;
  MirvanAgent agent{
      stores, transport,
      MirvanAgent::Hooks{[this] { return brokerRunning; },
                         [this](const QString&) { return consent; }, provider.complete()}};

  Fixture() {
    options->local[kAiActiveProviderKey] = "anthropic";
    env->secrets["mirvan-ai-key-anthropic"] = "k";
  }

  QStringList run(const QString& prompt = "hello") {
    QStringList events;
    agent.run(prompt, [&](const MvAgentEvent& e) { events << describe(e); });
    return events;
  }
};

}  // namespace

class AgentTest : public QObject {
  Q_OBJECT

 private slots:
  void textOnlyEndsAfterOneRequest() {
    Fixture f;
    f.provider.script = {{{"Hel", "lo"}, {}, 2500, 1000, {}}};
    QCOMPARE(f.run(), (QStringList{"assistantDelta: Hel", "assistantDelta: lo",
                                   "done: 3.5k tok · ≈$0.0225"}));
    QCOMPARE(f.provider.models, QStringList{"claude-sonnet-4-6"});
    QCOMPARE(f.agent.history().size(), 2);
    QCOMPARE(f.agent.history().last().text, "Hello");
    QCOMPARE(f.stores->budget().spent().tokens, qint64(3500));
    QCOMPARE(f.stores->usage().snapshot().value("agent").calls, qint64(1));
    // The provider reads the product's name and only the read-only tools.
    QVERIFY(f.provider.systems.first().startsWith("You are Mirvan AI"));
    QCOMPARE(f.provider.toolCounts.first(), 7);

    Fixture quiet;
    quiet.provider.script = {{{"x"}, {}, 0, 0, {}}};
    QCOMPARE(quiet.run(), (QStringList{"assistantDelta: x", "done"}));
  }

  void refusesBeforeAnyRequest() {
    Fixture off;
    off.brokerRunning = false;
    QCOMPARE(off.run(), QStringList{"error: Enable AI Control first (Settings → AI control)."});
    Fixture nokey;
    nokey.options->local[kAiActiveProviderKey] = "yandexgpt";
    QCOMPARE(nokey.run(), QStringList{"error: No API key for YandexGPT (active) — Test a key "
                                      "there, or Make active a Connected provider."});
    QCOMPARE(nokey.provider.models.size(), 0);
    QCOMPARE(nokey.stores->usage().snapshot().value("agent").failures, qint64(1));
  }

  void toolRoundsAndTheirLimit() {
    Fixture f;
    for (int i = 0; i < 9; ++i)
      f.provider.script << Answer{
          {},
          {call("c", "mv_list_processes", "{\"device\":\"local\",\"limit\":5,\"sort\":\"cpu\"}")},
          1,
          1,
          {}};
    const QStringList events = f.run();
    QCOMPARE(events.last(), "error: Stopped after 8 tool rounds.");
    QCOMPARE(f.provider.models.size(), 8);  // the ninth request is never made
    QCOMPARE(events.count("toolCall mv_list_processes"), 8);
    QCOMPARE(f.transport->calls.first().method, "list_processes");
    QCOMPARE(f.transport->calls.first().params, "{\"limit\":5,\"sort\":\"mem\"}");
    QCOMPARE(f.transport->calls.first().device, std::optional<QString>("local"));
    // Each round's results reach the next request.
    const MvTurn tool = f.provider.histories[1].last();
    QCOMPARE(tool.role, "tool");
    QCOMPARE(tool.toolResults.first().content, f.transport->answer);
  }

  void resultsAreCappedForTheProvider() {
    const QString exact(12000, 'a');
    QCOMPARE(mvCapToolResult(exact), exact);
    QCOMPARE(mvCapToolResult(exact + "b"),
             exact + "\n…[truncated 1 chars — ask for a narrower query if you need the rest]");
    Fixture f;
    f.transport->answer = QString(12001, 'x');
    f.provider.script = {{{}, {call("c1", "get_system_info")}, 0, 0, {}}, {{"fine"}, {}, 0, 0, {}}};
    f.run();
    QCOMPARE(f.transport->calls.first().method, "get_system_info");  // no prefix: as given
    QCOMPARE(f.provider.histories[1].last().toolResults.first().content,
             mvCapToolResult(QString(12001, 'x')));
  }

  void cancelDuringTheFirstOfThreeCalls() {
    Fixture f;
    f.provider.script = {
        {{},
         {call("a", "mv_ui_tree"), call("b", "mv_ui_tree"), call("c", "mv_ui_tree")},
         0,
         0,
         {}}};
    f.transport->hook = [&](std::function<void(MvToolOutcome)> done) {
      f.agent.cancel();
      done({true, "{}"});
    };
    QCOMPARE(f.run(),
             (QStringList{"toolCall mv_ui_tree", "toolResult mv_ui_tree ok", "done: Stopped"}));
    const MvTurn tool = f.agent.history().last();
    QCOMPARE(tool.toolResults.size(), 3);
    QCOMPARE(tool.toolResults[1].content, "{\"error\":\"cancelled by operator\"}");
    QVERIFY(!tool.toolResults[2].ok);
  }

  void modelReplacement() {
    const QString notFound =
        "LLM HTTP 404: {\"error\":{\"type\":\"not_found_error\",\"message\":\"model: x\"}}";
    Fixture f;
    f.options->local[kAiActiveModelKey] = "claude-sonnet-4-6";
    f.options->local["mirvan-ai-models-anthropic"] = "claude-sonnet-4-9,claude-opus-4-8";
    f.provider.script = {{{}, {}, 0, 0, notFound}, {{"ok"}, {}, 0, 0, {}}};
    QCOMPARE(f.run(), (QStringList{"assistantText: The \"claude-sonnet-4-6\" model is no longer "
                                   "available — switched to \"claude-sonnet-4-9\".",
                                   "assistantDelta: ok", "done"}));
    QCOMPARE(f.provider.models, (QStringList{"claude-sonnet-4-6", "claude-sonnet-4-9"}));
    QCOMPARE(f.options->local.value(kAiActiveModelKey), "claude-sonnet-4-9");

    Fixture again;
    again.options->local["mirvan-ai-models-anthropic"] = "claude-sonnet-4-9";
    again.provider.script = {{{}, {}, 0, 0, notFound}, {{}, {}, 0, 0, notFound}};
    QCOMPARE(again.run().last(),
             "error: The selected AI model is unavailable. Open Settings → AI and pick a current "
             "model.");

    Fixture other;
    other.provider.script = {{{}, {}, 0, 0, "LLM HTTP 429: slow down"}};
    QCOMPARE(other.run(), QStringList{"error: LLM HTTP 429: slow down"});
    QVERIFY(mvIsModelNotFound("LLM HTTP 400: model deprecated"));
    QVERIFY(!mvIsModelNotFound("LLM HTTP 500: model"));
  }

  void changingToolsPassTheGate() {
    Fixture f;
    setAiExecAllowed(f.env, true);
    f.consent = MvHostConsent::denied;
    f.provider.script = {
        {{}, {call("r", "mv_run_command", "{\"device\":\"123\",\"command\":\"ls\"}")}, 0, 0, {}},
        {{"no"}, {}, 0, 0, {}}};
    QCOMPARE(f.run(),
             (QStringList{"toolCall mv_run_command",
                          "permissionNeeded: This machine has not allowed the AI to make changes",
                          "toolResult mv_run_command failed", "assistantDelta: no", "done"}));
    QVERIFY(f.transport->calls.isEmpty());
    QCOMPARE(f.provider.toolCounts.first(), 10);
    QCOMPARE(f.provider.histories[1].last().toolResults.first().content,
             "{\"error\":\"This machine has not allowed the AI to make changes\"}");

    // Switching changes off acts on the next changing call of a running run.
    Fixture g;
    setAiExecAllowed(g.env, true);
    g.provider.script = {{{},
                          {call("r", "mv_ui_tree"),
                           call("s", "mv_write_file", "{\"path\":\"/tmp/a\",\"content\":\"x\"}")},
                          0,
                          0,
                          {}},
                         {{"ok"}, {}, 0, 0, {}}};
    g.transport->hook = [&](std::function<void(MvToolOutcome)> done) {
      setAiExecAllowed(g.env, false);
      done({true, "{}"});
    };
    g.run();
    QCOMPARE(g.transport->calls.size(), 1);
    QCOMPARE(g.provider.histories[1].last().toolResults[1].content,
             "{\"error\":\"AI changes are turned off — enable them in AI settings\"}");

    // Unknown consent goes on to the broker, without the device member.
    Fixture h;
    setAiExecAllowed(h.env, true);
    h.provider.script = {
        {{}, {call("k", "mv_kill_process", "{\"device\":\"123\",\"pid\":7}")}, 0, 0, {}}};
    h.run();
    QCOMPARE(h.transport->calls.first().params, "{\"pid\":7}");

    Fixture bad;
    bad.provider.script = {{{}, {call("d", "mv_ui_tree", "{\"device\":5}")}, 0, 0, {}}};
    QVERIFY(bad.run().last().startsWith("error: "));
  }

  void runsOwnTheirCancelAndTheirConversation() {
    Fixture f;
    f.provider.hold = true;
    f.provider.script = {{{"first"}, {}, 0, 0, {}}, {{"second"}, {}, 0, 0, {}}};
    QStringList a, b;
    f.agent.run("one", [&](const MvAgentEvent& e) { a << describe(e); });
    auto firstAnswer = std::exchange(f.provider.pending, {});
    f.agent.cancel();  // the first run is cancelled ...
    f.agent.reset();   // ... and its conversation replaced
    f.agent.run("two", [&](const MvAgentEvent& e) { b << describe(e); });
    f.provider.release();
    QCOMPARE(b, (QStringList{"assistantDelta: second", "done"}));
    firstAnswer();  // a reply cut short is treated like a complete one
    QCOMPARE(a, (QStringList{"assistantDelta: first", "done"}));
    // The new conversation holds only the second run.
    QCOMPARE(f.agent.history().size(), 2);
    QCOMPARE(f.agent.history().first().text, "two");
    QCOMPARE(f.provider.histories[1].size(), 1);
  }
};

MV_QTEST_MAIN(AgentTest)
#include "agent_test.moc"
