// The AI chat's conversation, kept by the window's engine and not by the page: the
// page may close and open again while a run goes on. It turns the agent's events
// into the items the chat shows. Every run carries the generation it started in;
// "New chat" starts a new one, so the rest of a run it cut off reaches nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/agent.h"

namespace mirvan {

class WindowEngine;

struct MvChatItem {
  QString role;  // "user", "assistant", "tool", "permission", "meta", "error"
  QString text;
  std::optional<QString> toolName;  // tool items
  std::optional<QString> device;    // permission items
  std::optional<bool> toolOk;       // tool items: none while running
  bool asked = false;               // permission items
  quint64 id = 0;                   // unique in its store
  quint64 revision = 0;             // grows with every change of the item
};

struct MvAiScenario {
  QString label;
  int icon;
  QString prompt;
};
// The six chips of an empty conversation, in display order.
const QList<MvAiScenario>& mvAiScenarios();

class MirvanChatStore : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    // Asks the host of `device` to let the AI change it; `done` runs once asked.
    std::function<void(const QString& device, std::function<void()> done)> askHost;
  };

  MirvanChatStore(std::shared_ptr<MirvanAgent> agent, Hooks hooks, QObject* parent = nullptr);
  ~MirvanChatStore() override;

  const QList<MvChatItem>& items() const { return items_; }
  bool busy() const { return busy_; }
  // The index of the assistant item that receives streamed text, or -1.
  int streaming() const { return streaming_; }
  quint64 generation() const { return generation_; }
  MirvanAgent& agent() { return *agent_; }

  // Starts a run with `text` trimmed; false (nothing happens) when it is blank or a
  // run is going on.
  bool send(const QString& text);
  // Stops the run at the agent's next check point.
  void stop();
  // "New chat": cancels the run, empties the agent's history and the items, and is
  // idle at once; what the cut-off run still reports is dropped.
  void clear();
  // The permission item's button: asks its device's host, then marks it asked.
  void askHost(int index);

 signals:
  // Items [first, last] were appended.
  void appended(int first, int last);
  // Item `index` changed (text, outcome or asked).
  void itemChanged(int index);
  // The items were replaced as a whole (cleared).
  void reset();
  void busyChanged(bool busy);

 private:
  void handle(const MvAgentEvent& event);
  void append(MvChatItem item);
  void touch(int index);

  std::shared_ptr<MirvanAgent> agent_;
  Hooks hooks_;
  QList<MvChatItem> items_;
  bool busy_ = false;
  int streaming_ = -1;
  quint64 generation_ = 0;
  quint64 nextId_ = 1;
};

// The engine's chat store, made on first use with an agent over the engine's AI
// stores and broker; nullptr before the shell made the stores.
MirvanChatStore* mvChatStoreOf(WindowEngine* engine);

}  // namespace mirvan
