// Template part of core_bridge.h: argument encoding and the three call shapes.
#pragma once

namespace mirvan::core {
namespace detail {

template <class> struct IsKStr : std::false_type {};
template <FixedStr S> struct IsKStr<arg::KStr<S>> : std::true_type {};
template <class> struct IsKBool : std::false_type {};
template <bool B> struct IsKBool<arg::KBool<B>> : std::true_type {};
template <class> struct IsKInt : std::false_type {};
template <int64_t V> struct IsKInt<arg::KInt<V>> : std::true_type {};

// Position of each argument among the caller's arguments (-1: filled in here).
template <class... A>
constexpr std::array<int, sizeof...(A)> callerIndices() {
  std::array<int, sizeof...(A)> out{};
  int next = 0;
  int i = 0;
  ((out[i++] = kIsCallerArg<A> ? next++ : -1), ...);
  return out;
}

// Arguments of a core function that the facade's caller passes.
template <class L, class... Out> struct CallerArgs;
template <class... Out>
struct CallerArgs<TypeList<>, Out...> {
  using type = TypeList<Out...>;
};
template <class A, class... Rest, class... Out>
struct CallerArgs<TypeList<A, Rest...>, Out...> {
  using type = typename std::conditional_t<kIsCallerArg<A>, CallerArgs<TypeList<Rest...>, Out..., A>,
                                           CallerArgs<TypeList<Rest...>, Out...>>::type;
};

inline void logUnhandled(const CoreFailure& f) {
  qWarning("Unhandled asynchronous error: %s", qUtf8Printable(f.text()));
}

}  // namespace detail

template <class D>
typename D::Export CoreBridge::exportOf() {
  return reinterpret_cast<typename D::Export>(resolveExport(D::kId, D::kExport));
}

template <class D, class Tuple>
auto CoreBridge::encodeArgs(Encoder& enc, const Tuple& facade, const QString& sink) {
  auto one = [&]<class A, int K>() -> WireT<A> {
    using namespace arg;
    if constexpr (std::is_same_v<A, Sink>) {
      return enc.text(sink);
    } else if constexpr (detail::IsKStr<A>::value) {
      return enc.utf8(QByteArray(A::value.data(), static_cast<qsizetype>(A::value.size())));
    } else if constexpr (detail::IsKBool<A>::value || detail::IsKInt<A>::value) {
      return A::value;
    } else if constexpr (std::is_same_v<A, KNone>) {
      return nullptr;
    } else {
      const auto& v = std::get<K>(facade);
      if constexpr (std::is_same_v<A, Str>) return enc.text(v);
      else if constexpr (std::is_same_v<A, OptStr>) return v ? enc.text(*v) : nullptr;
      else if constexpr (std::is_same_v<A, Bytes>) return enc.utf8(v);
      else if constexpr (std::is_same_v<A, StrList>) return enc.list(v);
      else if constexpr (std::is_same_v<A, Bool>) return static_cast<bool>(v);
      else if constexpr (std::is_same_v<A, Int>) return static_cast<int64_t>(v);
      else if constexpr (std::is_same_v<A, Usize>) return static_cast<int64_t>(v);  // low 64 bits
      else if constexpr (std::is_same_v<A, Conn>) return static_cast<int32_t>(v);
    }
  };
  return [&]<class... A>(TypeList<A...>) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // Braced initialisation encodes strictly in the core's order.
      return std::tuple<WireT<A>...>{
          one.template operator()<A, detail::callerIndices<A...>()[I]>()...};
    }(std::index_sequence_for<A...>{});
  }(typename D::Args{});
}

template <class D, class... F>
CallResultT<D> CoreBridge::invoke(const F&... args) {
  if constexpr (D::kShape == Shape::SYNC)
    return invokeSync<D>(args...);
  else if constexpr (D::kShape == Shape::ASYNC)
    return invokeAsync<D>(args...);
  else
    return invokeStream<D>(args...);
}

template <class D, class... F>
::CoreValue* CoreBridge::callSyncExport(const QString& sink, const F&... args) {
  try {
    auto fn = exportOf<D>();
    Encoder enc(*this);
    auto wires = encodeArgs<D>(enc, std::forward_as_tuple(args...), sink);
    ++nativeCalls_;
    return std::apply(fn, wires);
  } catch (const PanicException&) {
    throw;
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception&) {
    throw PanicException(QStringLiteral("EXECUTE_SYNC_ABORT ") + errorText(std::current_exception()));
  }
}

template <class R>
ResultT<R> CoreBridge::finishSync(::CoreValue* raw, bool textErrors) {
  // Freed exactly once, after decoding, also when decoding raises.
  struct Free {
    CoreBridge* bridge;
    ::CoreValue* raw;
    ~Free() { bridge->freeSyncResult(raw); }
  } guard{this, raw};
  if (raw == nullptr) throw PanicException(QStringLiteral("EXECUTE_SYNC_ABORT the core returned no result"));
  Value message = Value::fromCore(raw);
  return codec::decode<R>(codec::payloadOf(message, textErrors));
}

template <class D, class... F>
CallResultT<D> CoreBridge::invokeSync(const F&... args) {
  return finishSync<typename D::Result>(callSyncExport<D>(QString(), args...), false);
}

