// Futures and streams of the UI thread.
//
//   FRB::mainGetVersion().then(this, [](const QString& v) { ... },
//                                    [](const CoreFailure& e) { ... });
//   auto events = FRB::sessionStart(id);
//   events.listen(this, [](const EventToUI& item) { ... }, onError, onDone);
//
// Continuations always run later, on the owner's thread, in their own turn of
// the event loop; they never run inside the call that completes the future.
// When the owner is destroyed first they are dropped. They run with the call
// context (engine) that was current when they were attached.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "generated/call_context.h"
#include "generated/core_errors.h"

namespace mirvan::core {

namespace detail {

template <class T>
struct ValueFnOf {
  using type = std::function<void(const T&)>;
};
template <>
struct ValueFnOf<void> {
  using type = std::function<void()>;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs fn on owner's thread in a later turn, with `context` current, unless
// the owner is gone by then.
inline void runLater(QObject* owner, QPointer<QObject> context, std::function<void()> fn) {
  if (owner == nullptr) return;
  QMetaObject::invokeMethod(
      owner,
      [context, fn = std::move(fn)] {
        CallContext::Scope scope(context.data());
        fn();
      },
      Qt::QueuedConnection);
}

template <class T>
struct FutureState {
  struct Continuation {
    QPointer<QObject> owner;
    QPointer<QObject> context;
    typename ValueFnOf<T>::type onValue;
    std::function<void(const CoreFailure&)> onError;
  };
  bool done = false;
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  std::vector<Continuation> continuations;

  void dispatch(const Continuation& c) {
    if (c.owner.isNull()) return;
    if (error) {
      if (!c.onError) return;
      runLater(c.owner.data(), c.context, [fn = c.onError, e = error] { fn(CoreFailure(e)); });
    } else if (c.onValue) {
      if constexpr (std::is_void_v<T>)
        runLater(c.owner.data(), c.context, [fn = c.onValue] { fn(); });
      else
        runLater(c.owner.data(), c.context, [fn = c.onValue, v = *value] { fn(v); });
    }
  }

  void finish() {
    done = true;
    auto pending = std::move(continuations);
    continuations.clear();
    for (const auto& c : pending) dispatch(c);
  }
};

}  // namespace detail

template <class T>
class CorePromise;

template <class T>
class CoreFuture {
 public:
  using ValueFn = typename detail::ValueFnOf<T>::type;
  using ErrorFn = std::function<void(const CoreFailure&)>;

  CoreFuture() : state_(std::make_shared<detail::FutureState<T>>()) {}

  // Attaches a continuation. `owner` decides the thread and the lifetime: if
  // it is destroyed before the result arrives, nothing runs. A failure with no
  // onError is dropped here (see ignoreErrors/logErrors for intent).
  const CoreFuture& then(QObject* owner, ValueFn onValue, ErrorFn onError = {}) const {
    typename detail::FutureState<T>::Continuation c{owner, CallContext::current(),
                                                     std::move(onValue), std::move(onError)};
    if (state_->done)
      state_->dispatch(c);
    else
      state_->continuations.push_back(std::move(c));
    return *this;
  }

  const CoreFuture& onError(QObject* owner, ErrorFn fn) const { return then(owner, {}, std::move(fn)); }

