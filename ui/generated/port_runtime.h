// The UI runtime's native ports: the core posts asynchronous results and stream
// items to a port number; they are delivered on the thread of the port's context
// object, in posting order per port.
//
// The table is process-wide on purpose, like a VM's port map: every engine in
// the process loads the same core library, which keeps one post function, so
// the numbers must be unique across engines. Each port belongs to one context
// object (an engine's bridge); its ports close when that object goes away.
#pragma once

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>

#include "generated/core_value.h"
#include "mirvan/core_abi.h"

namespace mirvan::core {

struct PortMessage {
  Value value;
  std::exception_ptr error;  // set when the message could not be read
};

class PortRuntime {
 public:
  using Handler = std::function<void(PortMessage&&)>;

  // Opens a port whose messages reach `handler` on `context`'s thread. A
  // one-shot port closes itself when its first message is delivered.
  static int64_t open(QObject* context, Handler handler, bool oneShot = false);
  // Closes a port; what is posted to it later, or still queued, is dropped.
  static void close(int64_t port);
  // Closes every port of a context (its owner calls this when it goes away).
  static void closeAllOf(const QObject* context);
  static bool isOpen(int64_t port);
  static int openCount();

  // The post function registered with the core (any thread).
  static bool post(int64_t port, ::CoreValue* message);
  static MvPostCObjectFn postFunction() { return &PortRuntime::post; }
};

}  // namespace mirvan::core
