// How the simulated core answers the session_ functions (and main_get_frame).
// Everything a session does goes through one SessionBackend, so a richer
// simulation is added as its own file that registers a backend with a higher
// priority; the built-in default only keeps options and the session streams.
#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim_call.h"

namespace mirvan::sim {

class SessionBackend {
 public:
  virtual ~SessionBackend() = default;
  // One session_ call or main_get_frame. Runs on the caller's thread; anything it
  // emits later goes through the session stream helpers below.
  virtual Reply call(const Call& call) = 0;
};

using SessionBackendFactory = std::unique_ptr<SessionBackend> (*)();
// Registers a backend; the factory with the highest priority is used (the default
// has priority 0). Call it from a static initialiser of the backend's own file.
bool registerSessionBackend(SessionBackendFactory factory, int priority);
SessionBackend& sessionBackend();
// Makes sessionBackend() the built-in one regardless of registrations (tests of
// the bindings that need a quiet session); cleared by a reset.
void useDefaultSessionBackend(bool on);
// The built-in behaviour, for backends that only refine a few functions.
std::unique_ptr<SessionBackend> makeDefaultSessionBackend();

// Session streams: the port each started session posts its EventToUI items to.
void bindSessionStream(const std::string& sessionId, int64_t port);
bool hasSessionStream(const std::string& sessionId);
// Items are [0, json text] (an event) and [1, n] (a frame notice).
bool emitSessionEvent(const std::string& sessionId, const std::string& eventJson,
                      std::chrono::milliseconds delay = {});
bool emitFrameNotice(const std::string& sessionId, int64_t value,
                     std::chrono::milliseconds delay = {});
// Posts end-of-stream and forgets the stream.
void endSessionStream(const std::string& sessionId);
void resetSessionStreams();

// The peer id behind a session key ("ft_", "pf_" and "aibroker_pf_" removed).
std::string peerOfSession(const std::string& sessionId);

}  // namespace mirvan::sim
