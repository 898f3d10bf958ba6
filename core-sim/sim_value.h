// Building and freeing the core's message values and argument buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mirvan/core_abi.h"
#include "mirvan/core_api.h"

#define MV_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace mirvan::sim {

struct CoreValueDeleter {
  void operator()(CoreValue* v) const;
};
using CvPtr = std::unique_ptr<CoreValue, CoreValueDeleter>;

void freeCoreValue(CoreValue* v);

CvPtr cvNull();
CvPtr cvBool(bool b);
CvPtr cvI32(int32_t i);
CvPtr cvI64(int64_t i);
CvPtr cvF64(double d);
CvPtr cvStr(const std::string& s);
CvPtr cvBytes(const std::vector<uint8_t>& bytes);
CvPtr cvArray(std::vector<CvPtr> items);
CvPtr cvStrList(const std::vector<std::string>& items);
CvPtr cvI32List(const std::vector<int32_t>& items);

// One reply of the core: [action, payload].
struct Reply {
  int32_t action = 0;  // 0 success, 1 error, 2 end of stream, 3 panic
  CvPtr payload;

  static Reply ok(CvPtr payload) { return {0, std::move(payload)}; }
  static Reply unit() { return {0, cvNull()}; }
  static Reply error(const std::string& text) { return {1, cvStr(text)}; }
  static Reply panic(const std::string& text) { return {3, cvStr(text)}; }
  static Reply end() { return {2, cvNull()}; }
};

// Builds the message array and hands ownership to the caller.
CoreValue* toMessage(Reply reply);

// Decoded arguments of one call, in the core's order.
using Arg = std::variant<std::monostate, bool, int64_t, std::string, std::vector<std::string>>;

struct Args {
  std::vector<Arg> values;
  const std::string& str(size_t i) const;
  std::optional<std::string> optStr(size_t i) const;
  bool boolean(size_t i) const;
  int64_t integer(size_t i) const;
  uint64_t usize(size_t i) const { return static_cast<uint64_t>(integer(i)); }
  const std::vector<std::string>& strList(size_t i) const;
};

// Wire buffers: the core allocates them for the caller and frees them after use.
wire_cst_list_prim_u_8_strict* newBytes(int32_t len);
wire_cst_list_String* newStringList(int32_t len);
std::string takeBytes(wire_cst_list_prim_u_8_strict* buf);              // frees buf
std::vector<std::string> takeStringList(wire_cst_list_String* list);    // frees list

template <class A>
Arg decodeArg(core::WireT<A> w) {
  using namespace core::arg;
  // A constant argument comes as bytes only when it is a text constant.
  if constexpr (std::is_same_v<A, Str> || std::is_same_v<A, Bytes> || std::is_same_v<A, Sink> ||
                (core::IsConstArg<A>::value &&
                 std::is_same_v<core::WireT<A>, wire_cst_list_prim_u_8_strict*>)) {
    if (w == nullptr) return std::monostate{};
    return takeBytes(w);
  } else if constexpr (std::is_same_v<A, OptStr>) {
    if (w == nullptr) return std::monostate{};
    return takeBytes(w);
  } else if constexpr (std::is_same_v<A, StrList>) {
    return takeStringList(w);
  } else if constexpr (std::is_same_v<core::WireT<A>, bool>) {
    return static_cast<bool>(w);
  } else {
    return static_cast<int64_t>(w);
  }
}

// The default success payload of a result kind (what an unscripted core answers).
template <class R>
CvPtr defaultPayload() {
  using namespace core::res;
  if constexpr (std::is_same_v<R, Str>) return cvStr("");
  else if constexpr (std::is_same_v<R, Bool>) return cvBool(false);
  else if constexpr (std::is_same_v<R, I32>) return cvI32(0);
  else if constexpr (std::is_same_v<R, I64> || std::is_same_v<R, Usize>) return cvI64(0);
  else if constexpr (std::is_same_v<R, F64>) return cvF64(0);
  else if constexpr (std::is_same_v<R, StrList> || std::is_same_v<R, BytesList>) return cvArray({});
  else if constexpr (std::is_same_v<R, Bytes>) return cvBytes({});
  else return cvNull();
}

}  // namespace mirvan::sim
