// The UI's only road into the core library: binds an opened library, checks
// that it was built from the same function table, and runs the three call
// shapes. One CoreBridge per window engine; nothing here is process-wide except
// the port table of the UI runtime (port_runtime.h).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "generated/call_context.h"
#include "generated/core_errors.h"
#include "generated/core_future.h"
#include "generated/core_types.h"
#include "generated/core_value.h"
#include "generated/port_runtime.h"
#include "mirvan/core_api.h"

namespace mirvan::core {

// The opened core library: resolves exports by name. Tests build one over their
// own resolver to hide or replace exports.
class ExternalLibrary {
 public:
  using Resolver = std::function<void*(const char* name)>;

  ExternalLibrary() = default;
  ExternalLibrary(QString description, Resolver resolver)
      : description_(std::move(description)), resolver_(std::move(resolver)) {}

  // Opens a shared library; raises LoaderError with the loader's text. The
  // library is never closed: the core's threads live as long as the process.
  static ExternalLibrary open(const QString& path);

  bool isValid() const { return static_cast<bool>(resolver_); }
  // "by open(<file name>)", quoted by error texts.
  const QString& description() const { return description_; }
  void* lookup(const char* name) const { return resolver_ ? resolver_(name) : nullptr; }
  // Like lookup, but raises LoaderError when the export is missing.
  void* resolve(const char* name) const;

 private:
  QString description_;
  Resolver resolver_;
};

// ---- facade and result types -------------------------------------------------------

template <class A> struct FacadeOf;
template <> struct FacadeOf<arg::Str> { using type = QString; };
template <> struct FacadeOf<arg::OptStr> { using type = std::optional<QString>; };
template <> struct FacadeOf<arg::Bytes> { using type = QByteArray; };
template <> struct FacadeOf<arg::StrList> { using type = QStringList; };
template <> struct FacadeOf<arg::Bool> { using type = bool; };
template <> struct FacadeOf<arg::Int> { using type = qint64; };
template <> struct FacadeOf<arg::Usize> { using type = quint64; };  // the full 64-bit range
template <> struct FacadeOf<arg::Conn> { using type = ConnType; };
template <class A>
using FacadeT = typename FacadeOf<A>::type;

template <class R> struct ResultOf;
template <> struct ResultOf<res::Unit> { using type = void; };
template <> struct ResultOf<res::Str> { using type = QString; };
template <> struct ResultOf<res::Bool> { using type = bool; };
template <> struct ResultOf<res::I32> { using type = qint32; };
template <> struct ResultOf<res::I64> { using type = qint64; };
template <> struct ResultOf<res::F64> { using type = double; };
template <> struct ResultOf<res::Usize> { using type = quint64; };
template <> struct ResultOf<res::StrList> { using type = QStringList; };
template <> struct ResultOf<res::Bytes> { using type = QByteArray; };
template <> struct ResultOf<res::BytesList> { using type = QList<QByteArray>; };
template <> struct ResultOf<res::OptStr> { using type = std::optional<QString>; };
template <> struct ResultOf<res::OptBool> { using type = std::optional<bool>; };
template <> struct ResultOf<res::OptI32List> { using type = std::optional<QList<qint32>>; };
template <> struct ResultOf<res::StrStream> { using type = void; };
template <> struct ResultOf<res::EventStream> { using type = void; };
template <class R>
using ResultT = typename ResultOf<R>::type;

template <class R> struct StreamItemOf { using type = void; };
template <> struct StreamItemOf<res::StrStream> { using type = QString; };
template <> struct StreamItemOf<res::EventStream> { using type = EventToUI; };

// What an FRB method returns for function D.
template <class D>
using CallResultT = std::conditional_t<
    isStream(D::kShape), CoreStream<typename StreamItemOf<typename D::Result>::type>,
    std::conditional_t<D::kShape == Shape::ASYNC, CoreFuture<ResultT<typename D::Result>>,
                       ResultT<typename D::Result>>>;

// ---- decoding ------------------------------------------------------------------------

namespace codec {

[[noreturn]] void typeError(const char* expected, const Value& v);
QString asText(const Value& v);
bool asBool(const Value& v);
int64_t asInt(const Value& v);
double asDouble(const Value& v);
QByteArray asBytes(const Value& v);
EventToUI asEventToUI(const Value& v);
// A session stream item that is a frame notice, [0, [1, n]], read straight from
// the core's value (the event streams' PortRuntime::NoticeReader).
bool readEventNotice(const ::CoreValue* message, int64_t* notice);
// A session stream item that is an event, [0, [0, text]]: its text, read in
// place from the core's value (valid while the message is).
bool readEventText(const ::CoreValue* message, std::string_view* text);

template <class R>
ResultT<R> decode(const Value& v) {
  using namespace res;
  if constexpr (std::is_same_v<R, Unit> || std::is_same_v<R, StrStream> ||
                std::is_same_v<R, EventStream>) {
    (void)v;
    return;
  } else if constexpr (std::is_same_v<R, Str>) {
    return asText(v);
  } else if constexpr (std::is_same_v<R, Bool>) {
    return asBool(v);
  } else if constexpr (std::is_same_v<R, I32>) {
    return static_cast<qint32>(asInt(v));
  } else if constexpr (std::is_same_v<R, I64>) {
    return asInt(v);
  } else if constexpr (std::is_same_v<R, F64>) {
    return asDouble(v);
  } else if constexpr (std::is_same_v<R, Usize>) {
    return static_cast<quint64>(asInt(v));
  } else if constexpr (std::is_same_v<R, StrList>) {
    if (v.kind != Value::Kind::Array) typeError("a list", v);
    QStringList out;
    for (const auto& e : v.array) out << asText(e);
    return out;
  } else if constexpr (std::is_same_v<R, Bytes>) {
    return asBytes(v);
  } else if constexpr (std::is_same_v<R, BytesList>) {
    if (v.kind != Value::Kind::Array) typeError("a list", v);
    QList<QByteArray> out;
    for (const auto& e : v.array) out << asBytes(e);
    return out;
  } else if constexpr (std::is_same_v<R, OptStr>) {
    if (v.kind == Value::Kind::Null) return std::nullopt;
    return asText(v);
  } else if constexpr (std::is_same_v<R, OptBool>) {
    if (v.kind == Value::Kind::Null) return std::nullopt;
    return asBool(v);
  } else if constexpr (std::is_same_v<R, OptI32List>) {
    if (v.kind == Value::Kind::Null) return std::nullopt;
    if (v.kind != Value::Kind::Array) typeError("a list", v);
    QList<qint32> out;
    for (const auto& e : v.array) out << static_cast<qint32>(asInt(e));
    return out;
  }
}

// Splits a result message [action, payload]. Action 0 answers the payload;
// 1 raises the decoded error (CoreError when `textErrors`, else a plain
// CoreException), 3 raises PanicException, 2 raises for a call that is not a
// stream, any other action raises "Unsupported message (action=N)".
const Value& payloadOf(const Value& message, bool textErrors);

}  // namespace codec

// ---- the bridge ----------------------------------------------------------------------

class CoreBridge : public QObject {
  Q_OBJECT

