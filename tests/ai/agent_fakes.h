// A scripted provider and a recording tool transport for the agent and the chat
// built on it.
#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "models/ai/agent.h"
#include "models/ai/ai_stores.h"

namespace mirvan::testing {

// One scripted provider answer: text pieces, tool calls, tokens, or a failure.
struct Answer {
  QStringList pieces;
  QList<MvToolCall> calls;
  qint64 in = 0, out = 0;
  QString error;
};

struct Provider {
  QList<Answer> script;
  QList<QList<MvTurn>> histories;  // what each request carried
  QStringList models;
  QStringList systems;
  QList<int> toolCounts;
  bool hold = false;  // keep answers until release()
  std::function<void()> pending;
  MvTextPiece onText;  // the latest request's, to stream pieces by hand

  auto complete() {
    return [this](MvAiStores&, const MvAiProvider&, const QString& model, const QString&,
                  const QList<MvTurn>& history, const QString& system,
                  const QList<MvAgentTool>& tools, MvTextPiece onText, std::shared_ptr<bool>,
                  std::function<void(const MvStreamOutcome&)> done) {
      this->onText = onText;
      histories << history;
      models << model;
      systems << system;
      toolCounts << static_cast<int>(tools.size());
      const Answer a = script.isEmpty() ? Answer{{"(end)"}, {}, 0, 0, {}} : script.takeFirst();
      auto answer = [a, onText, done] {
        if (!a.error.isEmpty()) return done({std::nullopt, a.error});
        MvLlmReply r;
        for (const QString& p : a.pieces) {
          onText(p);
          r.text += p;
        }
        r.toolCalls = a.calls;
        r.inputTokens = a.in;
        r.outputTokens = a.out;
        done({r, {}});
      };
      if (hold) {
        pending = answer;
      } else {
        answer();
      }
    };
  }
  void release() { std::exchange(pending, {})(); }
};

struct Transport : MvAgentToolTransport {
  struct Call {
    QString method;
    QString params;
    std::optional<QString> device;
  };
  QList<Call> calls;
  QString answer = QStringLiteral("{\"ok\":true,\"result\":1}");
  std::function<void(std::function<void(MvToolOutcome)>)> hook;  // answers later when set
  MvToolAbort call(const QString& method, const MvJson& params,
                   const std::optional<QString>& device,
                   std::function<void(MvToolOutcome)> done) override {
    calls << Call{method, QString::fromStdString(params.dump()), device};
    if (hook) {
      hook(done);
      return {};
    }
    done({true, answer});
    return {};
  }
};

inline MvToolCall call(const char* id, const char* name, const char* args = "{}") {
  return {id, name, MvJson::parse(args)};
}

}  // namespace mirvan::testing
