#include "generated/core_value.h"

#include <QStringList>

#include "generated/byte_pool.h"
#include "generated/core_errors.h"

namespace mirvan::core {
namespace {

int elementSize(int32_t typedType) {
  switch (typedType) {
    case MV_TD_UINT8:
      return 1;
    case MV_TD_INT32:
      return 4;
    case MV_TD_INT64:
    case MV_TD_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

Value Value::boolean(bool v) {
  Value r;
  r.kind = Kind::Bool;
  r.b = v;
  return r;
}
Value Value::int32(int32_t v) {
  Value r;
  r.kind = Kind::Int32;
  r.i = v;
  return r;
}
Value Value::int64(int64_t v) {
  Value r;
  r.kind = Kind::Int64;
  r.i = v;
  return r;
}
Value Value::string(const QString& v) {
  Value r;
  r.kind = Kind::String;
  r.s = v;
  return r;
}
Value Value::list(std::vector<Value> items) {
  Value r;
  r.kind = Kind::Array;
  r.array = std::move(items);
  return r;
}

Value Value::fromCore(const ::CoreValue* v) {
  Value r;
  r.assignFromCore(v);
  return r;
}

void Value::assignFromCore(const ::CoreValue* v) {
  kind = Kind::Null;
  b = false;
  i = 0;
  d = 0;
  typedType = MV_TD_UINT8;
  const int32_t type = v ? v->type : MV_CV_NULL;
  // What the new kind does not use goes; an array's elements stay for reuse.
  if (type != MV_CV_STRING) s = QString();
  if (type != MV_CV_TYPED_DATA && type != MV_CV_EXTERNAL_TYPED_DATA) bytes = QByteArray();
  if (type != MV_CV_ARRAY) array.clear();
  if (v == nullptr) return;
  switch (v->type) {
    case MV_CV_NULL:
      break;
    case MV_CV_BOOL:
      kind = Kind::Bool;
      b = v->value.as_bool;
      break;
    case MV_CV_INT32:
      kind = Kind::Int32;
      i = v->value.as_int32;
      break;
    case MV_CV_INT64:
      kind = Kind::Int64;
      i = v->value.as_int64;
      break;
    case MV_CV_DOUBLE:
      kind = Kind::Double;
      d = v->value.as_double;
      break;
    case MV_CV_STRING:
      kind = Kind::String;
      s = QString::fromUtf8(v->value.as_string ? v->value.as_string : "");
      break;
    case MV_CV_ARRAY: {
      kind = Kind::Array;
      // Shrinking keeps the capacity; elements kept are read over in place.
      array.resize(static_cast<size_t>(v->value.as_array.length));
      for (size_t k = 0; k < array.size(); ++k)
        array[k].assignFromCore(v->value.as_array.values[k]);
      break;
    }
    case MV_CV_TYPED_DATA: {
      const auto& t = v->value.as_typed_data;
      kind = Kind::TypedData;
      typedType = t.type;
      bytes = BytePool::shared().copyOf(t.values,
                                        static_cast<qsizetype>(t.length * elementSize(t.type)));
      break;
    }
    case MV_CV_EXTERNAL_TYPED_DATA: {
      const auto& t = v->value.as_external_typed_data;
      kind = Kind::TypedData;
      typedType = t.type;
      bytes =
          BytePool::shared().copyOf(t.data, static_cast<qsizetype>(t.length * elementSize(t.type)));
      if (t.callback != nullptr) t.callback(nullptr, t.peer);
      break;
    }
    default:
      throw CoreException(QStringLiteral("Can't read invalid data type ") + QString::number(v->type));
  }
}

void Value::releaseShared() {
  s = QString();
  bytes = QByteArray();
  for (Value& e : array) e.releaseShared();
}

QString Value::describe() const {
  switch (kind) {
    case Kind::Null:
      return QStringLiteral("null");
    case Kind::Bool:
      return b ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int32:
    case Kind::Int64:
      return QString::number(i);
    case Kind::Double:
      return QString::number(d);
    case Kind::String:
      return s;
    case Kind::Array: {
      QStringList parts;
      for (const auto& e : array) parts << e.describe();
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::TypedData:
      return QStringLiteral("<%1 bytes>").arg(bytes.size());
  }
  return {};
}

}  // namespace mirvan::core
