// What the assistant works with: the conversation record, the tools it offers a
// provider, the system prompt, the gate for tools that change a machine, and the
// transport that carries tool calls to the local broker.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/ai/ai_env.h"

namespace mirvan {

using MvJson = nlohmann::ordered_json;

struct MvToolCall {
  QString id;  // may be empty
  QString name;
  MvJson args = MvJson::object();
};

struct MvToolRes {
  QString id;
  QString name;
  QString content;
  bool ok = false;
};

struct MvTurn {
  QString role;  // "user", "assistant", "tool"
  QString text;
  QList<MvToolCall> toolCalls;
  QList<MvToolRes> toolResults;
};

struct MvLlmReply {
  QString text;
  QList<MvToolCall> toolCalls;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
};

struct MvAgentTool {
  QString name;
  QString description;
  MvJson parameters;
};

// The seven read-only tools, then (when changes are allowed) the three that change
// a machine.
QList<MvAgentTool> mvAgentToolsFor(bool execAllowed);
bool mvIsChangingMethod(const QString& method);
MvJson mvRpcParamsFor(const QString& method, const MvJson& args);
QString mvAgentSystemPromptFor(bool execAllowed);  // before the brand rewrite

// ---- host consent and the change gate ----------------------------------------

enum class MvHostConsent { local, allowed, denied, unknown };
enum class MvExecGateKind { operatorSwitchOff, hostNotAllowed };
struct MvExecGate {
  MvExecGateKind kind;
  QString text;
};
MvExecGate mvExecGate(MvExecGateKind kind);
std::optional<MvExecGate> mvRefusalReason(MvHostConsent consent, bool execAllowed);
bool mvExecAllowedFromOption(const QString& text);

// ---- transport -----------------------------------------------------------------

struct MvToolOutcome {
  bool ok = false;
  QString text;
};

// Ends a call still under way: its outcome is "cancelled by operator" at once, and
// the broker learns that nobody waits for the answer any more.
using MvToolAbort = std::function<void()>;

class MvAgentToolTransport {
 public:
  virtual ~MvAgentToolTransport() = default;
  // Never fails: every failure is an outcome with ok false. Answers the call's abort
  // (empty when the call cannot be cut short).
  virtual MvToolAbort call(const QString& method, const MvJson& params,
                           const std::optional<QString>& device,
                           std::function<void(MvToolOutcome)> done) = 0;
};

bool mvBrokerRpcSucceeded(int status, const QByteArray& body);

// Where the running broker listens and the token it wants; read at every call.
struct MvBrokerAddress {
  int port = 0;
  QString token;
};

class MvHttpBrokerTransport : public MvAgentToolTransport {
 public:
  MvHttpBrokerTransport(std::shared_ptr<MvAiEnv> env, std::function<MvBrokerAddress()> broker)
      : env_(std::move(env)), broker_(std::move(broker)) {}
  MvToolAbort call(const QString& method, const MvJson& params,
                   const std::optional<QString>& device,
                   std::function<void(MvToolOutcome)> done) override;

 private:
  std::shared_ptr<MvAiEnv> env_;
  std::function<MvBrokerAddress()> broker_;
};

// The outcome text of a call ended by the operator.
inline constexpr const char* kToolCancelledText = "{\"error\":\"cancelled by operator\"}";

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
QByteArray mvDumpJson(const MvJson& j);
// {"error": text}, compact.
QString mvErrorObject(const QString& text);

}  // namespace mirvan
