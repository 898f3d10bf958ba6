// The simulated core's test controls, found in the core library that
// MIRVAN_CORE_LIB names: reset, drain, the session clock, peer scenarios, where a
// peer's port leads, what the core was last asked, and events posted to a
// session's stream.
#pragma once

#include <dlfcn.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace mirvan::testing {

struct SimControls {
  void (*reset)() = nullptr;
  void (*drain)() = nullptr;
  void (*manualClock)(bool) = nullptr;
  void (*advance)(int64_t) = nullptr;
  void (*scenario)(const char*, const char*) = nullptr;
  void (*peerPort)(const char*, int32_t, int32_t) = nullptr;
  uint64_t (*frameCounter)(const char*) = nullptr;
  char* (*lastArgs)(const char*) = nullptr;
  char* (*optionsPath)() = nullptr;
  // Posts an event to a session's stream from the core's posting thread.
  bool (*emitSessionEvent)(const char* session, const char* json) = nullptr;
};

inline SimControls& sim() {
  static SimControls c = [] {
    SimControls s;
    void* h = ::dlopen(qgetenv("MIRVAN_CORE_LIB").constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(::dlerror());
    auto bind = [h](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
      if (!slot) throw std::runtime_error(name);
    };
    bind(s.reset, "mirvan_sim_reset");
    bind(s.drain, "mirvan_sim_drain");
    bind(s.manualClock, "mirvan_sim_session_manual_clock");
    bind(s.advance, "mirvan_sim_session_advance");
    bind(s.scenario, "mirvan_sim_session_scenario");
    bind(s.peerPort, "mirvan_sim_peer_port");
    bind(s.frameCounter, "mirvan_sim_session_frame_counter");
    bind(s.lastArgs, "mirvan_sim_last_args");
    bind(s.optionsPath, "mirvan_sim_options_path");
    bind(s.emitSessionEvent, "mirvan_sim_emit_session_event");
    return s;
  }();
  return c;
}

}  // namespace mirvan::testing
