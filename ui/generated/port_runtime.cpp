#include "generated/port_runtime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimerEvent>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mirvan::core {
namespace {

// One message of a steady port, with the storage it keeps between messages.
struct SteadySlot {
  enum class State : std::uint8_t { free, filling, queued, delivering };
  State state = State::free;
  bool isNotice = false;
  bool keyed = false;
  int64_t notice = 0;
  PortMessage message;
};

// Keyed messages held for the end of a frame, then queued and delivered
// together in their order.
struct Batch {
  enum class State : std::uint8_t { free, filling, queued, delivering };
  struct Item {
    int64_t key = 0;
    PortMessage message;
  };
  State state = State::free;
  std::vector<Item> items;  // the first `count`; the rest keep their storage
  int count = 0;
};

// Where each key of the batch being filled is (open addressing): a transfer
// of many jobs fills a batch with one message per job.
class KeyIndex {
 public:
  int find(int64_t key) const {
    if (cells_.empty()) return -1;
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (cells_[i].second < 0) return -1;
      if (cells_[i].first == key) return cells_[i].second;
    }
  }
  void insert(int64_t key, int pos) {
    if ((used_ + 1) * 2 > cells_.size()) grow();
    place(key, pos);
  }
  void clear() {
    if (used_ == 0) return;
    std::fill(cells_.begin(), cells_.end(), std::pair<int64_t, int>{0, -1});
    used_ = 0;
  }

 private:
  static std::size_t hash(int64_t key) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 29);
  }
  void place(int64_t key, int pos) {
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (cells_[i].second >= 0) i = (i + 1) & mask;
    cells_[i] = {key, pos};
    ++used_;
  }
  void grow() {
    std::vector<std::pair<int64_t, int>> old(std::max<std::size_t>(16, cells_.size() * 2),
                                             std::pair<int64_t, int>{0, -1});
    old.swap(cells_);
    used_ = 0;
    for (const auto& c : old)
      if (c.second >= 0) place(c.first, c.second);
  }

  std::vector<std::pair<int64_t, int>> cells_;  // {key, position}; position -1: empty
  std::size_t used_ = 0;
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
  // Pacing of keyed messages: a frame is open from the delivery of one until
  // the frame's timer (on the inbox) fires.
  PortRuntime::KeyReader readKey;
  bool pacing = false;
  bool frameTimer = false;
  std::vector<std::unique_ptr<Batch>> batches;
  int filling = -1;  // the batch holding this frame's keyed messages
  KeyIndex keys;     // of the filling batch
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
  int64_t holding = 0;  // the one port whose batch is filling (0: none)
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

class Inbox;
void deliverSteady(Inbox* inbox, int64_t port, int index);
void frameEnded(int64_t port);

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
    deliverSteady(this, slot->port(), slot->slot());
    return true;
  }

  void startFrame(int64_t port) {
    frames_.insert(startTimer(PortRuntime::kFrameMs, Qt::PreciseTimer), port);
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    const int id = e->timerId();
    killTimer(id);
    const auto it = frames_.find(id);
    if (it == frames_.end()) return;
    const int64_t port = it.value();
    frames_.erase(it);
    frameEnded(port);
  }

 private:
  const QObject* context_;
  QHash<int, int64_t> frames_;  // frame timer -> port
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

void deliverBatch(Inbox* inbox, int64_t port, int index);

// A keyed message reached the receiver: the frame starts, if it has not.
void startPacing(Inbox* inbox, int64_t port, Steady& steady) {
  bool start = false;
  {
    std::lock_guard lock(table().mutex);
    steady.pacing = true;
    start = !std::exchange(steady.frameTimer, true);
  }
  if (start) inbox->startFrame(port);
}

void deliverSteady(Inbox* inbox, int64_t port, int index) {
  if (index >= Steady::kSlots) return deliverBatch(inbox, port, index - Steady::kSlots);
  Table& t = table();
  std::shared_ptr<Steady> steady;  // the cells stay while this delivery runs
  std::shared_ptr<PortRuntime::Handler> handler;
  PortMessage message;
  bool isNotice = false;
  bool keyed = false;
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
    keyed = slot.keyed;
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
  {
    std::lock_guard lock(t.mutex);
    SteadySlot& slot = steady->cells[static_cast<size_t>(index)];
    if (!isNotice) slot.message = std::move(message);
    slot.state = SteadySlot::State::free;
  }
  if (keyed) startPacing(inbox, port, *steady);
}

