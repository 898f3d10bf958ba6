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
  if (v == nullptr) return {};
  Value r;
  switch (v->type) {
    case MV_CV_NULL:
      break;
    case MV_CV_BOOL:
      return boolean(v->value.as_bool);
    case MV_CV_INT32:
      return int32(v->value.as_int32);
    case MV_CV_INT64:
      return int64(v->value.as_int64);
    case MV_CV_DOUBLE:
      r.kind = Kind::Double;
      r.d = v->value.as_double;
      break;
    case MV_CV_STRING:
      return string(QString::fromUtf8(v->value.as_string ? v->value.as_string : ""));
    case MV_CV_ARRAY: {
      r.kind = Kind::Array;
      r.array.reserve(static_cast<size_t>(v->value.as_array.length));
      for (intptr_t i = 0; i < v->value.as_array.length; ++i)
        r.array.push_back(fromCore(v->value.as_array.values[i]));
      break;
    }
    case MV_CV_TYPED_DATA: {
      const auto& t = v->value.as_typed_data;
      r.kind = Kind::TypedData;
      r.typedType = t.type;
      r.bytes = BytePool::shared().copyOf(t.values,
                                          static_cast<qsizetype>(t.length * elementSize(t.type)));
      break;
    }
    case MV_CV_EXTERNAL_TYPED_DATA: {
      const auto& t = v->value.as_external_typed_data;
      r.kind = Kind::TypedData;
      r.typedType = t.type;
      r.bytes =
          BytePool::shared().copyOf(t.data, static_cast<qsizetype>(t.length * elementSize(t.type)));
      if (t.callback != nullptr) t.callback(nullptr, t.peer);
      break;
    }
    default:
      throw CoreException(QStringLiteral("Can't read invalid data type ") + QString::number(v->type));
  }
  return r;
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
