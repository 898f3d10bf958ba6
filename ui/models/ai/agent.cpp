#include "models/ai/agent.h"

#include "common.h"
#include "models/ai/ai_complete.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/provider_stream.h"

namespace mirvan {

namespace {
struct Run;
}

struct MirvanAgent::State {
  std::shared_ptr<MvAiStores> stores;
  std::shared_ptr<MvAgentToolTransport> transport;
  Hooks hooks;
  QList<MvTurn> history;
  quint64 epoch = 0;  // grows with every reset
  std::weak_ptr<Run> latest;
};

namespace {

using State = MirvanAgent::State;

const QString kUnavailableModel = QStringLiteral(
    "The selected AI model is unavailable. Open Settings → AI and pick a current model.");

struct Run {
  std::weak_ptr<State> agent;
  MvAgentEmit report;
  std::function<void(bool)> counted;  // ends the usage count
  std::function<void()> finished;
  std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  quint64 epoch = 0;
  QList<MvTurn> convo;  // this run's conversation (the agent's history follows it)
  MvAiProvider provider;
  QString key;
  QString model;
  bool execAllowed = false;
  bool modelReplaced = false;
  int rounds = 0;
  MvToolAbort abortTool;  // of the tool call under way
  qint64 input = 0;
  qint64 output = 0;
  bool over = false;
};
using RunPtr = std::shared_ptr<Run>;

void append(const RunPtr& run, State& agent, const MvTurn& turn) {
  run->convo << turn;
  if (agent.epoch == run->epoch) agent.history << turn;
}

void end(const RunPtr& run, MvAgentEvent event) {
  if (run->over) return;
  run->over = true;
  run->report(event);
  if (run->counted) run->counted(event.kind == MvAgentEventKind::done);
  if (run->finished) run->finished();
}

void fail(const RunPtr& run, const QString& text) {
  end(run, {MvAgentEventKind::error, text, {}, {}, {}, {}});
}

void round(const RunPtr& run);

void healModel(const RunPtr& run, std::function<void(std::optional<QString>)> done) {
  auto agent = run->agent.lock();
  if (!agent) return;
  auto& providers = agent->stores->providers();
  const MvAiProvider& p = run->provider;
  const auto cached = mvResolveEquivalentModel(run->model, providers.getModelsCached(p.id),
                                               p.transport, p.defaultModel, p.models);
  if (cached && *cached != run->model) return done(cached);
  providers.keyTester().fetchModels(p, run->key, [run, done](QStringList live) {
    auto agent = run->agent.lock();
    if (!agent) return;
    if (live.isEmpty()) return done(std::nullopt);
    const MvAiProvider& p = run->provider;
    agent->stores->providers().setModelsCached(p.id, live, [run, live, done](const QString&) {
      const MvAiProvider& p = run->provider;
      const auto again =
          mvResolveEquivalentModel(run->model, live, p.transport, p.defaultModel, p.models);
      done(again && *again != run->model ? again : std::nullopt);
    });
  });
}

void executeCalls(const RunPtr& run, QList<MvToolCall> calls, int next, QList<MvToolRes> results);

MvToolAbort execTool(const RunPtr& run, const MvToolCall& call,
                     std::function<void(MvToolOutcome)> done) {
  auto agent = run->agent.lock();
  if (!agent) return {};
  const QString method = call.name.startsWith(QLatin1String("mv_")) ? call.name.mid(3) : call.name;
  std::optional<QString> device;
  if (call.args.contains("device")) {
    const MvJson& d = call.args["device"];
    if (!d.is_string()) throw std::runtime_error("the \"device\" argument is not text");
    device = QString::fromStdString(d.get<std::string>());
  }
  if (mvIsChangingMethod(method)) {
    const QString target = device.value_or(QString()).trimmed();
    const MvHostConsent consent = target.isEmpty() || target == QLatin1String("local")
                                      ? MvHostConsent::local
                                  : agent->hooks.consentFor ? agent->hooks.consentFor(target)
                                                            : MvHostConsent::unknown;
    // Read again before every change, so that switching changes off acts at once.
    const bool allowed = aiExecAllowed(agent->stores->env());
    if (const auto gate = mvRefusalReason(consent, allowed)) {
      if (gate->kind == MvExecGateKind::hostNotAllowed) {
        MvJson where;
        where["device"] = device.value_or(QString()).toStdString();
        run->report({MvAgentEventKind::permissionNeeded, gate->text, gate->kind, {}, where, {}});
      }
      done({false, mvErrorObject(gate->text)});
      return {};
    }
  }
  MvJson params = mvRpcParamsFor(method, call.args);
  params.erase("device");
  return agent->transport->call(method, params, device, std::move(done));
}

void executeCalls(const RunPtr& run, QList<MvToolCall> calls, int next, QList<MvToolRes> results) {
  auto agent = run->agent.lock();
  if (!agent || run->over) return;
  if (next < calls.size() && *run->cancelled) {
    for (int i = next; i < calls.size(); ++i)
      results << MvToolRes{calls[i].id, calls[i].name, QString::fromLatin1(kToolCancelledText),
                           false};
    next = static_cast<int>(calls.size());
  }
  if (next >= calls.size()) {
    append(run, *agent, MvTurn{QStringLiteral("tool"), QString(), {}, results});
    run->rounds += 1;
    return round(run);
  }
  const MvToolCall call = calls[next];
  run->report({MvAgentEventKind::toolCall, {}, {}, call.name, call.args, {}});
  try {
    auto answered = std::make_shared<bool>(false);
    auto abort =
        execTool(run, call, [run, calls, next, results, answered](MvToolOutcome outcome) mutable {
          *answered = true;
          run->abortTool = {};
          if (run->over) return;
          run->report({MvAgentEventKind::toolResult, {}, {}, calls[next].name, {}, outcome.ok});
          results << MvToolRes{calls[next].id, calls[next].name, mvCapToolResult(outcome.text),
                               outcome.ok};
          executeCalls(run, calls, next + 1, results);
        });
    // An answer that came at once already moved on to the next call.
    if (!*answered) run->abortTool = std::move(abort);
  } catch (const std::exception& e) {
    fail(run, QString::fromUtf8(e.what()));
  }
}

void answered(const RunPtr& run, const MvLlmReply& reply) {
  auto agent = run->agent.lock();
  if (!agent || run->over) return;
  run->input += reply.inputTokens;
  run->output += reply.outputTokens;
  agent->stores->budget().record(run->model, reply.inputTokens, reply.outputTokens);
  if (reply.toolCalls.isEmpty()) {
    if (!reply.text.isEmpty())
      append(run, *agent, MvTurn{QStringLiteral("assistant"), reply.text, {}, {}});
    return end(run, {MvAgentEventKind::done,
                     mvAgentUsageLine(run->model, run->input, run->output),
                     {},
                     {},
                     {},
                     {}});
  }
  append(run, *agent, MvTurn{QStringLiteral("assistant"), reply.text, reply.toolCalls, {}});
  executeCalls(run, reply.toolCalls, 0, {});
}

void request(const RunPtr& run) {
  auto agent = run->agent.lock();
  if (!agent || run->over) return;
  const QString system = mvRewriteBrandCopy(mvAgentSystemPromptFor(run->execAllowed));
  std::weak_ptr<Run> weakRun = run;
  auto complete = agent->hooks.complete ? agent->hooks.complete : mvCompleteStreaming;
  complete(
      *agent->stores, run->provider, run->model, run->key, run->convo, system,
      mvAgentToolsFor(run->execAllowed),
      [weakRun](const QString& piece) {
        if (auto r = weakRun.lock(); r && !r->over)
          r->report({MvAgentEventKind::assistantDelta, piece, {}, {}, {}, {}});
      },
      run->cancelled,
      [run](const MvStreamOutcome& o) {
        if (run->over) return;
        if (o.reply) return answered(run, *o.reply);
        if (!mvIsModelNotFound(o.error)) return fail(run, o.error);
        if (run->modelReplaced) return fail(run, kUnavailableModel);
        healModel(run, [run](std::optional<QString> replacement) {
          auto agent = run->agent.lock();
          if (!agent || run->over) return;
          if (!replacement) return fail(run, kUnavailableModel);
          agent->stores->providers().setActive(
              run->provider.id, *replacement, [run, replacement](const QString&) {
                if (run->over) return;
                const QString old = run->model;
                run->model = *replacement;
                run->modelReplaced = true;
                run->report({MvAgentEventKind::assistantText,
                             QStringLiteral("The \"%1\" model is no longer available — switched to "
                                            "\"%2\".")
                                 .arg(old, *replacement),
                             {},
                             {},
                             {},
                             {}});
                request(run);
              });
        });
      });
}

void round(const RunPtr& run) {
  if (run->over) return;
  if (run->rounds >= kMvAgentMaxRounds)
    return fail(run, QStringLiteral("Stopped after 8 tool rounds."));
  if (*run->cancelled)
    return end(run, {MvAgentEventKind::done, QStringLiteral("Stopped"), {}, {}, {}, {}});
  request(run);
}

}  // namespace

QString mvAgentEventKindText(MvAgentEventKind kind) {
  static const char* names[] = {"assistantText",    "assistantDelta", "toolCall", "toolResult",
                                "permissionNeeded", "done",           "error"};
  return QStringLiteral("MvAgentEventKind.") + names[static_cast<int>(kind)];
}

QString mvCapToolResult(const QString& content) {
  if (content.size() <= kMvToolResultCap) return content;
  const qsizetype cut = content.size() - kMvToolResultCap;
  return content.left(kMvToolResultCap) +
         QStringLiteral("\n…[truncated %1 chars — ask for a narrower query if you need the rest]")
             .arg(cut);
}

std::optional<QString> mvAgentUsageLine(const QString& model, qint64 input, qint64 output) {
  const qint64 total = input + output;
  if (total == 0) return std::nullopt;
  QString line = QString::number(total / 1000.0, 'f', 1) + QStringLiteral("k tok");
  if (const auto price = mvModelPrice(model)) {
    const double cost = input / 1e6 * price->first + output / 1e6 * price->second;
    line += QStringLiteral(" · ≈$") + QString::number(cost, 'f', 4);
  }
  return line;
}

bool mvIsModelNotFound(const QString& failure) {
  const QString t = failure.toLower();
  if (!t.contains(QLatin1String("http 404")) && !t.contains(QLatin1String("http 400")))
    return false;
  for (const char* word : {"model", "not_found", "does not exist", "deprecated"})
    if (t.contains(QLatin1String(word))) return true;
  return false;
}

MirvanAgent::MirvanAgent(std::shared_ptr<MvAiStores> stores,
                         std::shared_ptr<MvAgentToolTransport> transport, Hooks hooks)
    : state_(std::make_shared<State>()) {
  state_->stores = std::move(stores);
  state_->transport = std::move(transport);
  state_->hooks = std::move(hooks);
}

MirvanAgent::~MirvanAgent() = default;

QList<MvTurn> MirvanAgent::history() const { return state_->history; }

void MirvanAgent::cancel() {
  const RunPtr run = state_->latest.lock();
  if (!run) return;
  *run->cancelled = true;
  // A call that waits for the operator ends now: its dialog must not run it later.
  if (auto abort = std::exchange(run->abortTool, {})) abort();
}

void MirvanAgent::reset() {
  cancel();
  state_->history.clear();
  state_->epoch += 1;
}

void MirvanAgent::run(const QString& prompt, MvAgentEmit onEvent, std::function<void()> finished) {
  auto run = std::make_shared<Run>();
  run->agent = state_;
  run->report = std::move(onEvent);
  run->finished = std::move(finished);
  run->epoch = state_->epoch;
  state_->latest = run;
  MvAiStores& stores = *state_->stores;
  mvCountAi(stores, QStringLiteral("agent"), [&](std::function<void(bool)> ended) {
    run->counted = ended;
    if (state_->hooks.brokerRunning && !state_->hooks.brokerRunning())
      return fail(run, QStringLiteral("Enable AI Control first (Settings → AI control)."));
    auto& providers = stores.providers();
    const QString active = providers.activeProvider();
    const MvAiProvider* p = mvProviderById(active);
    const QString key = providers.getKey(p ? p->id : QString()).value_or(QString());
    if (!p || key.isEmpty()) {
      return fail(run, QStringLiteral("No API key for %1 (active) — Test a key there, or Make "
                                      "active a Connected provider.")
                           .arg(p ? p->name : active));
    }
    run->provider = *p;
    run->key = key;
    run->model = providers.activeModel();
    run->execAllowed = aiExecAllowed(stores.env());
    run->convo = state_->history;
    append(run, *state_, MvTurn{QStringLiteral("user"), prompt, {}, {}});
    round(run);
  });
}

}  // namespace mirvan
