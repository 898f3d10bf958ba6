// One call into the simulated core, as the exports decode it.
#pragma once

#include <string_view>

#include "sim_value.h"

namespace mirvan::sim {

using DefaultPayloadFn = CvPtr (*)();

struct Call {
  core::FnId id;
  std::string_view name;
  core::Shape shape;
  Args args;
  int64_t replyPort = 0;              // asynchronous calls only
  DefaultPayloadFn defaultPayload;    // success payload of an unscripted core
};

// Runs a call: test controls first, then the function's behaviour.
Reply runCall(const Call& call);

// Behaviour of the main_, cm_, updater_ and other functions (sim_functions.cpp).
Reply handleCoreCall(const Call& call);

}  // namespace mirvan::sim