 public:
  explicit CoreBridge(QObject* parent = nullptr);
  ~CoreBridge() override;

  // Binds the library: checks the content hash, registers the post function,
  // initialises the runtime API and takes the shutdown callback. Raises
  // StateError on a second init or a hash mismatch, LoaderError when a helper
  // export is missing; a failed init leaves the bridge uninitialised.
  void init(const ExternalLibrary& library);
  bool isInitialized() const { return static_cast<bool>(state_); }
  const ExternalLibrary& library() const;

  // The current engine's bridge (see CallContext). Raises the not-initialised
  // StateError when there is none or it is not initialised.
  static CoreBridge& instance();
  static CoreBridge* current();

  // Runs core function D with the facade's arguments (FRB's methods call this).
  template <class D, class... F>
  CallResultT<D> invoke(const F&... args);

  // Runs asynchronous function D with its reply going to `port`, which the
  // caller keeps open (RepeatedCall).
  template <class D, class... F>
  void invokeOnPort(int64_t port, const F&... args);

  // Number of native calls made by this bridge (for tests and benchmarks).
  quint64 nativeCallCount() const { return nativeCalls_; }

 private:
  struct State;
  class Encoder;

  template <class D>
  typename D::Export exportOf();
  void* resolveExport(core::FnId id, const char* name);
  void freeSyncResult(::CoreValue* result);
  static QString notInitializedText();

  template <class D, class Tuple>
  auto encodeArgs(Encoder& enc, const Tuple& facade, const QString& sink);
  template <class D, class... F>
  ::CoreValue* callSyncExport(const QString& sink, const F&... args);
  template <class R>
  ResultT<R> finishSync(::CoreValue* raw, bool textErrors);
  template <class D, class... F>
  CallResultT<D> invokeSync(const F&... args);
  template <class D, class... F>
  CallResultT<D> invokeAsync(const F&... args);
  template <class D, class... F>
  CallResultT<D> invokeStream(const F&... args);

  std::unique_ptr<State> state_;
  quint64 nativeCalls_ = 0;
};

// Argument encoding into core-allocated buffers.
class CoreBridge::Encoder {
 public:
  explicit Encoder(CoreBridge& bridge) : bridge_(bridge) {}
  wire_cst_list_prim_u_8_strict* text(const QString& s);
  wire_cst_list_prim_u_8_strict* utf8(const QByteArray& bytes);
  wire_cst_list_String* list(const QStringList& items);

 private:
  CoreBridge& bridge_;
};

// One asynchronous core function called over and over by one owner (a frame
// fetch for every frame). Every call names the same port, which stays open
// while this object lives; a reply is read into a slot the port keeps and
// handed to onValue or onError in the turn it is delivered, on the bridge's
// thread. Nothing is made per call: no port, promise or continuation. Replies
// to calls made while one is in flight would share the port, so the owner asks
// inFlight() and calls the plain way then.
template <class D>
class RepeatedCall {
 public:
  using T = ResultT<typename D::Result>;
  using ValueFn = typename detail::ValueFnOf<T>::type;
  using ErrorFn = std::function<void(const CoreFailure&)>;

  RepeatedCall(CoreBridge& bridge, ValueFn onValue, ErrorFn onError);
  ~RepeatedCall() { PortRuntime::close(port_); }
  RepeatedCall(const RepeatedCall&) = delete;
  RepeatedCall& operator=(const RepeatedCall&) = delete;

  // The bridge the calls go to; null once it is gone.
  CoreBridge* bridge() const { return bridge_.data(); }
  bool inFlight() const { return state_->inFlight; }
  // Raises like the bridge's call when the export is missing (nothing is then
  // in flight) or the bridge is gone.
  template <class... F>
  void call(const F&... args);

 private:
  struct State {
    ValueFn onValue;
    ErrorFn onError;
    bool inFlight = false;
  };
  QPointer<CoreBridge> bridge_;
  std::shared_ptr<State> state_;
  int64_t port_ = 0;
};

}  // namespace mirvan::core

#include "generated/core_bridge_impl.h"
