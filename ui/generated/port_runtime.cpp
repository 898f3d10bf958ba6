#include "generated/port_runtime.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mirvan::core {
namespace {

struct Entry {
  QPointer<QObject> context;
  std::shared_ptr<PortRuntime::Handler> handler;
  bool oneShot = false;
};

struct Table {
  std::mutex mutex;
  QHash<int64_t, Entry> ports;
  std::atomic<int64_t> next{1};
};

// Never destroyed: the core's worker may still post while the process exits.
Table& table() {
  static Table* t = new Table;
  return *t;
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

}  // namespace

int64_t PortRuntime::open(QObject* context, Handler handler, bool oneShot) {
  Table& t = table();
  int64_t port = t.next.fetch_add(1);
  {
    std::lock_guard lock(t.mutex);
    t.ports.insert(port, Entry{context, std::make_shared<Handler>(std::move(handler)), oneShot});
  }
  return port;
}

void PortRuntime::close(int64_t port) {
  Table& t = table();
  std::shared_ptr<Handler> keep;  // released outside the lock
  std::lock_guard lock(t.mutex);
  auto it = t.ports.find(port);
  if (it == t.ports.end()) return;
  keep = it->handler;
  t.ports.erase(it);
}

void PortRuntime::closeAllOf(const QObject* context) {
  Table& t = table();
  std::vector<std::shared_ptr<Handler>> keep;
  std::lock_guard lock(t.mutex);
  for (auto it = t.ports.begin(); it != t.ports.end();) {
    if (it->context.isNull() || it->context.data() == context) {
      keep.push_back(it->handler);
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

bool PortRuntime::post(int64_t port, ::CoreValue* message) {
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
  auto it = t.ports.find(port);
  if (it == t.ports.end() || it->context.isNull()) return false;
  return QMetaObject::invokeMethod(
      it->context.data(), [port, m = std::move(m)]() mutable { deliver(port, m); },
      Qt::QueuedConnection);
}

}  // namespace mirvan::core
