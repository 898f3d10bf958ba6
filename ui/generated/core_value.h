// The UI's own copy of a CoreValue message, taken before the core's memory is
// released. Results and stream items are decoded from it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "mirvan/core_abi.h"

namespace mirvan::core {

struct Value {
  enum class Kind { Null, Bool, Int32, Int64, Double, String, Array, TypedData };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  QString s;
  std::vector<Value> array;
  int32_t typedType = MV_TD_UINT8;  // for TypedData
  QByteArray bytes;                 // TypedData elements, raw

  bool isInteger() const { return kind == Kind::Int32 || kind == Kind::Int64; }
  // A short form for error texts.
  QString describe() const;

  // Copies a message value; large typed data goes into a recycled buffer of
  // BytePool::shared(). External typed data is copied and then released
  // through its callback. An unknown tag raises CoreException
  // "Can't read invalid data type N".
  static Value fromCore(const ::CoreValue* v);
  // The same into this value, reusing its storage: a message of the shape the
  // value held before is read without allocating (its typed data still goes to
  // the pool). On an exception the value is left part-read.
  void assignFromCore(const ::CoreValue* v);
  // Lets go of the text and bytes this value and its elements hold (a pooled
  // buffer is free again) but keeps the elements' storage for the next read.
  void releaseShared();

  static Value null() { return {}; }
  static Value boolean(bool v);
  static Value int32(int32_t v);
  static Value int64(int64_t v);
  static Value string(const QString& v);
  static Value list(std::vector<Value> items);
};

}  // namespace mirvan::core