  bool isFinished() const { return state_->done; }
  bool hasError() const { return state_->done && static_cast<bool>(state_->error); }
  std::exception_ptr error() const { return state_->error; }
  // The value of a finished future; rethrows its error.
  auto value() const {
    if (!state_->done) throw StateError(QStringLiteral("The future has not completed yet"));
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

  static CoreFuture ready(detail::Stored<T> v = {}) {
    CoreFuture f;
    f.state_->value = std::move(v);
    f.state_->done = true;
    return f;
  }
  static CoreFuture failed(std::exception_ptr e) {
    CoreFuture f;
    f.state_->error = std::move(e);
    f.state_->done = true;
    return f;
  }

 private:
  friend class CorePromise<T>;
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The completing side of a future. Completing twice is ignored.
template <class T>
class CorePromise {
 public:
  CoreFuture<T> future() const { return future_; }
  bool isCompleted() const { return future_.state_->done; }

  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  void complete(U v) {
    if (isCompleted()) return;
    future_.state_->value = std::move(v);
    future_.state_->finish();
  }
  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  void complete() {
    if (isCompleted()) return;
    future_.state_->value = std::monostate{};
    future_.state_->finish();
  }
  void fail(std::exception_ptr e) {
    if (isCompleted()) return;
    future_.state_->error = std::move(e);
    future_.state_->finish();
  }

 private:
  CoreFuture<T> future_;
};

// ---- streams -------------------------------------------------------------------

namespace detail {

// A first-in first-out queue that keeps its storage when it runs empty: a
// stream drained as it fills allocates nothing once warm, where a deque frees
// and makes a block every few items.
template <class E>
class ItemQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  void push_back(E e) { items_.push_back(std::move(e)); }
  E takeFront() {
    E e = std::move(items_[head_++]);
    if (head_ == items_.size()) clear();
    return e;
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<E> items_;
  std::size_t head_ = 0;
};

template <class T>
struct StreamState : std::enable_shared_from_this<StreamState<T>> {
  struct Done {};
  using Event = std::variant<T, CoreFailure, Done>;

  ItemQueue<Event> buffer;
  bool subscribed = false;
  bool paused = false;
  bool ended = false;      // the end (or an error) has been queued or delivered
  bool cancelled = false;
  bool flushQueued = false;
  QPointer<QObject> owner;
  QPointer<QObject> context;
  std::function<void(const T&)> onItem;
  std::function<void(const CoreFailure&)> onError;
  std::function<void()> onDone;
  std::function<void()> closePort;  // set by the sink
  int64_t port = 0;                  // where the core posts the items (set by the sink)

  ~StreamState() {
    if (closePort) closePort();
  }

  void push(Event e) {
    if (cancelled || ended) return;
    if (!std::holds_alternative<T>(e)) {
      ended = true;
      if (closePort) closePort();
    }
    buffer.push_back(std::move(e));
    drain();
  }

  // Delivers buffered events while subscribed and not paused. Runs either in
  // a port delivery turn or in a queued flush turn, never inside listen().
  void drain() {
    if (!subscribed || paused || cancelled || flushQueued) return;
    if (owner.isNull()) {
      cancel();
      return;
    }
    CallContext::Scope scope(context.data());
    auto keep = this->shared_from_this();
    while (!buffer.empty() && subscribed && !paused && !cancelled) {
      Event e = buffer.takeFront();
      if (auto* item = std::get_if<T>(&e)) {
        if (onItem) onItem(*item);
      } else if (auto* err = std::get_if<CoreFailure>(&e)) {
        if (onError) onError(*err);
        if (onDone) onDone();
        subscribed = false;
      } else {
        if (onDone) onDone();
        subscribed = false;
      }
      if (owner.isNull()) {
        cancel();
        return;
      }
    }
  }

  void scheduleFlush() {
    if (flushQueued || owner.isNull()) return;
    flushQueued = true;
    std::weak_ptr<StreamState> weak = this->shared_from_this();
    QMetaObject::invokeMethod(
        owner.data(),
        [weak] {
          if (auto s = weak.lock()) {
            s->flushQueued = false;
            s->drain();
          }
        },
        Qt::QueuedConnection);
  }

  void cancel() {
    if (cancelled) return;
    cancelled = true;
    buffer.clear();
    if (closePort) closePort();
    onItem = nullptr;
    onError = nullptr;
    onDone = nullptr;
  }
};

}  // namespace detail

// A single-subscriber stream. Items posted before listen() are buffered and
// delivered in order after it; cancel() closes the port, and what the core
// posts afterwards is dropped. Destroying the owner cancels the stream.
template <class T>
class CoreStream {
 public:
  CoreStream() : state_(std::make_shared<detail::StreamState<T>>()) {}

  void listen(QObject* owner, std::function<void(const T&)> onItem,
              std::function<void(const CoreFailure&)> onError = {},
              std::function<void()> onDone = {}) const {
    auto& s = *state_;
    if (s.subscribed || s.cancelled) throw StateError(QStringLiteral("Stream has already been listened to"));
    s.subscribed = true;
    s.owner = owner;
    s.context = CallContext::current();
    s.onItem = std::move(onItem);
    s.onError = std::move(onError);
    s.onDone = std::move(onDone);
    if (owner != nullptr) {
      std::weak_ptr<detail::StreamState<T>> weak = state_;
      QObject::connect(owner, &QObject::destroyed, [weak] {
        if (auto st = weak.lock()) st->cancel();
      });
    }
    s.scheduleFlush();
  }

  void pause() const { state_->paused = true; }
  void resume() const {
    state_->paused = false;
    state_->scheduleFlush();
  }
  void cancel() const { state_->cancel(); }
  bool isCancelled() const { return state_->cancelled; }
  bool isEnded() const { return state_->ended; }

  // The producing side (the bindings' stream sink).
  const std::shared_ptr<detail::StreamState<T>>& state() const { return state_; }

 private:
  std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace mirvan::core
