// The C interface of the simulated core: one export per row of core_api.def and
// the run-time helpers the bindings look up.
#include <cstdlib>
#include <cstring>

#include "session_backend.h"
#include "sim_call.h"
#include "sim_runtime.h"
#include "sim_state.h"

namespace mirvan::sim {

Reply runCall(const Call& c) {
  recordCall(c.name, c.args);
  if (auto f = failureFor(c.name)) return Reply{f->action, cvStr(f->payload)};
  try {
    if (c.name.starts_with("session_") || c.id == core::FnId::main_get_frame)
      return sessionBackend().call(c);
    return handleCoreCall(c);
  } catch (const std::exception& e) {
    return Reply::panic(e.what());
  }
}

namespace {

template <class D, class... W, class... A>
Args decodeAll(core::TypeList<A...>, W... w) {
  static_assert(sizeof...(A) == sizeof...(W));
  return Args{{decodeArg<A>(w)...}};
}

template <class D>
Call makeCall(int64_t replyPort, Args args) {
  return Call{D::kId, D::kName, D::kShape, std::move(args), replyPort,
              &defaultPayload<typename D::Result>};
}

template <class D, class... W>
CoreValue* runSync(W... w) {
  Call c = makeCall<D>(0, decodeAll<D>(typename D::Args{}, w...));
  return toMessage(runCall(c));
}

template <class D, class... W>
void runAsync(int64_t port, W... w) {
  Call c = makeCall<D>(port, decodeAll<D>(typename D::Args{}, w...));
  Reply r = runCall(c);
  postLater(port, std::move(r), delayFor(c.name));
}

}  // namespace
}  // namespace mirvan::sim

// Parameter lists of the exports, from the argument kinds of a row.
#define MV_PP_NARGS(...) MV_PP_NARGS_I(__VA_ARGS__ __VA_OPT__(, ) 10,9,8,7,6,5,4,3,2,1,0)
#define MV_PP_NARGS_I(_1,_2,_3,_4,_5,_6,_7,_8,_9,_10, N, ...) N
#define MV_PP_CAT(a, b) MV_PP_CAT_I(a, b)
#define MV_PP_CAT_I(a, b) a##b
#define MV_W(A) ::mirvan::core::WireT<::mirvan::core::arg::A>
// ", W<A0> a0, W<A1> a1" (leading comma) and ", a0, a1"
#define MV_PP_PARAMS(...) MV_PP_CAT(MV_PP_P, MV_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)
#define MV_PP_NAMES(...) MV_PP_CAT(MV_PP_N, MV_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)
#define MV_PP_P0()
#define MV_PP_N0()
#define MV_PP_P1(A0), MV_W(A0) a0
#define MV_PP_N1(A0), a0
#define MV_PP_P2(A0,A1), MV_W(A0) a0, MV_W(A1) a1
#define MV_PP_N2(A0,A1), a0, a1
#define MV_PP_P3(A0,A1,A2), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2
#define MV_PP_N3(A0,A1,A2), a0, a1, a2
#define MV_PP_P4(A0,A1,A2,A3), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3
#define MV_PP_N4(A0,A1,A2,A3), a0, a1, a2, a3
#define MV_PP_P5(A0,A1,A2,A3,A4), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4
#define MV_PP_N5(A0,A1,A2,A3,A4), a0, a1, a2, a3, a4
#define MV_PP_P6(A0,A1,A2,A3,A4,A5), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4, MV_W(A5) a5
#define MV_PP_N6(A0,A1,A2,A3,A4,A5), a0, a1, a2, a3, a4, a5
#define MV_PP_P7(A0,A1,A2,A3,A4,A5,A6), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4, MV_W(A5) a5, MV_W(A6) a6
#define MV_PP_N7(A0,A1,A2,A3,A4,A5,A6), a0, a1, a2, a3, a4, a5, a6
#define MV_PP_P8(A0,A1,A2,A3,A4,A5,A6,A7), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4, MV_W(A5) a5, MV_W(A6) a6, MV_W(A7) a7
#define MV_PP_N8(A0,A1,A2,A3,A4,A5,A6,A7), a0, a1, a2, a3, a4, a5, a6, a7
#define MV_PP_P9(A0,A1,A2,A3,A4,A5,A6,A7,A8), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4, MV_W(A5) a5, MV_W(A6) a6, MV_W(A7) a7, MV_W(A8) a8
#define MV_PP_N9(A0,A1,A2,A3,A4,A5,A6,A7,A8), a0, a1, a2, a3, a4, a5, a6, a7, a8
#define MV_PP_P10(A0,A1,A2,A3,A4,A5,A6,A7,A8,A9), MV_W(A0) a0, MV_W(A1) a1, MV_W(A2) a2, MV_W(A3) a3, MV_W(A4) a4, MV_W(A5) a5, MV_W(A6) a6, MV_W(A7) a7, MV_W(A8) a8, MV_W(A9) a9
#define MV_PP_N10(A0,A1,A2,A3,A4,A5,A6,A7,A8,A9), a0, a1, a2, a3, a4, a5, a6, a7, a8, a9

