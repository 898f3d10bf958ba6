// Compile-time description of every core function, generated from core_api.def.
// Both the bindings and the simulated core include this header, so the wire
// types, the shapes and the content hash cannot drift apart.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "mirvan/core_abi.h"

namespace mirvan::core {

// A string literal usable as a template argument (KStr<"ru">).
template <std::size_t N>
struct FixedStr {
  char text[N]{};
  constexpr FixedStr(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class... T>
struct TypeList {
  static constexpr std::size_t size = sizeof...(T);
};

// ---- argument kinds ---------------------------------------------------------
namespace arg {
struct Str {};
struct OptStr {};
struct Bytes {};
struct StrList {};
struct Bool {};
struct Int {};
struct Usize {};
struct Conn {};
struct Sink {};  // a stream's port number as decimal text; added by the bindings
template <FixedStr S>
struct KStr {
  static constexpr std::string_view value = S.view();
};
template <bool B>
struct KBool {
  static constexpr bool value = B;
};
template <int64_t V>
struct KInt {
  static constexpr int64_t value = V;
};
struct KNone {};  // an optional text that is always absent
}  // namespace arg

// ---- result kinds -----------------------------------------------------------
namespace res {
struct Unit {};
struct Str {};
struct Bool {};
struct I32 {};
struct I64 {};
struct F64 {};
struct Usize {};
struct StrList {};
struct Bytes {};
struct BytesList {};
struct OptStr {};
struct OptBool {};
struct OptI32List {};
struct StrStream {};
struct EventStream {};
}  // namespace res

enum class Shape { SYNC, ASYNC, STREAM_SYNC, STREAM_ASYNC };

constexpr bool isStream(Shape s) { return s == Shape::STREAM_SYNC || s == Shape::STREAM_ASYNC; }
constexpr bool takesReplyPort(Shape s) { return s == Shape::ASYNC || s == Shape::STREAM_ASYNC; }

// ---- wire (C) types of arguments ---------------------------------------------
template <class A>
struct WireOf;
template <> struct WireOf<arg::Str> { using type = wire_cst_list_prim_u_8_strict*; };
template <> struct WireOf<arg::OptStr> { using type = wire_cst_list_prim_u_8_strict*; };
template <> struct WireOf<arg::Bytes> { using type = wire_cst_list_prim_u_8_strict*; };
template <> struct WireOf<arg::StrList> { using type = wire_cst_list_String*; };
template <> struct WireOf<arg::Bool> { using type = bool; };
template <> struct WireOf<arg::Int> { using type = int64_t; };
template <> struct WireOf<arg::Usize> { using type = int64_t; };
template <> struct WireOf<arg::Conn> { using type = int32_t; };
template <> struct WireOf<arg::Sink> { using type = wire_cst_list_prim_u_8_strict*; };
template <FixedStr S> struct WireOf<arg::KStr<S>> { using type = wire_cst_list_prim_u_8_strict*; };
template <bool B> struct WireOf<arg::KBool<B>> { using type = bool; };
template <int64_t V> struct WireOf<arg::KInt<V>> { using type = int64_t; };
template <> struct WireOf<arg::KNone> { using type = wire_cst_list_prim_u_8_strict*; };
template <class A>
using WireT = typename WireOf<A>::type;

// Whether an argument is filled in by the facade rather than by the caller.
template <class A> struct IsConstArg : std::false_type {};
template <FixedStr S> struct IsConstArg<arg::KStr<S>> : std::true_type {};
template <bool B> struct IsConstArg<arg::KBool<B>> : std::true_type {};
template <int64_t V> struct IsConstArg<arg::KInt<V>> : std::true_type {};
template <> struct IsConstArg<arg::KNone> : std::true_type {};
template <class A>
constexpr bool kIsCallerArg = !IsConstArg<A>::value && !std::is_same_v<A, arg::Sink>;

// ---- function descriptors -----------------------------------------------------
enum class FnId : int {
#define MV_CORE_FN(name, camel, shape, R, ARGS) name,
#include "mirvan/core_api.def"
#undef MV_CORE_FN
};

constexpr int kFunctionCount = 0
#define MV_CORE_FN(name, camel, shape, R, ARGS) +1
#include "mirvan/core_api.def"
#undef MV_CORE_FN
    ;

template <Shape S, class R, class Sig>
struct FnDef;
template <Shape S, class R, class... A>
struct FnDef<S, R, void(A...)> {
  static constexpr Shape kShape = S;
  using Result = R;
  using Args = TypeList<A...>;
  using SyncExport = CoreValue* (*)(WireT<A>...);
  using AsyncExport = void (*)(int64_t, WireT<A>...);
  using Export = std::conditional_t<takesReplyPort(S), AsyncExport, SyncExport>;
};

namespace fn {
using namespace arg;
#define MV_CORE_FN(name_, camel_, shape_, R_, ARGS_)                               \
  struct name_ : FnDef<Shape::shape_, res::R_, void ARGS_> {                       \
    static constexpr FnId kId = FnId::name_;                                       \
    static constexpr const char* kName = #name_;                                   \
    static constexpr const char* kExport = MV_EXPORT_PREFIX #name_;                \
  };
#include "mirvan/core_api.def"
#undef MV_CORE_FN
}  // namespace fn

constexpr std::array<const char*, kFunctionCount> kFunctionNames = {
#define MV_CORE_FN(name, camel, shape, R, ARGS) #name,
#include "mirvan/core_api.def"
#undef MV_CORE_FN
};

constexpr std::array<Shape, kFunctionCount> kFunctionShapes = {
#define MV_CORE_FN(name, camel, shape, R, ARGS) Shape::shape,
#include "mirvan/core_api.def"
#undef MV_CORE_FN
};

// ---- content hash -------------------------------------------------------------
// The text of the table as the preprocessor sees it, so comments and layout of
// the .def file do not matter but every name, shape and type does.
inline constexpr char kApiText[] =
#define MV_CORE_FN(...) #__VA_ARGS__ "\n"
#include "mirvan/core_api.def"
#undef MV_CORE_FN
    ;

constexpr int32_t contentHashOf(std::string_view text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return static_cast<int32_t>(h);
}

inline constexpr int32_t kContentHash = contentHashOf(kApiText);

constexpr int countShape(Shape s) {
  int n = 0;
  for (Shape x : kFunctionShapes) n += (x == s) ? 1 : 0;
  return n;
}
static_assert(kFunctionCount == 131, "the core has 131 functions");
static_assert(countShape(Shape::SYNC) == 96 && countShape(Shape::ASYNC) == 33 &&
              countShape(Shape::STREAM_SYNC) + countShape(Shape::STREAM_ASYNC) == 2);

// Function index by core name, or -1.
constexpr int functionIndex(std::string_view name) {
  for (int i = 0; i < kFunctionCount; ++i)
    if (name == kFunctionNames[i]) return i;
  return -1;
}

}  // namespace mirvan::core
