#include "generated/port_runtime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mirvan::core {
namespace {

// One message of a steady port, with the storage it keeps between messages.
struct SteadySlot {
  enum class State : std::uint8_t { free, filling, queued, delivering };
  State state = State::free;
  bool isNotice = false;
  int64_t notice = 0;
  PortMessage message;
};

struct Steady {
  // A frame's notice, its reply and a few events may be waiting at once;
  // more than that only when the UI thread is far behind.
  static constexpr int kSlots = 8;
  std::array<SteadySlot, kSlots> cells;
  int lastQueued = -1;        // the slot of the latest message queued, while it waits
  uint64_t lastQueuedAt = 0;  // the table's post count then
  PortRuntime::NoticeReader readNotice = nullptr;
  PortRuntime::NoticeHandler onNotice;
  QPointer<QObject> inbox;
};

struct Entry {
  QPointer<QObject> context;
  std::shared_ptr<PortRuntime::Handler> handler;
  std::shared_ptr<Steady> steady;
  bool oneShot = false;
};

struct Table {
  std::mutex mutex;
  QHash<int64_t, Entry> ports;
  QHash<const QObject*, QObject*> inboxes;  // context -> the receiver of its steady events
  std::atomic<int64_t> next{1};
  uint64_t posts = 0;  // every post to any port: tells whether two notices are adjacent
  PortRuntime::SteadyStats stats;
};

// Never destroyed: the core's worker may still post while the process exits.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// Qt deletes a posted event once it is delivered; a fresh one per message
// would be the one allocation left on a steady port's way, so the memory of
// these events is kept for the next ones instead of being freed.
class SlotEvent final : public QEvent {
 public:
  SlotEvent(int64_t port, int slot) : QEvent(eventType()), port_(port), slot_(slot) {}

  static QEvent::Type eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  int64_t port() const { return port_; }
  int slot() const { return slot_; }

  static void* operator new(std::size_t size) {
    Memory& m = memory();
    {
      std::lock_guard lock(m.mutex);
      if (!m.free.empty()) {
        void* p = m.free.back();
        m.free.pop_back();
        return p;
      }
    }
    return ::operator new(std::max(size, sizeof(SlotEvent)));
  }
  static void operator delete(void* p) noexcept {
    Memory& m = memory();
    std::lock_guard lock(m.mutex);
    try {
      m.free.push_back(p);
    } catch (...) {
      ::operator delete(p);
    }
  }

 private:
  struct Memory {
    std::mutex mutex;
    std::vector<void*> free;
  };
  static Memory& memory() {
    static Memory* m = new Memory;  // events may be deleted while the process exits
    return *m;
  }

  int64_t port_;
  int slot_;
};

void deliverSteady(int64_t port, int index);

// Receives the steady events of one context's ports, on its thread; a child
// of the context, so it goes (and its queued events with it) when the context
// does.
class Inbox final : public QObject {
 public:
  explicit Inbox(QObject* context) : QObject(context), context_(context) {}
  ~Inbox() override {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.inboxes.find(context_);
    if (it != t.inboxes.end() && it.value() == this) t.inboxes.erase(it);
  }

  bool event(QEvent* e) override {
    if (e->type() != SlotEvent::eventType()) return QObject::event(e);
    auto* slot = static_cast<SlotEvent*>(e);
    deliverSteady(slot->port(), slot->slot());
    return true;
  }

 private:
  const QObject* context_;
};

QObject* inboxFor(QObject* context) {
  if (context == nullptr) return nullptr;
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    if (QObject* inbox = t.inboxes.value(context)) return inbox;
  }
  auto* inbox = new Inbox(context);
  std::lock_guard lock(t.mutex);
  t.inboxes.insert(context, inbox);
  return inbox;
}

void deliver(int64_t port, PortMessage& message) {
  std::shared_ptr<PortRuntime::Handler> handler;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.ports.find(port);
    if (it == t.ports.end()) return;  // closed while the message was queued
    handler = it->handler;
    if (it->oneShot) t.ports.erase(it);
  }
  (*handler)(std::move(message));
}

void deliverSteady(int64_t port, int index) {
  Table& t = table();
  std::shared_ptr<Steady> steady;  // the cells stay while this delivery runs
  std::shared_ptr<PortRuntime::Handler> handler;
  PortMessage message;
  bool isNotice = false;
  int64_t notice = 0;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.ports.find(port);
    if (it == t.ports.end() || !it->steady) return;  // closed while the message was queued
    steady = it->steady;
    handler = it->handler;
    SteadySlot& slot = steady->cells[static_cast<size_t>(index)];
    if (slot.state != SteadySlot::State::queued) return;
    slot.state = SteadySlot::State::delivering;
    if (steady->lastQueued == index) steady->lastQueued = -1;
    isNotice = slot.isNotice;
    notice = slot.notice;
    if (!isNotice) message = std::move(slot.message);
  }
  if (isNotice) {
    if (steady->onNotice) steady->onNotice(notice);
  } else {
    (*handler)(std::move(message));
    // The handler took what it keeps; the rest (a pooled frame buffer) goes
    // now, the storage stays for the next message.
    message.value.releaseShared();
    message.error = nullptr;
  }
  std::lock_guard lock(t.mutex);
  SteadySlot& slot = steady->cells[static_cast<size_t>(index)];
  if (!isNotice) slot.message = std::move(message);
  slot.state = SteadySlot::State::free;
}

