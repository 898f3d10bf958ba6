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
  // Tells, on the posting thread and from the core's own value, whether a
  // message is a bare notice (a number whose receiver only needs the newest)
  // and which.
  using NoticeReader = bool (*)(const ::CoreValue* message, int64_t* notice);
  using NoticeHandler = std::function<void(int64_t notice)>;
  // Tells, on the posting thread, whether a message is one of which the
  // receiver only needs the newest of its key (a transfer job's progress),
  // and its key.
  using KeyReader = std::function<bool(const ::CoreValue* message, int64_t* key)>;
  // How long keyed messages wait for newer ones: a display frame, as long as
  // the shortest a view repaints progress at (at most 60 times a second), so
  // a paced batch is repainted in the turn after its delivery, not after one
  // more wait.
  static constexpr int kFrameMs = 17;

  // Opens a port whose messages reach `handler` on `context`'s thread. A
  // one-shot port closes itself when its first message is delivered.
  static int64_t open(QObject* context, Handler handler, bool oneShot = false);

  // Opens a port for a steady flow (a session's stream, the replies to a call
  // made for every frame) that carries its messages without allocating: each
  // is read into one of a few slots the port keeps, reusing the storage of the
  // message read there before, and delivered by an event taken from a recycled
  // set. When every slot is still waiting, a message goes the way open() uses.
  // Messages `readNotice` recognises reach `onNotice` as their number alone; a
  // notice equal to the port's previous one that is still waiting, with nothing
  // posted to any port in between, is absorbed by it (the receiver sees one).
  // Call it on `context`'s thread.
  static int64_t openSteady(QObject* context, Handler handler, NoticeReader readNotice = nullptr,
                            NoticeHandler onNotice = {});

  // Paces a steady port's keyed messages to the display. Once one has reached
  // the receiver, those posted in the next frame wait, each newer one taking
  // the place (and storage) of the waiting one of its key; they go together
  // when the frame ends, or as soon as anything else is posted to any port,
  // ahead of it. So a message is never overtaken by a keyed one posted before
  // it; only a waiting keyed message may be, by a newer one of another key.
  // A keyed message after a frame without any goes at once. Call it on the
  // port's context thread; what was posted before is not affected.
  static void setKeyReader(int64_t port, KeyReader readKey);

  // Closes a port; what is posted to it later, or still queued, is dropped.
  static void close(int64_t port);
  // Closes every port of a context (its owner calls this when it goes away).
  static void closeAllOf(const QObject* context);
  static bool isOpen(int64_t port);
  static int openCount();

  // The post function registered with the core (any thread).
  static bool post(int64_t port, ::CoreValue* message);
  static MvPostCObjectFn postFunction() { return &PortRuntime::post; }

  // Notices absorbed, messages of steady ports that found every slot
  // waiting, and keyed messages replaced by a newer one of their key, since
  // the process started (for tests and benchmarks).
  struct SteadyStats {
    std::uint64_t absorbed = 0;
    std::uint64_t overflowed = 0;
    std::uint64_t coalesced = 0;
  };
  static SteadyStats steadyStats();
};

}  // namespace mirvan::core
