#include "generated/core_bridge.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <cstring>

namespace mirvan::core {

// ---- library --------------------------------------------------------------------------

ExternalLibrary ExternalLibrary::open(const QString& path) {
  QByteArray file = QFile::encodeName(path);
  void* handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    throw LoaderError(QStringLiteral("Failed to load dynamic library '%1': %2")
                          .arg(path, QString::fromUtf8(err ? err : "unknown error")));
  }
  return ExternalLibrary(QStringLiteral("by open(%1)").arg(QFileInfo(path).fileName()),
                         [handle](const char* name) { return ::dlsym(handle, name); });
}

void* ExternalLibrary::resolve(const char* name) const {
  void* p = lookup(name);
  if (p == nullptr)
    throw LoaderError(QStringLiteral("Failed to lookup symbol '%1': undefined symbol (%2)")
                          .arg(QString::fromUtf8(name), description_));
  return p;
}

// ---- bridge ---------------------------------------------------------------------------

struct CoreBridge::State {
  ExternalLibrary library;
  std::array<void*, kFunctionCount> exports{};
  MvFreeSyncResultFn freeSync = nullptr;
  MvNewBytesFn newBytes = nullptr;
  MvNewStringListFn newStringList = nullptr;
  MvShutdownCallback shutdown = nullptr;
};

CoreBridge::CoreBridge(QObject* parent) : QObject(parent) {}

CoreBridge::~CoreBridge() {
  PortRuntime::closeAllOf(this);
  if (state_ && state_->shutdown) state_->shutdown(nullptr);
}

QString CoreBridge::notInitializedText() {
  return QStringLiteral(
      "Bad state: The core bindings have not been initialized yet. "
      "Make sure that CoreBridge::init has completed before calling the core.");
}

CoreBridge* CoreBridge::current() { return qobject_cast<CoreBridge*>(CallContext::current()); }

CoreBridge& CoreBridge::instance() {
  CoreBridge* b = current();
  if (b == nullptr || !b->isInitialized()) throw StateError(notInitializedText());
  return *b;
}

const ExternalLibrary& CoreBridge::library() const {
  if (!state_) throw StateError(notInitializedText());
  return state_->library;
}

void CoreBridge::init(const ExternalLibrary& library) {
  if (state_)
    throw StateError(QStringLiteral(
        "Bad state: The core bindings should not be initialized twice."));
  auto state = std::make_unique<State>();
  state->library = library;

  auto hashFn = reinterpret_cast<MvContentHashFn>(library.resolve(MV_EXPORT_CONTENT_HASH));
  const int32_t coreHash = hashFn();
  if (coreHash != kContentHash)
    throw StateError(QStringLiteral(
                         "Bad state: Content hash on the UI side (%1) is different from the core "
                         "side (%2), indicating that the UI code and the core library are out of "
                         "step. This is only a sanity check; rebuild both from the same API table.")
                         .arg(kContentHash)
                         .arg(coreHash));

  auto storePost = reinterpret_cast<MvStorePostFn>(library.resolve(MV_EXPORT_STORE_POST_FN));
  auto initApi = reinterpret_cast<MvInitRuntimeApiFn>(library.resolve(MV_EXPORT_INIT_RUNTIME_API));
  auto getShutdown =
      reinterpret_cast<MvGetShutdownCallbackFn>(library.resolve(MV_EXPORT_SHUTDOWN_CALLBACK));

  storePost(PortRuntime::postFunction());
  static MvRuntimeApi api{1, 0, PortRuntime::postFunction()};
  (void)initApi(&api);
  state->shutdown = getShutdown();
  state_ = std::move(state);
}

void* CoreBridge::resolveExport(core::FnId id, const char* name) {
  if (!state_) throw StateError(notInitializedText());
  void*& slot = state_->exports[static_cast<size_t>(id)];
  if (slot == nullptr) slot = state_->library.resolve(name);
  return slot;
}

void CoreBridge::freeSyncResult(::CoreValue* result) {
  if (result == nullptr || !state_) return;
  if (state_->freeSync == nullptr) {
    state_->freeSync = reinterpret_cast<MvFreeSyncResultFn>(
        state_->library.lookup(MV_EXPORT_FREE_SYNC_RESULT));
    if (state_->freeSync == nullptr) {
      qWarning("core library has no %s; a result is not released", MV_EXPORT_FREE_SYNC_RESULT);
      return;
    }
  }
  state_->freeSync(result);
}

// ---- encoding -------------------------------------------------------------------------

