// The tool-calling assistant behind the AI chat: for one prompt it asks the active
// provider for a reply, runs the tools the reply asks for through the local broker,
// feeds the results back and asks again, at most 8 rounds, until the provider
// answers with text alone. Progress goes to the caller as a stream of events.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/agent_tools.h"
#include "models/ai/provider_stream.h"

namespace mirvan {

class MvAiStores;

enum class MvAgentEventKind {
  assistantText,
  assistantDelta,
  toolCall,
  toolResult,
  permissionNeeded,
  done,
  error
};
QString mvAgentEventKindText(MvAgentEventKind kind);

struct MvAgentEvent {
  MvAgentEventKind kind;
  std::optional<QString> text;
  std::optional<MvExecGateKind> gate;
  std::optional<QString> toolName;
  std::optional<MvJson> toolArgs;
  std::optional<bool> ok;
};
using MvAgentEmit = std::function<void(const MvAgentEvent&)>;

inline constexpr int kMvAgentMaxRounds = 8;
inline constexpr int kMvToolResultCap = 12'000;

// The tool result as the provider gets it: at most 12,000 characters and a note.
QString mvCapToolResult(const QString& content);
// "3.5k tok · ≈$0.0225"; none without tokens.
std::optional<QString> mvAgentUsageLine(const QString& model, qint64 input, qint64 output);
bool mvIsModelNotFound(const QString& failure);

class MirvanAgent {
 public:
  struct Hooks {
    // Whether the local broker's server is running.
    std::function<bool()> brokerRunning;
    // Whether the host of `device` lets the AI change it; unknown when not given.
    std::function<MvHostConsent(const QString& device)> consentFor;
    // One provider request (`_complete`); mvCompleteStreaming when not given.
    std::function<void(MvAiStores&, const MvAiProvider&, const QString& model, const QString& key,
                       const QList<MvTurn>& history, const QString& system,
                       const QList<MvAgentTool>& tools, MvTextPiece onText,
                       std::shared_ptr<bool> cancelled,
                       std::function<void(const MvStreamOutcome&)> done)>
        complete;
  };

  MirvanAgent(std::shared_ptr<MvAiStores> stores, std::shared_ptr<MvAgentToolTransport> transport,
              Hooks hooks);
  ~MirvanAgent();

  // Runs one prompt; `onEvent` gets every event in order, ending with one done or
  // error event; `finished` runs after that.
  void run(const QString& prompt, MvAgentEmit onEvent, std::function<void()> finished = {});
  // Stops the latest run at its next check point; a tool call under way ends at once
  // as cancelled (one waiting for the operator's approval is withdrawn).
  void cancel();
  // Cancels the latest run and empties the conversation; a run still going appends
  // nothing to the new one.
  void reset();
  QList<MvTurn> history() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mirvan