template <class D, class... F>
CallResultT<D> CoreBridge::invokeAsync(const F&... args) {
  using T = ResultT<typename D::Result>;
  auto fn = exportOf<D>();  // a missing export raises here, before any future exists
  Encoder enc(*this);
  auto wires = encodeArgs<D>(enc, std::forward_as_tuple(args...), QString());
  CorePromise<T> promise;
  QPointer<CoreBridge> self(this);
  int64_t port = PortRuntime::open(
      this,
      [promise, self](PortMessage&& m) mutable {
        CallContext::Scope scope(self.data());
        try {
          if (m.error) std::rethrow_exception(m.error);
          const Value& payload = codec::payloadOf(m.value, false);
          if constexpr (std::is_void_v<T>)
            promise.complete();
          else
            promise.complete(codec::decode<typename D::Result>(payload));
        } catch (...) {
          promise.fail(std::current_exception());
        }
      },
      /*oneShot=*/true);
  ++nativeCalls_;
  std::apply([&](auto... w) { fn(port, w...); }, wires);
  return promise.future();
}

template <class D, class... F>
CallResultT<D> CoreBridge::invokeStream(const F&... args) {
  using Item = typename StreamItemOf<typename D::Result>::type;
  CoreStream<Item> stream;
  std::weak_ptr<detail::StreamState<Item>> weak = stream.state();
  QPointer<CoreBridge> self(this);
  auto onMessage = [weak, self](PortMessage&& m) {
    auto s = weak.lock();
    if (!s) return;
    CallContext::Scope scope(self.data());
    using Done = typename detail::StreamState<Item>::Done;
    try {
      if (m.error) std::rethrow_exception(m.error);
      const Value& msg = m.value;
      if (msg.kind == Value::Kind::Array && msg.array.size() == 2 && msg.array[0].isInteger() &&
          msg.array[0].i == 2) {
        s->push(Done{});
        return;
      }
      const Value& payload = codec::payloadOf(msg, true);
      if constexpr (std::is_same_v<Item, QString>)
        s->push(codec::asText(payload));
      else
        s->push(codec::asEventToUI(payload));
    } catch (...) {
      s->push(CoreFailure(std::current_exception()));
    }
  };
  int64_t port = 0;
  if constexpr (std::is_same_v<Item, EventToUI>) {
    // A session's stream carries a frame notice for every frame: those travel
    // as bare numbers, without a message to allocate.
    port = PortRuntime::openSteady(this, std::move(onMessage), &codec::readEventNotice,
                                   [weak, self](int64_t notice) {
                                     auto s = weak.lock();
                                     if (!s) return;
                                     CallContext::Scope scope(self.data());
                                     s->push(EventToUI::rgba(notice));
                                   });
  } else {
    port = PortRuntime::open(this, std::move(onMessage));
  }
  stream.state()->closePort = [port] { PortRuntime::close(port); };
  stream.state()->port = port;
  const QString sink = QString::number(port);
  try {
    if constexpr (D::kShape == Shape::STREAM_SYNC) {
      // An error result is raised from the call, and the caller gets no stream.
      finishSync<res::Unit>(callSyncExport<D>(sink, args...), true);
    } else {
      auto fn = exportOf<D>();
      Encoder enc(*this);
      auto wires = encodeArgs<D>(enc, std::forward_as_tuple(args...), sink);
      CorePromise<void> started;
      int64_t reply = PortRuntime::open(
          this,
          [started, self](PortMessage&& m) mutable {
            CallContext::Scope scope(self.data());
            try {
              if (m.error) std::rethrow_exception(m.error);
              codec::payloadOf(m.value, true);
              started.complete();
            } catch (...) {
              started.fail(std::current_exception());
            }
          },
          true);
      // Nobody awaits the start: an error surfaces as an unhandled error of the engine.
      started.future().then(this, {}, &detail::logUnhandled);
      ++nativeCalls_;
      std::apply([&](auto... w) { fn(reply, w...); }, wires);
    }
  } catch (...) {
    stream.cancel();
    throw;
  }
  return stream;
}

template <class D, class... F>
void CoreBridge::invokeOnPort(int64_t port, const F&... args) {
  static_assert(D::kShape == Shape::ASYNC, "only an asynchronous call answers on a port");
  auto fn = exportOf<D>();
  Encoder enc(*this);
  auto wires = encodeArgs<D>(enc, std::forward_as_tuple(args...), QString());
  ++nativeCalls_;
  std::apply([&](auto... w) { fn(port, w...); }, wires);
}

template <class D>
RepeatedCall<D>::RepeatedCall(CoreBridge& bridge, ValueFn onValue, ErrorFn onError)
    : bridge_(&bridge), state_(std::make_shared<State>()) {
  state_->onValue = std::move(onValue);
  state_->onError = std::move(onError);
  QPointer<CoreBridge> self(&bridge);
  std::weak_ptr<State> weak = state_;
  port_ = PortRuntime::openSteady(&bridge, [weak, self](PortMessage&& m) {
    auto state = weak.lock();
    if (!state) return;
    CallContext::Scope scope(self.data());
    state->inFlight = false;
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
    try {
      if (m.error) std::rethrow_exception(m.error);
      const Value& payload = codec::payloadOf(m.value, false);
      if constexpr (std::is_void_v<T>) {
        value.emplace();
      } else {
        value.emplace(codec::decode<typename D::Result>(payload));
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (state->onError) state->onError(CoreFailure(error));
    } else if (state->onValue) {
      if constexpr (std::is_void_v<T>)
        state->onValue();
      else
        state->onValue(*value);
    }
  });
}

template <class D>
template <class... F>
void RepeatedCall<D>::call(const F&... args) {
  CoreBridge* bridge = bridge_.data();
  if (bridge == nullptr) throw StateError(QStringLiteral("The core bindings are gone"));
  state_->inFlight = true;
  try {
    bridge->template invokeOnPort<D>(port_, args...);
  } catch (...) {
    state_->inFlight = false;
    throw;
  }
}

}  // namespace mirvan::core