wire_cst_list_prim_u_8_strict* CoreBridge::Encoder::utf8(const QByteArray& bytes) {
  auto& st = *bridge_.state_;
  if (st.newBytes == nullptr)
    st.newBytes = reinterpret_cast<MvNewBytesFn>(st.library.resolve(MV_EXPORT_NEW_BYTES));
  auto* buf = st.newBytes(static_cast<int32_t>(bytes.size()));
  if (!bytes.isEmpty()) std::memcpy(buf->ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
  return buf;
}

wire_cst_list_prim_u_8_strict* CoreBridge::Encoder::text(const QString& s) { return utf8(s.toUtf8()); }

wire_cst_list_String* CoreBridge::Encoder::list(const QStringList& items) {
  auto& st = *bridge_.state_;
  if (st.newStringList == nullptr)
    st.newStringList =
        reinterpret_cast<MvNewStringListFn>(st.library.resolve(MV_EXPORT_NEW_STRING_LIST));
  auto* l = st.newStringList(static_cast<int32_t>(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) l->ptr[i] = text(items[i]);
  return l;
}

// ---- decoding -------------------------------------------------------------------------

namespace codec {

void typeError(const char* expected, const Value& v) {
  throw CoreTypeError(QStringLiteral("type '%1' is not %2").arg(v.describe(), QLatin1String(expected)));
}

QString asText(const Value& v) {
  if (v.kind != Value::Kind::String) typeError("a text", v);
  return v.s;
}

bool asBool(const Value& v) {
  if (v.kind != Value::Kind::Bool) typeError("a bool", v);
  return v.b;
}

int64_t asInt(const Value& v) {
  if (!v.isInteger()) typeError("an integer", v);
  return v.i;
}

double asDouble(const Value& v) {
  if (v.kind != Value::Kind::Double) typeError("a double", v);
  return v.d;
}

QByteArray asBytes(const Value& v) {
  if (v.kind != Value::Kind::TypedData || v.typedType != MV_TD_UINT8) typeError("a byte list", v);
  return v.bytes;
}

EventToUI asEventToUI(const Value& v) {
  if (v.kind != Value::Kind::Array || v.array.size() != 2 || !v.array[0].isInteger())
    typeError("an EventToUI", v);
  switch (v.array[0].i) {
    case 0:
      return EventToUI::event(asText(v.array[1]));
    case 1:
      return EventToUI::rgba(asInt(v.array[1]));
    default:
      throw CoreException(QStringLiteral("unreachable"));
  }
}

namespace {
bool readInteger(const ::CoreValue* v, int64_t* out) {
  if (v == nullptr) return false;
  if (v->type == MV_CV_INT32) {
    *out = v->value.as_int32;
    return true;
  }
  if (v->type == MV_CV_INT64) {
    *out = v->value.as_int64;
    return true;
  }
  return false;
}
const ::CoreValue* pairElement(const ::CoreValue* v, int index) {
  if (v == nullptr || v->type != MV_CV_ARRAY || v->value.as_array.length != 2) return nullptr;
  return v->value.as_array.values[index];
}
}  // namespace

bool readEventNotice(const ::CoreValue* message, int64_t* notice) {
  int64_t action = 0;
  int64_t tag = 0;
  if (!readInteger(pairElement(message, 0), &action) || action != 0) return false;
  const ::CoreValue* item = pairElement(message, 1);
  return readInteger(pairElement(item, 0), &tag) && tag == 1 &&
         readInteger(pairElement(item, 1), notice);
}

bool readEventText(const ::CoreValue* message, std::string_view* text) {
  int64_t action = 0;
  int64_t tag = 0;
  if (!readInteger(pairElement(message, 0), &action) || action != 0) return false;
  const ::CoreValue* item = pairElement(message, 1);
  if (!readInteger(pairElement(item, 0), &tag) || tag != 0) return false;
  const ::CoreValue* v = pairElement(item, 1);
  if (v == nullptr || v->type != MV_CV_STRING || v->value.as_string == nullptr) return false;
  *text = std::string_view(v->value.as_string);
  return true;
}

const Value& payloadOf(const Value& message, bool textErrors) {
  if (message.kind != Value::Kind::Array || message.array.size() != 2 ||
      !message.array[0].isInteger())
    typeError("a result message", message);
  const int64_t action = message.array[0].i;
  const Value& payload = message.array[1];
  switch (action) {
    case 0:
      return payload;
    case 1:
      if (textErrors) throw CoreError(asText(payload));
      throw CoreException(
          QStringLiteral("Received an error message, but the call has no error decoder: ") +
          payload.describe());
    case 2:
      throw CoreException(QStringLiteral("Unexpected end of stream on a call's reply port"));
    case 3:
      throw PanicException(asText(payload));
    default:
      throw CoreException(QStringLiteral("Unsupported message (action=%1)").arg(action));
  }
}

}  // namespace codec
}  // namespace mirvan::core
