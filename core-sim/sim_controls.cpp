// Test and demo controls of the simulated core, exported beside the core's own
// interface under the mirvan_sim_ prefix. The real core has none of these; the
// bindings never call them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "controller_sim.h"
#include "session_backend.h"
#include "sim_options.h"
#include "sim_runtime.h"
#include "sim_state.h"
#include "sim_world.h"

namespace {

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

char* dupString(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

std::mutex gTranslationsMutex;
std::map<std::string, std::string>& translations() {
  static std::map<std::string, std::string> t;
  return t;
}

// Most keys are English texts and stand for themselves in the simulated core's
// one language; these are names, and the core's language tables give their text.
const std::map<std::string, std::string>& namedKeys() {
  static const std::map<std::string, std::string> keys = {
      {"JumpLink", "Open link"},
      {"android_new_connection_tip", "Someone wants to control this computer."},
      {"not_close_tcp_tip", "Keep this window open while you use the tunnels"},
      {"config_screen", "Allow screen recording"},
      {"config_acc", "Allow accessibility"},
      {"tag_home", "Home"},
      {"android_sending_wol", "Sending Wake-on-LAN to "},
      {"WOL", "Wake-on-LAN"},
  };
  return keys;
}

}  // namespace

// The core's text translation. The simulated core answers what tests teach it,
// the text of a named key, and otherwise the key itself.
MV_SIM_EXPORT char* translate(const char* text, const char* locale) {
  std::string key = str(text);
  std::string answer = key;
  {
    std::lock_guard lock(gTranslationsMutex);
    auto it = translations().find(str(locale) + "\n" + key);
    if (it != translations().end()) {
      answer = it->second;
    } else if (auto named = namedKeys().find(key); named != namedKeys().end()) {
      answer = named->second;
    }
  }
  return dupString(answer);
}

// Forgets every control, record, stream and in-memory option, and reads the
// config folder (MIRVAN_SIM_CONFIG_DIR) and the scenario file again.
MV_SIM_EXPORT void mirvan_sim_reset(void) {
  mirvan::sim::drainPosts();
  mirvan::sim::resetState();
  mirvan::sim::resetSessionStreams();
  mirvan::sim::resetControllers();
  mirvan::sim::world().reset();
  std::lock_guard lock(gTranslationsMutex);
  translations().clear();
}

// Keys: id, uuid, permanent_password, temporary_password, version.
MV_SIM_EXPORT bool mirvan_sim_set_identity(const char* key, const char* value) {
  return mirvan::sim::setIdentityField(str(key), str(value));
}

// The result code a checked setter, two-factor or fleet call answers; NULL clears.
MV_SIM_EXPORT void mirvan_sim_set_result_code(const char* fn, const char* code) {
  mirvan::sim::setResultCode(str(fn), code ? std::optional<std::string>(code) : std::nullopt);
}

// Makes a function answer [action, payload text] (1 error, 3 panic, 2 end);
// action < 0 clears.
MV_SIM_EXPORT void mirvan_sim_fail_call(const char* fn, int32_t action, const char* payload) {
  if (action < 0)
    mirvan::sim::setFailure(str(fn), std::nullopt);
  else
    mirvan::sim::setFailure(str(fn), mirvan::sim::Failure{action, str(payload)});
}

// Delays the answer of an asynchronous function; 0 clears.
MV_SIM_EXPORT void mirvan_sim_delay_call(const char* fn, int32_t ms) {
  mirvan::sim::setDelay(str(fn), ms);
}

// Added to the content hash the core reports (0: the true hash).
MV_SIM_EXPORT void mirvan_sim_set_content_hash_delta(int32_t delta) {
  mirvan::sim::setContentHashDelta(delta);
}

// Emits one global event to every open global stream of `app_kind` (every kind
// when NULL or empty); answers how many streams it went to.
MV_SIM_EXPORT int32_t mirvan_sim_emit_global_event(const char* app_kind, const char* json) {
  return mirvan::sim::emitGlobalEvent(str(app_kind), str(json));
}

// Ends the global streams of `app_kind` (all when NULL or empty).
MV_SIM_EXPORT int32_t mirvan_sim_end_global_streams(const char* app_kind) {
  return mirvan::sim::endGlobalStreams(str(app_kind));
}

MV_SIM_EXPORT bool mirvan_sim_emit_session_event(const char* session_id, const char* json) {
  return mirvan::sim::emitSessionEvent(str(session_id), str(json));
}

MV_SIM_EXPORT bool mirvan_sim_emit_frame_notice(const char* session_id, int64_t value) {
  return mirvan::sim::emitFrameNotice(str(session_id), value);
}

// Sessions answered by the built-in behaviour only (options and scripted events),
// without the richer session simulation; cleared by mirvan_sim_reset.
MV_SIM_EXPORT void mirvan_sim_use_default_session_backend(bool on) {
  mirvan::sim::useDefaultSessionBackend(on);
}

MV_SIM_EXPORT void mirvan_sim_end_session_stream(const char* session_id) {
  mirvan::sim::endSessionStream(str(session_id));
}

// Posts a raw [action, text] message to any port (for tests of the delivery path).
MV_SIM_EXPORT void mirvan_sim_post_text(int64_t port, int32_t action, const char* text) {
  mirvan::sim::postLater(port, mirvan::sim::Reply{action, mirvan::sim::cvStr(str(text))});
}

// Replaces part of the simulated world from JSON (see sim_world.h for the keys).
MV_SIM_EXPORT bool mirvan_sim_set(const char* key, const char* json) {
  return mirvan::sim::world().set(str(key), str(json));
}

MV_SIM_EXPORT void mirvan_sim_set_translation(const char* locale, const char* key, const char* value) {
  std::lock_guard lock(gTranslationsMutex);
  translations()[str(locale) + "\n" + str(key)] = str(value);
}

// How many times the core function was called since the last reset.
MV_SIM_EXPORT int64_t mirvan_sim_call_count(const char* fn) {
  return mirvan::sim::callCount(str(fn));
}

// The last arguments of a core function as a JSON array (secrets masked), or ""
// when it was not called. The caller frees the text with free().
MV_SIM_EXPORT char* mirvan_sim_last_args(const char* fn) {
  return dupString(mirvan::sim::lastArgsJson(str(fn)));
}

// The arguments of every call of a core function since the last reset, oldest
// first, as a JSON array of argument arrays. The caller frees the text with free().
MV_SIM_EXPORT char* mirvan_sim_call_history(const char* fn) {
  return dupString(mirvan::sim::callHistoryJson(str(fn)));
}

// The options file of this process (the caller frees the text with free()).
MV_SIM_EXPORT char* mirvan_sim_options_path(void) {
  return dupString(mirvan::sim::optionsFilePath());
}

// Waits until every queued result and stream item has been posted.
MV_SIM_EXPORT void mirvan_sim_drain(void) { mirvan::sim::drainPosts(); }