void deliverBatch(Inbox* inbox, int64_t port, int index) {
  Table& t = table();
  std::shared_ptr<Steady> steady;
  std::shared_ptr<PortRuntime::Handler> handler;
  Batch* batch = nullptr;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.ports.find(port);
    if (it == t.ports.end() || !it->steady) return;
    steady = it->steady;
    handler = it->handler;
    batch = steady->batches[static_cast<size_t>(index)].get();
    if (batch->state != Batch::State::queued) return;
    batch->state = Batch::State::delivering;
  }
  bool open = true;
  for (int i = 0; i < batch->count; ++i) {
    PortMessage& kept = batch->items[static_cast<size_t>(i)].message;
    if (open) {
      // A handler may close the port (the session ends): the rest is dropped.
      std::lock_guard lock(t.mutex);
      auto it = t.ports.find(port);
      open = it != t.ports.end() && it->steady == steady;
    }
    if (open) {
      PortMessage message = std::move(kept);
      (*handler)(std::move(message));
      message.value.releaseShared();
      message.error = nullptr;
      kept = std::move(message);
    } else {
      kept.value.releaseShared();
      kept.error = nullptr;
    }
  }
  {
    std::lock_guard lock(t.mutex);
    batch->count = 0;
    batch->state = Batch::State::free;
  }
  if (open) startPacing(inbox, port, *steady);
}

// Queues the filling batch of the holding port, ahead of whatever is posted
// next; under the table's lock.
void releaseHeld(Table& t) {
  const int64_t port = std::exchange(t.holding, 0);
  auto it = t.ports.find(port);
  if (it == t.ports.end() || !it->steady) return;  // closed: its batch is never delivered
  Steady& steady = *it->steady;
  const int index = std::exchange(steady.filling, -1);
  if (index < 0) return;
  steady.keys.clear();
  Batch& batch = *steady.batches[static_cast<size_t>(index)];
  QObject* inbox = steady.inbox.data();
  if (inbox == nullptr || it->context.isNull()) {
    for (int i = 0; i < batch.count; ++i)
      batch.items[static_cast<size_t>(i)].message.value.releaseShared();
    batch.count = 0;
    batch.state = Batch::State::free;
    return;
  }
  batch.state = Batch::State::queued;
  QCoreApplication::postEvent(inbox, new SlotEvent(port, Steady::kSlots + index));
}

// Holds a keyed message for the end of the frame; under the table's lock.
void holdKeyed(Table& t, int64_t port, Steady& steady, int64_t key, const ::CoreValue* message) {
  if (steady.filling < 0) {
    int index = -1;
    for (size_t b = 0; b < steady.batches.size(); ++b) {
      if (steady.batches[b]->state == Batch::State::free) {
        index = static_cast<int>(b);
        break;
      }
    }
    if (index < 0) {
      steady.batches.push_back(std::make_unique<Batch>());
      index = static_cast<int>(steady.batches.size()) - 1;
    }
    steady.filling = index;
    steady.batches[static_cast<size_t>(index)]->state = Batch::State::filling;
    steady.keys.clear();
    t.holding = port;
  }
  Batch& batch = *steady.batches[static_cast<size_t>(steady.filling)];
  int pos = steady.keys.find(key);
  if (pos >= 0) {
    ++t.stats.coalesced;
  } else {
    pos = batch.count++;
    if (static_cast<int>(batch.items.size()) < batch.count) batch.items.emplace_back();
    batch.items[static_cast<size_t>(pos)].key = key;
    steady.keys.insert(key, pos);
  }
  PortMessage& m = batch.items[static_cast<size_t>(pos)].message;
  try {
    m.value.assignFromCore(message);
    m.error = nullptr;
  } catch (...) {
    m.error = std::current_exception();
  }
}

// The frame of a port is over: what it held goes, or pacing stops.
void frameEnded(int64_t port) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.ports.find(port);
  if (it == t.ports.end() || !it->steady) return;
  Steady& steady = *it->steady;
  steady.frameTimer = false;
  if (t.holding == port && steady.filling >= 0) {
    releaseHeld(t);  // its delivery starts the next frame
  } else {
    steady.pacing = false;
  }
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
    int64_t key = 0;
    const bool keyed = !isNotice && steady->readKey && steady->readKey(message, &key);
    const bool hold = keyed && steady->pacing;
    if (t.holding != 0 && !(hold && t.holding == port)) releaseHeld(t);
    if (hold) {
      holdKeyed(t, port, *steady, key, message);
      return true;
    }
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
    slot.keyed = keyed;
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

void PortRuntime::setKeyReader(int64_t port, KeyReader readKey) {
  Table& t = table();
  KeyReader previous;  // released outside the lock
  std::lock_guard lock(t.mutex);
  auto it = t.ports.find(port);
  if (it == t.ports.end() || !it->steady) return;
  previous = std::exchange(it->steady->readKey, std::move(readKey));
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
  if (t.holding != 0) releaseHeld(t);
  auto it = t.ports.find(port);
  if (it == t.ports.end() || it->context.isNull()) return false;
  return QMetaObject::invokeMethod(
      it->context.data(), [port, m = std::move(m)]() mutable { deliver(port, m); },
      Qt::QueuedConnection);
}

}  // namespace mirvan::core
