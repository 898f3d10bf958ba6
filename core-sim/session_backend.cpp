#include "session_backend.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sim_options.h"
#include "sim_runtime.h"
#include "sim_state.h"

namespace mirvan::sim {
namespace {

using core::FnId;
using nlohmann::json;

struct Registry {
  std::mutex mutex;
  SessionBackendFactory factory = nullptr;
  int priority = -1;
  std::unique_ptr<SessionBackend> backend;
  bool forceDefault = false;  // a test control: the built-in behaviour only
  std::map<std::string, int64_t> streams;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string toggleKey(const std::string& name) { return "toggle:" + name; }

std::string localListing(const std::string& path, bool showHidden) {
  json entries = json::array();
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!showHidden && name[0] == '.') continue;
      struct stat st {};
      std::string full = path + "/" + name;
      if (::lstat(full.c_str(), &st) != 0) continue;
      entries.push_back({{"name", name},
                         {"entry_type", S_ISDIR(st.st_mode) ? 1 : (S_ISLNK(st.st_mode) ? 2 : 4)},
                         {"modified_time", static_cast<int64_t>(st.st_mtime)},
                         {"size", static_cast<int64_t>(st.st_size)}});
    }
    ::closedir(d);
  }
  return json{{"id", 0}, {"path", path}, {"entries", entries}}.dump();
}

// Keeps per-peer options and toggles in the option store, answers getters with
// stable values, and otherwise accepts every call without doing anything.
class DefaultSessionBackend : public SessionBackend {
 public:
  Reply call(const Call& c) override {
    const Args& a = c.args;
    const std::string sid = a.str(0);
    const std::string peer = peerOfSession(sid);
    switch (c.id) {
      case FnId::session_add_sync:
        return Reply::ok(cvStr(""));
      case FnId::session_start: {
        // Arguments: the stream's port (as text), then the session id.
        const std::string& portText = a.str(0);
        const std::string session = a.str(1);
        int64_t port = 0;
        try {
          port = std::stoll(portText);
        } catch (...) {
          return Reply::error("invalid stream port");
        }
        bindSessionStream(session, port);
        for (const auto& item : scriptedSessionItems(session)) {
          if (item.isFrame)
            emitFrameNotice(session, item.frame, item.delay);
          else
            emitSessionEvent(session, item.eventJson, item.delay);
        }
        return Reply::unit();
      }
      case FnId::session_close:
        endSessionStream(sid);
        return Reply::unit();
      case FnId::session_get_option: {
        std::string v = getPeerOption(peer, a.str(1));
        return Reply::ok(v.empty() ? cvNull() : cvStr(v));
      }
      case FnId::session_get_peer_option:
        return Reply::ok(cvStr(getPeerOption(peer, a.str(1))));
      case FnId::session_peer_option:
        setPeerOption(peer, a.str(1), a.str(2));
        return Reply::unit();
      case FnId::session_get_toggle_option:
        return Reply::ok(cvBool(getPeerOption(peer, toggleKey(a.str(1))) == "Y"));
      case FnId::session_get_toggle_option_sync:
        return Reply::ok(cvBool(getPeerOption(peer, toggleKey(a.str(1))) == "Y"));
      case FnId::session_toggle_option: {
        bool on = getPeerOption(peer, toggleKey(a.str(1))) == "Y";
        setPeerOption(peer, toggleKey(a.str(1)), on ? "" : "Y");
        return Reply::unit();
      }
      case FnId::session_get_image_quality: {
        std::string v = getPeerOption(peer, "image_quality");
        return Reply::ok(cvStr(v.empty() ? "balanced" : v));
      }
      case FnId::session_set_image_quality:
        setPeerOption(peer, "image_quality", a.str(1));
        return Reply::unit();
      case FnId::session_get_custom_image_quality: {
        std::string v = getPeerOption(peer, "custom_image_quality");
        return Reply::ok(cvI32List({v.empty() ? 50 : std::atoi(v.c_str())}));
      }
      case FnId::session_set_custom_image_quality:
        // A custom value puts the session's quality setting on "custom".
        setPeerOption(peer, "custom_image_quality", std::to_string(a.integer(1)));
        setPeerOption(peer, "image_quality", "custom");
        return Reply::unit();
      case FnId::session_get_keyboard_name: {
        std::string v = getPeerOption(peer, "keyboard_mode");
        return Reply::ok(cvStr(v.empty() ? "legacy" : v));
      }
      case FnId::session_set_keyboard_mode:
        setPeerOption(peer, "keyboard_mode", a.str(1));
        return Reply::unit();
      case FnId::session_get_remember:
        return Reply::ok(cvBool(!getPeerOption(peer, "remember").empty()));
      case FnId::session_get_platform:
        return Reply::ok(cvStr(a.boolean(1) ? "Mac OS" : "Linux"));
      case FnId::session_read_local_dir_sync:
        return Reply::ok(cvStr(localListing(a.str(1), a.boolean(2))));
      case FnId::session_supported_hwcodec:
        return Reply::ok(cvStr(R"({"h264":false,"h265":false})"));
      case FnId::session_send_chat:
        return Reply::unit();
      default:
        return Reply::ok(c.defaultPayload());
    }
  }
};

}  // namespace

bool registerSessionBackend(SessionBackendFactory factory, int priority) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (priority <= r.priority) return false;
  r.factory = factory;
  r.priority = priority;
  r.backend.reset();
  return true;
}

std::unique_ptr<SessionBackend> makeDefaultSessionBackend() {
  return std::make_unique<DefaultSessionBackend>();
}

SessionBackend& sessionBackend() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.backend)
    r.backend = (r.factory && !r.forceDefault) ? r.factory() : makeDefaultSessionBackend();
  return *r.backend;
}

void useDefaultSessionBackend(bool on) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.forceDefault = on;
  r.backend.reset();
}

void bindSessionStream(const std::string& sessionId, int64_t port) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams[sessionId] = port;
}

bool hasSessionStream(const std::string& sessionId) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.streams.count(sessionId) != 0;
}

namespace {
bool postToSession(const std::string& sessionId, Reply reply, std::chrono::milliseconds delay) {
  int64_t port = 0;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.streams.find(sessionId);
    if (it == r.streams.end()) return false;
    port = it->second;
  }
  postLater(port, std::move(reply), delay);
  return true;
}

CvPtr eventToUi(int32_t tag, CvPtr value) {
  std::vector<CvPtr> items;
  items.push_back(cvI32(tag));
  items.push_back(std::move(value));
  return cvArray(std::move(items));
}
}  // namespace

bool emitSessionEvent(const std::string& sessionId, const std::string& eventJson,
                      std::chrono::milliseconds delay) {
  return postToSession(sessionId, Reply::ok(eventToUi(0, cvStr(eventJson))), delay);
}

bool emitFrameNotice(const std::string& sessionId, int64_t value, std::chrono::milliseconds delay) {
  return postToSession(sessionId, Reply::ok(eventToUi(1, cvI64(value))), delay);
}

void endSessionStream(const std::string& sessionId) {
  int64_t port = 0;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.streams.find(sessionId);
    if (it == r.streams.end()) return;
    port = it->second;
    r.streams.erase(it);
  }
  postLater(port, Reply::end());
}

void resetSessionStreams() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams.clear();
  r.backend.reset();
  r.forceDefault = false;
}

std::string peerOfSession(const std::string& sessionId) {
  for (std::string_view prefix : {"aibroker_pf_", "ft_", "pf_"})
    if (sessionId.rfind(prefix, 0) == 0) return sessionId.substr(prefix.size());
  return sessionId;
}

}  // namespace mirvan::sim