// Queues the slot's event; under the table's lock.
bool queueSlot(int64_t port, Steady& steady, int index, uint64_t at) {
  QObject* inbox = steady.inbox.data();
  SteadySlot& slot = steady.cells[static_cast<size_t>(index)];
  if (inbox == nullptr) {
    slot.message.value.releaseShared();
    slot.state = SteadySlot::State::free;
    return false;
  }
  slot.state = SteadySlot::State::queued;
  steady.lastQueued = index;
  steady.lastQueuedAt = at;
  QCoreApplication::postEvent(inbox, new SlotEvent(port, index));
  return true;
}

// A post to a steady port with a free slot; nullopt sends the message the
// ordinary way (not a steady port, closed, or every slot waiting).
std::optional<bool> postSteady(int64_t port, const ::CoreValue* message) {
  Table& t = table();
  std::shared_ptr<Steady> steady;
  int index = -1;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.ports.find(port);
    if (it == t.ports.end() || !it->steady || it->context.isNull()) return std::nullopt;
    steady = it->steady;
    const uint64_t at = ++t.posts;
    int64_t notice = 0;
    const bool isNotice = steady->readNotice && steady->readNotice(message, &notice);
    if (isNotice && steady->lastQueued >= 0 && steady->lastQueuedAt + 1 == at) {
      const SteadySlot& last = steady->cells[static_cast<size_t>(steady->lastQueued)];
      if (last.state == SteadySlot::State::queued && last.isNotice && last.notice == notice) {
        steady->lastQueuedAt = at;
        ++t.stats.absorbed;
        return true;
      }
    }
    for (int k = 0; k < Steady::kSlots; ++k) {
      if (steady->cells[static_cast<size_t>(k)].state == SteadySlot::State::free) {
        index = k;
        break;
      }
    }
    if (index < 0) {
      ++t.stats.overflowed;
      return std::nullopt;
    }
    SteadySlot& slot = steady->cells[static_cast<size_t>(index)];
    slot.isNotice = isNotice;
    if (isNotice) {
      slot.notice = notice;
      return queueSlot(port, *steady, index, at);
    }
    slot.state = SteadySlot::State::filling;
  }
  // Read outside the lock: copying a frame must not hold up deliveries.
  SteadySlot& slot = steady->cells[static_cast<size_t>(index)];
  try {
    slot.message.value.assignFromCore(message);
    slot.message.error = nullptr;
  } catch (...) {
    slot.message.error = std::current_exception();
  }
  std::lock_guard lock(t.mutex);
  auto it = t.ports.find(port);
  if (it == t.ports.end() || it->steady != steady || it->context.isNull()) {
    // Closed meanwhile: dropped, like a message queued to a closed port.
    slot.message.value.releaseShared();
    slot.state = SteadySlot::State::free;
    return false;
  }
  return queueSlot(port, *steady, index, t.posts);
}

}  // namespace

int64_t PortRuntime::open(QObject* context, Handler handler, bool oneShot) {
  Table& t = table();
  int64_t port = t.next.fetch_add(1);
  {
    std::lock_guard lock(t.mutex);
    t.ports.insert(port,
                   Entry{context, std::make_shared<Handler>(std::move(handler)), nullptr, oneShot});
  }
  return port;
}

int64_t PortRuntime::openSteady(QObject* context, Handler handler, NoticeReader readNotice,
                                NoticeHandler onNotice) {
  auto steady = std::make_shared<Steady>();
  steady->readNotice = readNotice;
  steady->onNotice = std::move(onNotice);
  steady->inbox = inboxFor(context);
  Table& t = table();
  int64_t port = t.next.fetch_add(1);
  {
    std::lock_guard lock(t.mutex);
    t.ports.insert(port, Entry{context, std::make_shared<Handler>(std::move(handler)),
                               std::move(steady), false});
  }
  return port;
}

void PortRuntime::close(int64_t port) {
  Table& t = table();
  Entry keep;  // released outside the lock
  std::lock_guard lock(t.mutex);
  auto it = t.ports.find(port);
  if (it == t.ports.end()) return;
  keep = std::move(it.value());
  t.ports.erase(it);
}

void PortRuntime::closeAllOf(const QObject* context) {
  Table& t = table();
  std::vector<Entry> keep;
  std::lock_guard lock(t.mutex);
  for (auto it = t.ports.begin(); it != t.ports.end();) {
    if (it->context.isNull() || it->context.data() == context) {
      keep.push_back(std::move(it.value()));
      it = t.ports.erase(it);
    } else {
      ++it;
    }
  }
}

bool PortRuntime::isOpen(int64_t port) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.ports.contains(port);
}

int PortRuntime::openCount() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return static_cast<int>(t.ports.size());
}

PortRuntime::SteadyStats PortRuntime::steadyStats() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.stats;
}

bool PortRuntime::post(int64_t port, ::CoreValue* message) {
  if (auto steady = postSteady(port, message)) return *steady;
  PortMessage m;
  try {
    m.value = Value::fromCore(message);
  } catch (...) {
    m.error = std::current_exception();
  }
  Table& t = table();
  // Queued under the lock so that posts to one port keep their order even when
  // they come from several threads.
  std::lock_guard lock(t.mutex);
  ++t.posts;
  auto it = t.ports.find(port);
  if (it == t.ports.end() || it->context.isNull()) return false;
  return QMetaObject::invokeMethod(
      it->context.data(), [port, m = std::move(m)]() mutable { deliver(port, m); },
      Qt::QueuedConnection);
}

}  // namespace mirvan::core
