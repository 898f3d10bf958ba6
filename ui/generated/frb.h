// FRB: one static method per core function, named by the core name in camel
// case (main_get_option -> FRB::mainGetOption). Each takes the function's
// arguments minus the constants the table fixes (for example
// FRB::mainChangeLanguage() always sends "ru"), and answers
//   synchronous functions:   the value (or throws),
//   asynchronous functions:  CoreFuture<value>,
//   streams:                 CoreStream<item>.
// Calls go to the current engine's bridge; without one, or before its init,
// they throw StateError and the core is not touched.
#pragma once

#include "generated/core_bridge.h"

namespace mirvan {

namespace core::detail {
template <class D, class L>
struct FacadeFn;
template <class D, class... A>
struct FacadeFn<D, TypeList<A...>> {
  static CallResultT<D> call(const FacadeT<A>&... args) {
    return CoreBridge::instance().invoke<D>(args...);
  }
};
template <class D>
using FacadeOfFn = FacadeFn<D, typename CallerArgs<typename D::Args>::type>;
}  // namespace core::detail

class FRB {
 public:
  FRB() = delete;
#define MV_CORE_FN(name, camel, shape, R, ARGS) \
  static constexpr auto camel = &core::detail::FacadeOfFn<core::fn::name>::call;
#include "mirvan/core_api.def"
#undef MV_CORE_FN
};

}  // namespace mirvan