#define MV_EXPORT_SYNC(name, ARGS)                                                 \
  MV_SIM_EXPORT CoreValue* wire_##name(MV_PP_STRIP(MV_PP_PARAMS ARGS)) {           \
    return ::mirvan::sim::runSync<::mirvan::core::fn::name>(MV_PP_STRIP(MV_PP_NAMES ARGS)); \
  }
#define MV_EXPORT_ASYNC(name, ARGS)                                                \
  MV_SIM_EXPORT void wire_##name(int64_t port_ MV_PP_PARAMS ARGS) {                \
    ::mirvan::sim::runAsync<::mirvan::core::fn::name>(port_ MV_PP_NAMES ARGS);     \
  }
// Drops the leading comma of a generated list (empty lists stay empty).
#define MV_PP_STRIP(...) MV_PP_STRIP_I(__VA_ARGS__)
#define MV_PP_STRIP_I(...) __VA_OPT__(MV_PP_STRIP_J(__VA_ARGS__))
#define MV_PP_STRIP_J(first, ...) __VA_ARGS__

#define MV_SHAPE_SYNC MV_EXPORT_SYNC
#define MV_SHAPE_STREAM_SYNC MV_EXPORT_SYNC
#define MV_SHAPE_ASYNC MV_EXPORT_ASYNC
#define MV_SHAPE_STREAM_ASYNC MV_EXPORT_ASYNC
#define MV_CORE_FN(name, camel, shape, R, ARGS) MV_SHAPE_##shape(name, ARGS)
#include "mirvan/core_api.def"
#undef MV_CORE_FN

// ---- run-time helpers -----------------------------------------------------------

namespace {
void shutdownCallback(void*) {
  // One engine is going away; the core keeps serving the others in this process.
}
}  // namespace

MV_SIM_EXPORT int32_t mirvan_get_content_hash(void) {
  return static_cast<int32_t>(static_cast<uint32_t>(mirvan::core::kContentHash) +
                              static_cast<uint32_t>(mirvan::sim::contentHashDelta()));
}

MV_SIM_EXPORT void mirvan_store_post_cobject(MvPostCObjectFn post) {
  mirvan::sim::setPostFunction(post);
}

MV_SIM_EXPORT intptr_t mirvan_init_runtime_api(void* api) {
  auto* table = static_cast<MvRuntimeApi*>(api);
  if (table != nullptr && table->post != nullptr && !mirvan::sim::hasPostFunction())
    mirvan::sim::setPostFunction(table->post);
  return 0;
}

MV_SIM_EXPORT MvShutdownCallback mirvan_get_shutdown_callback(void) { return &shutdownCallback; }

MV_SIM_EXPORT void mirvan_free_sync_result(CoreValue* result) { mirvan::sim::freeCoreValue(result); }

MV_SIM_EXPORT wire_cst_list_prim_u_8_strict* mirvan_new_list_prim_u_8_strict(int32_t len) {
  return mirvan::sim::newBytes(len);
}

MV_SIM_EXPORT wire_cst_list_String* mirvan_new_list_String(int32_t len) {
  return mirvan::sim::newStringList(len);
}
