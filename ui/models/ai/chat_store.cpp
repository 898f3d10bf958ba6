#include "models/ai/chat_store.h"

#include <QPointer>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/host_consent.h"
#include "models/window_engine.h"

namespace mirvan {

const QList<MvAiScenario>& mvAiScenarios() {
  static const QList<MvAiScenario> scenarios = {
      {QStringLiteral("Diagnose slow PC"), 0xE9E4,
       QStringLiteral("Diagnose why this machine feels slow: check CPU load, memory pressure, disk "
                      "usage and the top resource-using processes, then summarize the most likely "
                      "cause.")},
      {QStringLiteral("What's eating disk"), 0xE1DB,
       QStringLiteral("What is using the most disk space on this machine? List the largest "
                      "folders and files and how much each takes.")},
      {QStringLiteral("System info"), 0xE88E,
       QStringLiteral("Collect system information: OS and version, CPU, total and free RAM, disk "
                      "capacity and free space, uptime, and network interfaces.")},
      {QStringLiteral("Free up space"), 0xE16C,
       QStringLiteral("Find temporary, cache and log files that are safe to remove and report how "
                      "much space each would free. Ask for confirmation before deleting "
                      "anything.")},
      {QStringLiteral("Check for updates"), 0xE62A,
       QStringLiteral("Check for pending operating-system and package updates on this machine and "
                      "list what would be updated.")},
      {QStringLiteral("Scan error logs"), 0xE868,
       QStringLiteral("Look at the recent system logs for errors and warnings and summarize the "
                      "most important issues from roughly the last 24 hours.")},
  };
  return scenarios;
}

namespace {

// The call's "device" argument, when the event carries one.
const MvJson* deviceArgument(const MvAgentEvent& event) {
  if (!event.toolArgs || !event.toolArgs->is_object()) return nullptr;
  const auto it = event.toolArgs->find("device");
  return it == event.toolArgs->end() ? nullptr : &*it;
}

}  // namespace

MirvanChatStore::MirvanChatStore(std::shared_ptr<MirvanAgent> agent, Hooks hooks, QObject* parent)
    : QObject(parent), agent_(std::move(agent)), hooks_(std::move(hooks)) {}

MirvanChatStore::~MirvanChatStore() = default;

bool MirvanChatStore::send(const QString& text) {
  const QString prompt = text.trimmed();
  if (prompt.isEmpty() || busy_) return false;
  append({QStringLiteral("user"), prompt, {}, {}, {}, false, 0, 0});
  busy_ = true;
  emit busyChanged(true);
  const quint64 generation = generation_;
  QPointer<MirvanChatStore> self(this);
  agent_->run(
      prompt,
      [self, generation](const MvAgentEvent& event) {
        if (self && self->generation_ == generation) self->handle(event);
      },
      [self, generation] {
        if (!self || self->generation_ != generation) return;
        self->busy_ = false;
        emit self->busyChanged(false);
      });
  return true;
}

void MirvanChatStore::stop() { agent_->cancel(); }

void MirvanChatStore::clear() {
  agent_->cancel();
  agent_->reset();
  generation_ += 1;
  items_.clear();
  streaming_ = -1;
  emit reset();
  if (busy_) {
    busy_ = false;
    emit busyChanged(false);
  }
}

void MirvanChatStore::askHost(int index) {
  if (index < 0 || index >= items_.size()) return;
  const MvChatItem& item = items_[index];
  if (item.role != QLatin1String("permission") || item.asked) return;
  const QString device = item.device.value_or(QString());
  if (device.isEmpty() || !hooks_.askHost) return;
  QPointer<MirvanChatStore> self(this);
  const quint64 generation = generation_;
  const quint64 id = item.id;
  hooks_.askHost(device, [self, generation, id] {
    if (!self || self->generation_ != generation) return;
    for (int i = 0; i < self->items_.size(); ++i) {
      if (self->items_[i].id != id) continue;
      self->items_[i].asked = true;
      self->touch(i);
    }
  });
}

void MirvanChatStore::append(MvChatItem item) {
  item.id = nextId_++;
  items_ << std::move(item);
  const int at = static_cast<int>(items_.size()) - 1;
  emit appended(at, at);
}

void MirvanChatStore::touch(int index) {
  items_[index].revision += 1;
  emit itemChanged(index);
}

void MirvanChatStore::handle(const MvAgentEvent& event) {
  using Kind = MvAgentEventKind;
  if (event.kind != Kind::assistantDelta) streaming_ = -1;
  const QString text = event.text.value_or(QString());
  switch (event.kind) {
    case Kind::assistantText:
      append({QStringLiteral("assistant"), text, {}, {}, {}, false, 0, 0});
      break;
    case Kind::assistantDelta:
      if (streaming_ < 0) {
        append({QStringLiteral("assistant"), text, {}, {}, {}, false, 0, 0});
        streaming_ = static_cast<int>(items_.size()) - 1;
      } else {
        items_[streaming_].text += text;
        touch(streaming_);
      }
      break;
    case Kind::toolCall: {
      QString shown;
      if (const MvJson* d = deviceArgument(event))
        shown = QStringLiteral("device=") + (d->is_string()
                                                 ? QString::fromStdString(d->get<std::string>())
                                                 : QString::fromUtf8(mvDumpJson(*d)));
      append(
          {QStringLiteral("tool"), shown, event.toolName.value_or(QString()), {}, {}, false, 0, 0});
      break;
    }
    case Kind::toolResult:
      for (int i = static_cast<int>(items_.size()) - 1; i >= 0; --i) {
        MvChatItem& item = items_[i];
        if (item.role == QLatin1String("tool") && !item.toolOk && item.toolName == event.toolName) {
          item.toolOk = event.ok.value_or(false);
          touch(i);
          break;
        }
      }
      break;
    case Kind::permissionNeeded: {
      std::optional<QString> device;
      if (const MvJson* d = deviceArgument(event); d && d->is_string())
        device = QString::fromStdString(d->get<std::string>());
      const QString shown = event.gate ? mvExecGateText(*event.gate) : text;
      append({QStringLiteral("permission"), shown, {}, device, {}, false, 0, 0});
      break;
    }
    case Kind::done:
      if (!text.isEmpty()) append({QStringLiteral("meta"), text, {}, {}, {}, false, 0, 0});
      break;
    case Kind::error:
      append({QStringLiteral("error"),
              text.isEmpty() ? QStringLiteral("error") : text,
              {},
              {},
              {},
              false,
              0,
              0});
      break;
  }
}

// ---- the engine's store ------------------------------------------------------------

MirvanChatStore* mvChatStoreOf(WindowEngine* engine) {
  if (!engine) return nullptr;
  if (auto* store = engine->services().get<MirvanChatStore>()) return store;
  auto stores = mvShareAiStores(engine);
  if (!stores) return nullptr;
  QPointer<WindowEngine> guard(engine);
  // The window's broker as it is at each call: it may be stopped, restarted on
  // another port or given a new token while the store lives.
  auto running = [guard]() -> MirvanBroker* {
    MirvanBroker* broker = mvBrokerOf(guard);
    return broker && broker->isRunning() ? broker : nullptr;
  };
  auto transport =
      std::make_shared<MvHttpBrokerTransport>(stores->sharedEnv(), [running]() -> MvBrokerAddress {
        if (MirvanBroker* broker = running()) return {broker->port(), broker->token()};
        return {};
      });
  MirvanAgent::Hooks agentHooks;
  agentHooks.brokerRunning = [running] { return running() != nullptr; };
  agentHooks.consentFor = [guard](const QString& device) {
    return mvConsentForDevice(guard, device);
  };
  auto agent = std::make_shared<MirvanAgent>(stores, transport, std::move(agentHooks));
  MirvanChatStore::Hooks hooks;
  hooks.askHost = [guard](const QString& device, std::function<void()> done) {
    mvAskHostForAiExec(guard, device, std::move(done));
  };
  return engine->services().put(std::make_shared<MirvanChatStore>(agent, std::move(hooks)));
}

}  // namespace mirvan
