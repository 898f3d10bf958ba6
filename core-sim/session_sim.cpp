#include "session_sim.h"

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "file_sim.h"
#include "port_relay.h"
#include "session_backend.h"
#include "sim_call.h"
#include "sim_files.h"
#include "sim_options.h"
#include "sim_state.h"
#include "sim_value.h"
#include "sim_world.h"

namespace mirvan::sim {

uint64_t frameCounterOf(const uint8_t* bytes, size_t length) {
  if (length < 8) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

namespace {

using core::FnId;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kDemoWindowsPeer = "987654321";

enum class SessionKind { remote, files, tunnels };

SessionKind kindOf(const std::string& key) {
  if (key.rfind("ft_", 0) == 0) return SessionKind::files;
  if (key.rfind("pf_", 0) == 0 || key.rfind("aibroker_pf_", 0) == 0) return SessionKind::tunnels;
  return SessionKind::remote;
}

struct SimDisplay {
  double x = 0;
  double y = 0;
  int width = 0;
  int height = 0;
};

struct TimelineItem {
  int64_t atMs = 0;
  json event;
};

struct Scenario {
  std::string password = "mirvan";
  bool remembered = false;
  bool waitingPrompt = false;  // "password_prompt": "waiting"
  int64_t acceptAfterMs = 0;
  std::string tfa;
  std::map<std::string, std::string> tfaReplies;
  std::string outcome = "connect";
  int offlineReconnects = -1;
  int errorBoxes = 1;
  int64_t lostAfterMs = 0;
  int lostReconnects = 0;
  json userSessions = json::array();
  std::vector<SimDisplay> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  int currentDisplay = 0;
  std::string platform = "Mac OS";
  std::string hostname = "sim-peer";
  std::string username = "demo";
  std::string version = "1.3.0";
  bool sasEnabled = false;
  json permissions = {{"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
                      {"file", "true"},     {"restart", "true"},   {"recording", "true"}};
  bool cursor = true;
  int fps = 30;
  std::vector<TimelineItem> timeline;
  json hwcodec = {{"h264", true}, {"h265", true}};
  bool recorder = true;
  int64_t restartMs = 4000;
  json files;                         // the peer's sandbox (file_sim.h)
  json portForwards = json::array();  // saved tunnels
  std::map<int, std::string> ports;   // peer port -> local address
  std::string chatReply = "Got it: {text}";
  int64_t chatReplyMs = 800;
  std::string chatGreeting;
  int64_t chatGreetingMs = 1500;
  // Update of the peer's own copy, asked for by the controller.
  struct Update {
    bool supported = false;
    bool allowed = false;
    std::string check = "available";  // or an outcome: "up_to_date", "denied", ...
    std::string version = "1.4.0";
    std::string message;
    int64_t stepMs = 800;      // between the install's reports
    int64_t offlineMs = 30000;  // installing: offline this long, then back updated
  } update;
  std::string aiExec = "false";  // the host's answer to session_request_ai_exec
};

// One tunnel per local port: the list without the one on `port`.
json withoutTunnel(const json& list, int port) {
  json out = json::array();
  for (const auto& e : list)
    if (!(e.is_array() && !e.empty() && e[0] == port)) out.push_back(e);
  return out;
}

bool isPortNumber(const json& v) {
  if (!v.is_number_integer()) return false;
  const int64_t port = v.get<int64_t>();
  return port >= 1 && port <= 65535;
}

// The saved tunnels that name two ports; any other entry (a port of 70000 or -5
// would listen on what is left of it in 16 bits) stays closed.
std::vector<Tunnel> tunnelsOf(const json& list) {
  std::vector<Tunnel> out;
  if (!list.is_array()) return out;
  for (const auto& t : list) {
    if (!t.is_array() || t.size() != 3 || !isPortNumber(t[0]) || !t[1].is_string() ||
        !isPortNumber(t[2]))
      continue;
    out.push_back({t[0].get<int>(), t[1].get<std::string>(), t[2].get<int>()});
  }
  return out;
}

void applyScenario(Scenario& s, const json& j) {
  if (!j.is_object()) return;
  auto str = [&](const char* k, std::string& out) {
    if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
  };
  auto flag = [&](const char* k, bool& out) {
    if (j.contains(k) && j[k].is_boolean()) out = j[k].get<bool>();
  };
  auto integer = [&](const char* k, auto& out) {
    if (j.contains(k) && j[k].is_number_integer()) out = j[k].get<std::decay_t<decltype(out)>>();
  };
  str("password", s.password);
  str("outcome", s.outcome);
  str("platform", s.platform);
  str("hostname", s.hostname);
  str("username", s.username);
  str("version", s.version);
  str("tfa", s.tfa);
  flag("remembered", s.remembered);
  flag("cursor", s.cursor);
  flag("sas_enabled", s.sasEnabled);
  flag("recorder", s.recorder);
  if (j.contains("password_prompt") && j["password_prompt"].is_string())
    s.waitingPrompt = j["password_prompt"] == "waiting";
  integer("accept_after_ms", s.acceptAfterMs);
  integer("offline_reconnects", s.offlineReconnects);
  integer("error_boxes", s.errorBoxes);
  integer("lost_after_ms", s.lostAfterMs);
  integer("lost_reconnects", s.lostReconnects);
  integer("restart_ms", s.restartMs);
  integer("current_display", s.currentDisplay);
  if (j.contains("fps") && j["fps"].is_number_integer())
    s.fps = std::clamp(j["fps"].get<int>(), 1, 120);
  if (j.contains("tfa_replies") && j["tfa_replies"].is_object()) {
    s.tfaReplies.clear();
    for (auto it = j["tfa_replies"].begin(); it != j["tfa_replies"].end(); ++it)
      if (it->is_string()) s.tfaReplies[it.key()] = it->get<std::string>();
  }
  if (j.contains("user_sessions") && j["user_sessions"].is_array())
    s.userSessions = j["user_sessions"];
  if (j.contains("permissions") && j["permissions"].is_object()) s.permissions = j["permissions"];
  if (j.contains("files") && j["files"].is_object()) s.files = j["files"];
  if (j.contains("port_forwards") && j["port_forwards"].is_array())
    s.portForwards = j["port_forwards"];
  if (j.contains("ai_exec") && j["ai_exec"].is_string()) s.aiExec = j["ai_exec"];
  if (j.contains("ports") && j["ports"].is_object()) {
    for (auto it = j["ports"].begin(); it != j["ports"].end(); ++it) {
      try {
        const int port = std::stoi(it.key());
        if (it->is_number_integer())
          s.ports[port] = std::to_string(it->get<int>());
        else if (it->is_string())
          s.ports[port] = it->get<std::string>();
      } catch (...) {
      }
    }
  }
  if (j.contains("hwcodec") &&
      (j["hwcodec"].is_object() || j["hwcodec"].is_string() || j["hwcodec"].is_null()))
    s.hwcodec = j["hwcodec"];
  str("chat_reply", s.chatReply);
  str("chat_greeting", s.chatGreeting);
  integer("chat_reply_ms", s.chatReplyMs);
  integer("chat_greeting_ms", s.chatGreetingMs);
  if (j.contains("remote_update") && j["remote_update"].is_object()) {
    const json& u = j["remote_update"];
    Scenario::Update& up = s.update;
    up.supported = u.value("supported", up.supported);
    up.allowed = u.value("allowed", up.allowed);
    up.check = u.value("check", up.check);
    up.version = u.value("version", up.version);
    up.message = u.value("message", up.message);
    up.stepMs = u.value("step_ms", up.stepMs);
    up.offlineMs = u.value("offline_ms", up.offlineMs);
  }
  if (j.contains("timeline") && j["timeline"].is_array()) {
    s.timeline.clear();
    for (const auto& t : j["timeline"]) {
      if (!t.is_object() || !t.contains("event") || !t["event"].is_object()) continue;
      s.timeline.push_back({t.value("at_ms", int64_t{0}), t["event"]});
    }
  }
  if (j.contains("displays") && j["displays"].is_array()) {
    s.displays.clear();
    for (const auto& d : j["displays"]) {
      if (!d.is_object()) continue;
      SimDisplay sd;
      sd.x = d.value("x", 0.0);
      sd.y = d.value("y", 0.0);
      sd.width = std::clamp(d.value("width", 0), 0, 16384);
      sd.height = std::clamp(d.value("height", 0), 0, 16384);
      s.displays.push_back(sd);
    }
  }
}

enum class Phase { idle, awaitingPassword, awaitingTfa, awaitingUserSession, connected, ended };

// Frame buffers lent to replies, and kept as a session's latest painted
// frame; a buffer is free again when none of them holds it. A buffer whose
// reply is never read (its port was closed) is not handed back; the pool then
// simply makes another.
class FramePool {
 public:
  struct Buffer {
    std::vector<uint8_t> bytes;
    int users = 0;
  };
  Buffer* acquire(size_t len) {
    std::lock_guard lock(mutex_);
    for (auto& b : buffers_) {
      if (b->users == 0 && b->bytes.size() == len) {
        b->users = 1;
        return b.get();
      }
    }
    // Forget idle buffers of other sizes (a display switch) before growing.
    std::erase_if(buffers_, [](const auto& b) { return b->users == 0; });
    buffers_.push_back(std::make_unique<Buffer>());
    buffers_.back()->bytes.resize(len ? len : 1);
    buffers_.back()->users = 1;
    return buffers_.back().get();
  }
  void retain(Buffer* b) {
    std::lock_guard lock(mutex_);
    ++b->users;
  }
  void release(Buffer* b) {
    std::lock_guard lock(mutex_);
    --b->users;
  }
  static void releaseCallback(void*, void* peer) { framePool().release(static_cast<Buffer*>(peer)); }
  static FramePool& framePool() {
    static FramePool* pool = new FramePool;  // outlives replies still queued at exit
    return *pool;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};
FramePool& framePool() { return FramePool::framePool(); }

struct SimSession;

// Something the peer does later, at a time of the session's clock.
struct SimTimer {
  int64_t at = 0;
  std::function<void(SimSession&)> fire;
};

struct SimSession {
  std::string key;
  std::string peer;
  SessionKind kind = SessionKind::remote;
  Scenario scenario;
  Phase phase = Phase::idle;
  int currentDisplay = 0;
  int fps = 30;
  uint64_t frameCounter = 0;
  int64_t connectedAt = 0;
  int64_t nextFrameAt = 0;
  int64_t nextQualityAt = 0;
  int64_t nextCursorAt = 0;
  int64_t framesThisSecond = 0;
  int64_t lastFps = 0;
  int cursorStep = 0;
  // What this connection has been through, so that reconnects do not ask again.
  bool authenticated = false;
  bool tfaPassed = false;
  std::optional<int64_t> userSession;
  bool timelinePlayed = false;
  int offlineLeft = 0;
  int errorBoxesLeft = 0;
  int lostLeft = 0;
  int64_t offlineUntil = 0;  // installing an update: offline until then
  bool updated = false;
  std::vector<SimTimer> timers;
  std::vector<Tunnel> added;  // the forwards added through this session
  std::unique_ptr<std::ofstream> recording;
  std::string recordingPath;
};

json displayJson(const SimDisplay& d) {
  return {{"x", d.x}, {"y", d.y}, {"width", d.width}, {"height", d.height}};
}

// A 16 x 16 arrow: black outline, white fill, transparent elsewhere.
json arrowCursorColors() {
  json colors = json::array();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool inside = x <= y && x < 11 && y < 15;
      const bool edge = inside && (x == 0 || x == y || y == 14 || x == 10);
      const int v = edge ? 0 : 255;
      colors.push_back(inside ? v : 0);
      colors.push_back(inside ? v : 0);
      colors.push_back(inside ? v : 0);
      colors.push_back(inside ? 255 : 0);
    }
  }
  return colors;
}

// Fills one BGRA frame: a gradient per display, a moving bar and band, and
// the counter in the first 8 bytes.
void paintFrame(uint8_t* out, int w, int h, int display, uint64_t counter) {
  auto* px = reinterpret_cast<uint32_t*>(out);
  const int barW = std::max(1, w / 12);
  const int barX = static_cast<int>((counter * 16) % static_cast<uint64_t>(std::max(1, w)));
  const int bandH = std::max(1, h / 16);
  const int bandY = static_cast<int>((counter * 6) % static_cast<uint64_t>(std::max(1, h)));
  const uint32_t tint = display == 0 ? 0x00203060u : 0x00602030u;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = px + static_cast<size_t>(y) * w;
    const uint32_t g = static_cast<uint32_t>((y * 160) / std::max(1, h));
    const bool inBand = y >= bandY && y < bandY + bandH;
    const uint32_t base = 0xFF000000u | tint | (g << 8);
    std::fill_n(row, w, inBand ? 0xFF3A7BD5u : base);
    const int x0 = barX;
    const int x1 = std::min(w, barX + barW);
    if (x1 > x0) std::fill_n(row + x0, x1 - x0, 0xFFF0F0F0u);
  }
  if (static_cast<size_t>(w) * h * 4 >= 8) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(counter >> (8 * i));
  }
}

// The built-in demo peers, one for each outcome the App handles (the README
// lists them). A scenario file may replace any of them.
std::map<std::string, json> demoPeers() {
  const json twoDisplays = json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                        {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}}});
  return {
      // Its agent daemon is this machine's (port 21118), and its user lets the AI change it.
      {kDemoPeer,
       {{"remembered", true},
        {"hostname", "demo-mac"},
        {"username", "demo"},
        {"ai_exec", "true"},
        {"ports", {{"21118", 21118}}}}},
      {kDemoWindowsPeer,
       {{"remembered", true},
        {"platform", "Windows"},
        {"hostname", "demo-pc"},
        {"username", "demo"},
        {"sas_enabled", true},
        {"hwcodec", {{"h264", true}, {"h265", false}}},
        {"remote_update",
         {{"supported", true}, {"allowed", true}, {"check", "available"}, {"version", "1.4.0"}}},
        {"permissions",
         {{"keyboard", "true"},
          {"clipboard", "true"},
          {"audio", "true"},
          {"file", "true"},
          {"restart", "true"},
          {"recording", "true"}}}}},
      {"111222333",
       {{"password_prompt", "waiting"}, {"accept_after_ms", 8000}, {"hostname", "front-desk"}}},
      {"222333444",
       {{"tfa", "123456"},
        {"tfa_replies", {{"111111", "reused"}, {"222222", "clock"}}},
        {"hostname", "secure-mac"}}},
      {"333444555",
       {{"remembered", true},
        {"outcome", "lost"},
        {"lost_after_ms", 10000},
        {"lost_reconnects", 3},
        {"hostname", "flaky-mac"}}},
      {"444555666",
       {{"remembered", true},
        {"outcome", "offline"},
        {"offline_reconnects", 3},
        {"hostname", "sleepy-mac"}}},
      {"444555777",
       {{"remembered", true},
        {"outcome", "offline"},
        {"offline_reconnects", -1},
        {"hostname", "gone-mac"}}},
      {"555666777",
       {{"remembered", true}, {"outcome", "error"}, {"error_boxes", 3}, {"hostname", "busy-mac"}}},
      {"666777888",
       {{"remembered", true},
        {"hostname", "studio-mac"},
        {"displays",
         {{{"x", 0}, {"y", 0}, {"width", 2560}, {"height", 1440}},
          {{"x", 2560}, {"y", 0}, {"width", 1920}, {"height", 1080}},
          {{"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}}},
      {"777888999",
       {{"remembered", true},
        {"platform", "Linux"},
        {"hostname", "shared-box"},
        {"user_sessions",
         {{{"id", 1}, {"domain", ""}, {"username", "alice"}},
          {{"id", 2}, {"domain", ""}, {"username", "bob"}},
          {{"id", 3}, {"domain", ""}, {"username", "carol"}}}}}},
      {"888999000",
       {{"remembered", true},
        {"hostname", "guarded-mac"},
        {"displays", twoDisplays},
        {"chat_greeting", "Hi! I'm at the desk if you need anything."},
        {"timeline",
         {{{"at_ms", 5000}, {"event", {{"name", "permission"}, {"keyboard", "false"}}}},
          {{"at_ms", 12000}, {"event", {{"name", "permission"}, {"keyboard", "true"}}}},
          {{"at_ms", 15000},
           {"event", {{"name", "host_input_blocked"}, {"blocked", "true"}, {"cause", "uac"}}}},
          {{"at_ms", 22000},
           {"event", {{"name", "host_input_blocked"}, {"blocked", "false"}, {"cause", "uac"}}}},
          {{"at_ms", 25000},
           {"event", {{"name", "permission"}, {"recording", "false"}, {"clipboard", "false"}}}},
          {{"at_ms", 30000}, {"event", {{"name", "on_voice_call_waiting"}}}},
          {{"at_ms", 32000},
           {"event",
            {{"name", "update_voice_call_state"},
             {"value", R"({"incoming_voice_call":false,"in_voice_call":true})"}}}},
          {{"at_ms", 32000}, {"event", {{"name", "on_voice_call_started"}}}},
          {{"at_ms", 45000},
           {"event", {{"name", "on_voice_call_closed"}, {"reason", "closed manually"}}}}}}}},
  };
}

// Whether a password is remembered now: one saved at a login with "remember", or
// the scenario's until the user forgot it.
bool rememberedNow(const std::string& peer, bool byScenario) {
  if (!getPeerOption(peer, "remember").empty()) return true;
  return byScenario && getPeerOption(peer, "password-forgotten").empty();
}

// Whether the scenario (built-in demo peers or the sessions file) gives the peer a
// remembered password.
bool scenarioRemembers(const std::string& peer) {
  Scenario s;
  const auto demos = demoPeers();
  json j;
  std::string text;
  const char* path = std::getenv("MIRVAN_SIM_SESSIONS");
  if (path && *path && readWholeFile(path, text)) j = json::parse(text, nullptr, false);
  if (j.is_object() && j.contains("default")) applyScenario(s, j["default"]);
  if (j.is_object() && j.contains("peers") && j["peers"].is_object() && j["peers"].contains(peer))
    applyScenario(s, j["peers"][peer]);
  else if (auto it = demos.find(peer); it != demos.end())
    applyScenario(s, it->second);
  return s.remembered;
}

// The peers the simulated peer plays, with whether each answers. Filled from the
// demo peers and the sessions file on first use, and kept up with scenarios that
// tests set; its lock is taken last.
struct PlayedPeers {
  std::mutex mutex;
  std::map<std::string, bool> reachable;
};

bool scenarioReachable(const Scenario& defaults, const json& j) {
  Scenario s = defaults;
  applyScenario(s, j);
  return s.outcome != "offline";
}

PlayedPeers& playedPeers() {
  static PlayedPeers* played = [] {
    auto* p = new PlayedPeers;
    Scenario defaults;
    json file;
    std::string text;
    const char* path = std::getenv("MIRVAN_SIM_SESSIONS");
    if (path && *path && readWholeFile(path, text)) file = json::parse(text, nullptr, false);
    if (file.is_object() && file.contains("default")) applyScenario(defaults, file["default"]);
    for (const auto& [peer, j] : demoPeers()) p->reachable[peer] = scenarioReachable(defaults, j);
    if (file.is_object() && file.contains("peers") && file["peers"].is_object())
      for (auto it = file["peers"].begin(); it != file["peers"].end(); ++it)
        p->reachable[it.key()] = scenarioReachable(defaults, it.value());
    return p;
  }();
  return *played;
}

void notePlayedPeer(const std::string& peer, const Scenario& defaults, const json& j) {
  PlayedPeers& p = playedPeers();
  std::lock_guard lock(p.mutex);
  p.reachable[peer] = scenarioReachable(defaults, j);
}

class SimSessionBackend;

// One ticker for the process. It is never destroyed and never joined: the
// session registry may destroy a backend while holding its own lock, and a
// ticker that waits for that lock must not be waited for in return.
struct OutItem {
  std::string key;
  bool isFrame = false;
  std::string json;
  // A frame's picture, painted before its notice is posted.
  int width = 0;
  int height = 0;
  int display = 0;
  uint64_t counter = 0;
};
// The newest frame painted for a session, which main_get_frame hands over.
struct ReadyFrame {
  std::string key;
  int width = 0;
  int height = 0;
  int display = 0;
  uint64_t counter = 0;
  FramePool::Buffer* buffer = nullptr;  // holds one use of it
};
struct Ticker {
  std::mutex mutex;  // guards the active backend's state, the outbox and the ready frames
  std::condition_variable cv;
  SimSessionBackend* active = nullptr;
  std::vector<OutItem> outbox;
  std::vector<ReadyFrame> ready;
  uint64_t batchesTaken = 0;
  // Keeps the batches of posted items in the order they were made.
  std::mutex emitMutex;
  std::condition_variable emitTurn;
  uint64_t batchesPosted = 0;
};
Ticker& ticker() {
  static Ticker* t = new Ticker;
  return *t;
}
void runTicker();

// Under the state lock.
void forgetReadyFrameLocked(const std::string& key) {
  auto& ready = ticker().ready;
  for (auto it = ready.begin(); it != ready.end(); ++it) {
    if (it->key == key) {
      framePool().release(it->buffer);
      ready.erase(it);
      return;
    }
  }
}
void forgetReadyFramesLocked() {
  for (ReadyFrame& r : ticker().ready) framePool().release(r.buffer);
  ticker().ready.clear();
}

// Paints a frame the peer announced into a free buffer and makes it the
// session's ready frame, unless a newer one got there first.
void paintReadyFrame(const OutItem& item) {
  const size_t len = static_cast<size_t>(item.width) * item.height * 4;
  if (len == 0) return;
  FramePool::Buffer* buf = framePool().acquire(len);
  paintFrame(buf->bytes.data(), item.width, item.height, item.display, item.counter);
  Ticker& t = ticker();
  std::lock_guard lock(t.mutex);
  auto it = std::find_if(t.ready.begin(), t.ready.end(),
                         [&](const ReadyFrame& r) { return r.key == item.key; });
  if (it == t.ready.end()) {
    t.ready.push_back({item.key, 0, 0, 0, 0, nullptr});
    it = t.ready.end() - 1;
  } else if (it->counter > item.counter) {
    framePool().release(buf);
    return;
  }
  if (it->buffer != nullptr) framePool().release(it->buffer);
  *it = {item.key, item.width, item.height, item.display, item.counter, buf};
}

// Posts what was made under the state lock, in order, without holding it.
// The frames are painted first, on the thread that flushes (the peer's own
// ticker as a rule), so that main_get_frame only hands a finished picture
// over, as the real core does; only a session's last frame of the batch is
// painted, its earlier ones could never be fetched.
void flushOutbox() {
  Ticker& t = ticker();
  std::vector<OutItem> items;
  uint64_t batch = 0;
  {
    std::lock_guard lock(t.mutex);
    if (t.outbox.empty()) return;
    items.swap(t.outbox);
    batch = t.batchesTaken++;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].isFrame) continue;
    const bool newerInBatch = std::any_of(items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          items.end(), [&](const OutItem& later) {
                                            return later.isFrame && later.key == items[i].key;
                                          });
    if (!newerInBatch) paintReadyFrame(items[i]);
  }
  {
    std::unique_lock order(t.emitMutex);
    t.emitTurn.wait(order, [&] { return t.batchesPosted == batch; });
    for (auto& it : items) {
      if (it.isFrame) {
        emitFrameNotice(it.key, 0);
      } else {
        emitSessionEvent(it.key, it.json);
      }
    }
    ++t.batchesPosted;
  }
  t.emitTurn.notify_all();
}

class SimSessionBackend : public SessionBackend {
 public:
  SimSessionBackend() : fallback_(makeDefaultSessionBackend()) {
    loadScenarioFile();
    static std::once_flag started;
    std::call_once(started, [] { std::thread(runTicker).detach(); });
    std::lock_guard lock(mutex_);
    ticker().active = this;
    forgetReadyFramesLocked();
  }
  ~SimSessionBackend() override {
    std::lock_guard lock(mutex_);
    if (ticker().active == this) ticker().active = nullptr;
    forgetReadyFramesLocked();
  }

  Reply call(const Call& c) override {
    Reply r = dispatch(c);
    flushOutbox();
    return r;
  }

  // Test controls.
  void setManualClock(bool manual) {
    std::lock_guard lock(mutex_);
    manual_ = manual;
    manualNow_ = 0;
    for (auto& [key, s] : sessions_) {
      s.connectedAt = 0;
      s.nextFrameAt = 0;
      s.nextQualityAt = 1000;
      s.nextCursorAt = 100;
    }
    ticker().cv.notify_all();
  }
  void advance(int64_t ms) {
    {
      std::unique_lock lock(mutex_);
      const int64_t target = manualNow_ + ms;
      // Step through due times so periodic work keeps its rhythm.
      while (manualNow_ < target) {
        const int64_t step = std::min<int64_t>(target - manualNow_, 1);
        manualNow_ += step;
        tickLocked(manualNow_);
      }
    }
    flushOutbox();
  }
  // One tick of the real-time clock (the ticker thread).
  bool autoTickLocked() {
    if (manual_ || sessions_.empty()) return false;
    tickLocked(nowLocked());
    return true;
  }

  void setScenario(const std::string& peer, const std::string& text) {
    std::lock_guard lock(mutex_);
    json j = json::parse(text, nullptr, false);
    if (peer.empty()) {
      defaultScenario_ = Scenario{};
      applyScenario(defaultScenario_, j);
    } else {
      peerScenarios_[peer] = j;
      notePlayedPeer(peer, defaultScenario_, j);
    }
  }
  void mapPeerPort(const std::string& peer, int port, const std::string& address) {
    relay_.mapPeerPort(peer, port, address);
  }
  uint64_t frameCounter(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    return it == sessions_.end() ? 0 : it->second.frameCounter;
  }

 private:
  Reply dispatch(const Call& c) {
    switch (c.id) {
      case FnId::session_start:
        return start(c);
      case FnId::session_close:
        return closeSession(c);
      case FnId::session_login:
        return login(c);
      case FnId::session_send_tfa_code:
        return tfaCode(c);
      case FnId::session_on_session_select:
        return selectUserSession(c);
      case FnId::session_reconnect:
        return reconnect(c);
      case FnId::session_set_custom_fps:
        return setFps(c);
      case FnId::session_switch_display:
        return switchDisplay(c);
      case FnId::session_toggle_option:
        return toggle(c);
      case FnId::session_restart_remote_device:
        return restart(c);
      case FnId::session_record_screen:
        return recordScreen(c);
      case FnId::session_supported_hwcodec:
        return supportedHwcodec(c);
      case FnId::session_send_chat:
        return sendChat(c);
      case FnId::session_remote_update:
        return remoteUpdate(c);
      case FnId::main_get_frame:
        return frame();
      case FnId::session_get_platform:
        return platform(c);
      case FnId::session_add_port_forward:
        return addPortForward(c);
      case FnId::session_request_ai_exec:
        return requestAiExec(c);
      case FnId::session_remove_port_forward:
        return removePortForward(c);
      case FnId::session_get_option:
        // A peer nobody chose a view for is fitted into the window, as the
        // core does for a new peer.
        if (c.args.str(1) == "view-style" &&
            getPeerOption(peerOfSession(c.args.str(0)), "view-style").empty()) {
          return Reply::ok(cvStr("adaptive"));
        }
        return fallback_->call(c);
      default:
        if (auto r = files_.call(c)) return std::move(*r);
        return fallback_->call(c);
    }
  }

  Reply platform(const Call& c) {
    if (!c.args.boolean(1)) return Reply::ok(cvStr("Linux"));
    std::lock_guard lock(mutex_);
    return Reply::ok(cvStr(scenarioFor(peerOfSession(c.args.str(0))).platform));
  }

  // Saved in the peer's record before the call returns, so that a read of the
  // peer right after sees it; listening only while the session is connected.
  Reply addPortForward(const Call& c) {
    const std::string key = c.args.str(0);
    const std::string peer = peerOfSession(key);
    if (!isPortNumber(c.args.integer(1)) || !isPortNumber(c.args.integer(3))) return Reply::unit();
    const Tunnel t{static_cast<int>(c.args.integer(1)), c.args.str(2),
                   static_cast<int>(c.args.integer(3))};
    json saved = getPeerValue(peer, "port_forwards");
    if (!saved.is_array()) saved = json::array();
    saved = withoutTunnel(saved, t.localPort);
    saved.push_back(json::array({t.localPort, t.host, t.remotePort}));
    setPeerValue(peer, "port_forwards", saved);
    // Under the lock, so that a connection made meanwhile opens it exactly once.
    std::lock_guard lock(mutex_);
    if (SimSession* s = sessionLocked(key)) {
      std::erase_if(s->added, [&t](const Tunnel& a) { return a.localPort == t.localPort; });
      s->added.push_back(t);
    }
    if (relay_.isOpen(key)) relay_.add(key, t);
    return Reply::unit();
  }

  // The host's user answers at once with the scenario's "ai_exec", as a permission
  // event of the remote-control session; nothing happens for a session that is not
  // connected.
  Reply requestAiExec(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (s && s->kind == SessionKind::remote && s->phase == Phase::connected)
      emit(*s, {{"name", "permission"}, {"ai_exec", s->scenario.aiExec}});
    return Reply::unit();
  }

  Reply removePortForward(const Call& c) {
    const std::string key = c.args.str(0);
    const std::string peer = peerOfSession(key);
    const int port = static_cast<int>(c.args.integer(1));
    json saved = getPeerValue(peer, "port_forwards");
    if (saved.is_array()) {
      saved = withoutTunnel(saved, port);
      setPeerValue(peer, "port_forwards", saved);
    }
    std::lock_guard lock(mutex_);
    if (SimSession* s = sessionLocked(key))
      std::erase_if(s->added, [port](const Tunnel& a) { return a.localPort == port; });
    relay_.remove(key, port);
    return Reply::unit();
  }

  int64_t nowLocked() const {
    if (manual_) return manualNow_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count();
  }

  void loadScenarioFile() {
    defaultScenario_ = Scenario{};
    peerScenarios_ = demoPeers();
    const char* path = std::getenv("MIRVAN_SIM_SESSIONS");
    if (!path || !*path) return;
    std::string text;
    json j = readWholeFile(path, text) ? json::parse(text, nullptr, false) : json();
    if (!j.is_object()) return;
    if (j.contains("default")) applyScenario(defaultScenario_, j["default"]);
    if (j.contains("peers") && j["peers"].is_object()) {
      for (auto it = j["peers"].begin(); it != j["peers"].end(); ++it)
        peerScenarios_[it.key()] = it.value();
    }
  }

  Scenario scenarioFor(const std::string& peer) const {
    Scenario s = defaultScenario_;
    auto it = peerScenarios_.find(peer);
    if (it != peerScenarios_.end()) applyScenario(s, it->second);
    s.remembered = rememberedNow(peer, s.remembered);
    // A peer the rendezvous service reports offline cannot be reached.
    if (world().presenceOffline(peer)) s.outcome = "offline";
    return s;
  }

  // Both run under the state lock; flushOutbox() posts later.
  void emit(const SimSession& s, const json& ev) {
    ticker().outbox.push_back({s.key, false, ev.dump()});
  }
  void emitFrame(const SimSession& s) {
    OutItem item{s.key, true, {}};
    if (!s.scenario.displays.empty()) {
      const SimDisplay& d = s.scenario.displays[s.currentDisplay];
      item.width = d.width;
      item.height = d.height;
      item.display = s.currentDisplay;
    }
    item.counter = s.frameCounter;
    ticker().outbox.push_back(std::move(item));
  }

  Reply start(const Call& c) {
    // The default binds the stream and plays events scripted in the scenario
    // file; a session with scripted events is driven by that script alone.
    Reply r = fallback_->call(c);
    const std::string key = c.args.str(1);
    if (!scriptedSessionItems(key).empty()) return r;
    std::lock_guard lock(mutex_);
    SimSession s;
    s.key = key;
    s.peer = peerOfSession(key);
    s.kind = kindOf(key);
    s.scenario = scenarioFor(s.peer);
    s.fps = s.scenario.fps;
    s.currentDisplay = std::clamp(s.scenario.currentDisplay, 0,
                                  std::max(0, static_cast<int>(s.scenario.displays.size()) - 1));
    // Offline for the start and then for that many reconnects.
    s.offlineLeft = s.scenario.offlineReconnects < 0 ? -1 : s.scenario.offlineReconnects + 1;
    s.errorBoxesLeft = s.scenario.errorBoxes;
    s.lostLeft = s.scenario.lostReconnects;
    const std::string peer = s.peer;
    forgetReadyFrameLocked(key);
    SimSession& slot = sessions_[key] = std::move(s);
    world().noteSessionStart(peer);
    beginLocked(slot);
    ticker().cv.notify_all();
    return r;
  }

  void prompt(const SimSession& s, const std::string& type, const std::string& title,
              const std::string& text, json extra = json::object()) {
    json ev = {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}};
    ev.update(extra);
    emit(s, ev);
  }

  // A connection attempt: the first start, and each reconnect.
  void beginLocked(SimSession& s) {
    s.timers.clear();
    const Scenario& sc = s.scenario;
    if (nowLocked() < s.offlineUntil) {
      prompt(s, "error", "Connection Error", "Remote desktop is offline", {{"isOffline", true}});
      s.phase = Phase::ended;
      return;
    }
    if (sc.outcome == "offline" && s.offlineLeft != 0) {
      if (s.offlineLeft > 0) --s.offlineLeft;
      prompt(s, "error", "Connection Error", "Remote desktop is offline", {{"isOffline", true}});
      s.phase = Phase::ended;
      return;
    }
    if (sc.outcome == "error" && s.errorBoxesLeft > 0) {
      --s.errorBoxesLeft;
      prompt(s, "error", "Connection Error", "Connection refused", {{"hasRetry", true}});
      s.phase = Phase::ended;
      return;
    }
    if (!sc.password.empty() && !sc.remembered && !s.authenticated) {
      prompt(s, sc.waitingPrompt ? "input-password-waiting" : "input-password", "Password Required",
             "");
      s.phase = Phase::awaitingPassword;
      if (sc.waitingPrompt && sc.acceptAfterMs > 0) {
        // The person at the peer presses Accept.
        s.timers.push_back({nowLocked() + sc.acceptAfterMs, [this](SimSession& t) {
                              if (t.phase != Phase::awaitingPassword) return;
                              t.authenticated = true;
                              t.tfaPassed = true;
                              afterLoginLocked(t);
                            }});
      }
      return;
    }
    afterLoginLocked(s);
  }

  // The password is settled: two-factor, the user session, then the screen.
  void afterLoginLocked(SimSession& s) {
    const Scenario& sc = s.scenario;
    s.authenticated = true;
    if (!sc.tfa.empty() && !s.tfaPassed) {
      prompt(s, "input-2fa", "Two-factor authentication", "");
      s.phase = Phase::awaitingTfa;
      return;
    }
    if (!sc.userSessions.empty() && !s.userSession) {
      emit(s, {{"name", "select_user_session"}, {"content", sc.userSessions.dump()}});
      s.phase = Phase::awaitingUserSession;
      return;
    }
    connectLocked(s);
  }

  std::string usernameOf(const SimSession& s) const {
    if (s.userSession) {
      for (const auto& u : s.scenario.userSessions)
        if (u.is_object() && u.value("id", int64_t{-1}) == *s.userSession)
          return u.value("username", s.scenario.username);
    }
    return s.scenario.username;
  }

  void connectLocked(SimSession& s) {
    const Scenario& sc = s.scenario;
    emit(s, {{"name", "connection_ready"},
             {"secure", "true"},
             {"direct", "false"},
             {"relay", "sim-relay:21117"}});
    // A tunnel connection shows no screen: its peer sends no displays.
    json displays = json::array();
    if (s.kind != SessionKind::tunnels)
      for (const auto& d : sc.displays) displays.push_back(displayJson(d));
    emit(s, {{"name", "peer_info"},
             {"version", sc.version},
             {"username", usernameOf(s)},
             {"hostname", sc.hostname},
             {"platform", sc.platform},
             {"sas_enabled", sc.sasEnabled ? "true" : "false"},
             {"current_display", std::to_string(s.currentDisplay)},
             {"displays", displays.dump()}});
    const int64_t now = nowLocked();
    s.phase = Phase::connected;
    s.connectedAt = now;
    if (s.kind != SessionKind::tunnels) {
      files_.openSession(s.key, peerFilesFor(s.peer, sc.files, sc.platform));
    }
    if (s.kind == SessionKind::tunnels) openTunnels(s);
    if (s.kind != SessionKind::remote) return;  // no screen, no frames
    if (!sc.userSessions.empty())
      emit(s, {{"name", "set_users_sessions"}, {"content", sc.userSessions.dump()}});
    json perm = sc.permissions;
    perm["name"] = "permission";
    emit(s, perm);
    if (sc.cursor) {
      emit(s, {{"name", "cursor_data"},
               {"id", "1"},
               {"hotx", "0"},
               {"hoty", "0"},
               {"width", "16"},
               {"height", "16"},
               {"colors", arrowCursorColors()}});
      emit(s, {{"name", "cursor_id"}, {"id", "1"}});
    }
    s.nextFrameAt = now;
    s.nextQualityAt = now + 1000;
    s.nextCursorAt = now + 100;
    if (sc.update.supported)
      emit(s, {{"name", "remote_update_status"},
               {"state", "supported"},
               {"allowed", sc.update.allowed ? "true" : "false"}});
    if (!s.timelinePlayed) {
      s.timelinePlayed = true;
      if (!sc.chatGreeting.empty())
        s.timers.push_back({now + sc.chatGreetingMs, [this, text = sc.chatGreeting](SimSession& t) {
                              emit(t, {{"name", "chat_client_mode"}, {"text", text}});
                            }});
      for (const auto& item : sc.timeline) {
        json ev = item.event;
        s.timers.push_back({now + item.atMs, [this, ev](SimSession& t) { emit(t, ev); }});
      }
    }
  }

  // The scenario's tunnels join the saved ones; all listen while connected. The
  // saved tunnels are the user's, for the peer's tunnel window: the assistant's
  // hidden session to the peer listens only on what was added through it.
  void openTunnels(const SimSession& s) {
    if (s.key.rfind("aibroker_pf_", 0) == 0) {
      relay_.openSession(s.key, s.peer, s.added, s.scenario.ports);
      return;
    }
    json saved = getPeerValue(s.peer, "port_forwards");
    if (!saved.is_array()) saved = json::array();
    bool changed = false;
    for (const auto& t : tunnelsOf(s.scenario.portForwards)) {
      bool known = false;
      for (const auto& e : saved)
        known = known || (e.is_array() && !e.empty() && e[0] == t.localPort);
      if (known) continue;
      saved.push_back(json::array({t.localPort, t.host, t.remotePort}));
      changed = true;
    }
    if (changed) setPeerValue(s.peer, "port_forwards", saved);
    relay_.openSession(s.key, s.peer, tunnelsOf(saved), s.scenario.ports);
  }

  Reply closeSession(const Call& c) {
    const std::string key = c.args.str(0);
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(key);
      if (it != sessions_.end()) stopRecordingLocked(it->second);
      sessions_.erase(key);
      forgetReadyFrameLocked(key);
    }
    files_.closeSession(key);
    relay_.closeSession(key);
    return fallback_->call(c);
  }

  SimSession* sessionLocked(const std::string& key) {
    auto it = sessions_.find(key);
    return it == sessions_.end() ? nullptr : &it->second;
  }

  Reply login(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::awaitingPassword) return Reply::unit();
    if (c.args.str(1) != s->scenario.password) {
      prompt(*s, "re-input-password", "Wrong Password", "Do you want to enter again?");
      return Reply::unit();
    }
    // Remembered as a flag only; the password itself is never stored here.
    if (c.args.boolean(2)) {
      setPeerOption(s->peer, "remember", "Y");
      setPeerOption(s->peer, "password-forgotten", "");
    }
    afterLoginLocked(*s);
    return Reply::unit();
  }

  Reply tfaCode(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::awaitingTfa) return Reply::unit();
    const std::string& code = c.args.str(1);
    if (code == s->scenario.tfa) {
      s->tfaPassed = true;
      afterLoginLocked(*s);
      return Reply::unit();
    }
    auto it = s->scenario.tfaReplies.find(code);
    const std::string reply = it == s->scenario.tfaReplies.end() ? "wrong" : it->second;
    std::string text = "Wrong 2FA Code";
    if (reply == "reused") text = "This code was already used, wait for the next one";
    if (reply == "clock")
      text =
          "The clock on this computer is off, the code can't be checked. Fix the time on this "
          "computer.";
    prompt(*s, "input-2fa", "Two-factor authentication", text);
    return Reply::unit();
  }

  Reply selectUserSession(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::awaitingUserSession) return Reply::unit();
    s->userSession = c.args.integer(1);
    connectLocked(*s);
    return Reply::unit();
  }

  Reply reconnect(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s) return Reply::unit();
    s->phase = Phase::idle;
    if (s->scenario.outcome == "lost") {
      if (s->lostLeft > 0) {
        --s->lostLeft;
        lostLocked(*s);
        return Reply::unit();
      }
      s->scenario.outcome = "connect";
    }
    beginLocked(*s);
    return Reply::unit();
  }

  // The person at the peer answers a chat message ("{text}" in the reply
  // stands for the message).
  Reply sendChat(const Call& c) {
    Reply r = fallback_->call(c);
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::connected || s->scenario.chatReply.empty()) return r;
    std::string reply = s->scenario.chatReply;
    if (const auto at = reply.find("{text}"); at != std::string::npos)
      reply.replace(at, 6, c.args.str(1));
    s->timers.push_back({nowLocked() + s->scenario.chatReplyMs, [this, reply](SimSession& t) {
                           if (t.phase == Phase::connected)
                             emit(t, {{"name", "chat_client_mode"}, {"text", reply}});
                         }});
    return r;
  }

  // The peer updates its own copy: "check" answers with the scenario's
  // outcome, "install" reports the download and the install, drops the
  // connection and is offline for a while, then comes back with the new
  // version (and is up to date from then on).
  Reply remoteUpdate(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::connected) return Reply::unit();
    const Scenario::Update& up = s->scenario.update;
    const int64_t now = nowLocked();
    auto status = [this](SimSession& t, json ev) {
      ev["name"] = "remote_update_status";
      emit(t, ev);
    };
    if (c.args.str(1) == "check") {
      json answer = {{"state", s->updated ? std::string("up_to_date") : up.check}};
      if (!s->updated && up.check == "available") answer["version"] = up.version;
      if (!s->updated && !up.message.empty()) answer["message"] = up.message;
      s->timers.push_back(
          {now + up.stepMs, [status, answer](SimSession& t) { status(t, answer); }});
    } else if (c.args.str(1) == "install" && !s->updated) {
      for (int i = 1; i <= 2; ++i)
        s->timers.push_back({now + i * up.stepMs, [status](SimSession& t) {
                               status(t, {{"state", "downloading"}});
                             }});
      s->timers.push_back(
          {now + 3 * up.stepMs, [status](SimSession& t) { status(t, {{"state", "installing"}}); }});
      s->timers.push_back({now + 4 * up.stepMs, [this](SimSession& t) {
                             stopRecordingLocked(t);
                             t.updated = true;
                             t.scenario.version = t.scenario.update.version;
                             t.offlineUntil = nowLocked() + t.scenario.update.offlineMs;
                             t.timers.clear();
                             prompt(t, "error", "Connection Error", "Remote desktop is offline",
                                    {{"isOffline", true}});
                             t.phase = Phase::ended;
                           }});
    }
    return Reply::unit();
  }

  void lostLocked(SimSession& s) {
    prompt(s, "connecting", "Connection Error", "Connection lost. Reconnecting...");
    s.phase = Phase::ended;
  }

  // Session toggles the peer answers: input blocking and privacy mode.
  Reply toggle(const Call& c) {
    Reply r = fallback_->call(c);
    const std::string& name = c.args.str(1);
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::connected) return r;
    if (name == "block-input" || name == "unblock-input")
      emit(*s, {{"name", "update_block_input_state"},
                {"input_state", name == "block-input" ? "on" : "off"}});
    if (name == "privacy-mode") emit(*s, {{"name", "update_privacy_mode"}});
    return r;
  }

  // The peer restarts: the session drops and comes back once it is up again.
  Reply restart(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s || s->phase != Phase::connected) return Reply::unit();
    stopRecordingLocked(*s);
    prompt(*s, "restarting", "Restarting remote device", "remote_restarting_tip");
    s->phase = Phase::ended;
    s->timers.clear();
    s->timers.push_back(
        {nowLocked() + s->scenario.restartMs, [this](SimSession& t) { connectLocked(t); }});
    return Reply::unit();
  }

  Reply supportedHwcodec(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    const json& codecs =
        s ? s->scenario.hwcodec : scenarioFor(peerOfSession(c.args.str(0))).hwcodec;
    if (codecs.is_null()) return Reply::error("no codec information");
    return Reply::ok(cvStr(codecs.is_string() ? codecs.get<std::string>() : codecs.dump()));
  }

  // A recording is a small text file in the video folder, open from start to stop.
  Reply recordScreen(const Call& c) {
    std::lock_guard lock(mutex_);
    SimSession* s = sessionLocked(c.args.str(0));
    if (!s) return Reply::unit();
    if (!c.args.boolean(1)) {
      stopRecordingLocked(*s);
      return Reply::unit();
    }
    if (!s->scenario.recorder) return Reply::error("screen recording is not available");
    const std::string size =
        std::to_string(c.args.usize(2)) + "x" + std::to_string(c.args.usize(3));
    if (s->recording) {
      *s->recording << "display " << size << "\n";
      return Reply::unit();
    }
    std::string dir = getOption(Store::Core, "video-save-directory");
    if (dir.empty()) {
      dir = world().documentsDir().empty() ? world().homeDir() : world().documentsDir() + "/Mirvan";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    s->recordingPath = dir + "/" + s->peer + "_" + std::to_string(stamp) + ".mvrec";
    auto out = std::make_unique<std::ofstream>(s->recordingPath);
    if (!*out) return Reply::error("cannot write the recording into " + dir);
    *out << "simulated session recording\npeer " << s->peer << "\ndisplay " << size << "\n";
    s->recording = std::move(out);
    return Reply::unit();
  }

  void stopRecordingLocked(SimSession& s) {
    if (!s.recording) return;
    *s.recording << "frames " << s.frameCounter << "\n";
    s.recording.reset();
  }

  Reply setFps(const Call& c) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(c.args.str(0));
    if (it != sessions_.end()) {
      it->second.fps = static_cast<int>(std::clamp<int64_t>(c.args.integer(1), 1, 120));
    }
    return Reply::unit();
  }

  Reply switchDisplay(const Call& c) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(c.args.str(0));
    if (it == sessions_.end()) return Reply::unit();
    SimSession& s = it->second;
    const int64_t idx = c.args.integer(1);
    if (idx < 0 || idx >= static_cast<int64_t>(s.scenario.displays.size())) return Reply::unit();
    s.currentDisplay = static_cast<int>(idx);
    const SimDisplay& d = s.scenario.displays[s.currentDisplay];
    emit(s, {{"name", "switch_display"},
             {"display", std::to_string(idx)},
             {"x", std::to_string(static_cast<int64_t>(d.x))},
             {"y", std::to_string(static_cast<int64_t>(d.y))},
             {"width", std::to_string(d.width)},
             {"height", std::to_string(d.height)}});
    return Reply::unit();
  }

  // The latest frame of the session that announced a frame last: the one
  // painted when it was announced, or, when that one does not fit the display
  // shown now (just switched), painted here.
  Reply frame() {
    std::string key;
    int w = 0;
    int h = 0;
    int display = 0;
    uint64_t counter = 0;
    FramePool::Buffer* buf = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(lastFrameSession_);
      if (it == sessions_.end() || it->second.scenario.displays.empty())
        return Reply::ok(cvBytes({}));
      const SimSession& s = it->second;
      const SimDisplay& d = s.scenario.displays[s.currentDisplay];
      w = d.width;
      h = d.height;
      display = s.currentDisplay;
      counter = s.frameCounter;
      for (const ReadyFrame& r : ticker().ready) {
        if (r.key == lastFrameSession_ && r.width == w && r.height == h && r.display == display &&
            r.counter <= counter) {
          buf = r.buffer;
          framePool().retain(buf);
        }
      }
    }
    // The frame travels in a pooled buffer as external data: the receiver
    // takes its one copy and hands it back, so a running session neither
    // allocates nor faults in fresh pages per frame.
    const size_t len = static_cast<size_t>(w) * h * 4;
    if (buf == nullptr) {
      buf = framePool().acquire(len);
      paintFrame(buf->bytes.data(), w, h, display, counter);
    }
    auto* v = static_cast<CoreValue*>(std::calloc(1, sizeof(CoreValue)));
    v->type = MV_CV_EXTERNAL_TYPED_DATA;
    v->value.as_external_typed_data.type = MV_TD_UINT8;
    v->value.as_external_typed_data.length = static_cast<intptr_t>(len);
    v->value.as_external_typed_data.data = buf->bytes.data();
    v->value.as_external_typed_data.peer = buf;
    v->value.as_external_typed_data.callback = &FramePool::releaseCallback;
    return Reply::ok(CvPtr(v));
  }

  void tickLocked(int64_t now) {
    for (auto& [key, s] : sessions_) {
      // Timers may add timers; fire what is due, in time order.
      for (;;) {
        auto due =
            std::min_element(s.timers.begin(), s.timers.end(),
                             [](const SimTimer& a, const SimTimer& b) { return a.at < b.at; });
        if (due == s.timers.end() || due->at > now) break;
        auto fire = std::move(due->fire);
        s.timers.erase(due);
        fire(s);
      }
      if (s.phase != Phase::connected || s.kind != SessionKind::remote) continue;
      if (s.scenario.outcome == "lost" && now - s.connectedAt >= s.scenario.lostAfterMs) {
        lostLocked(s);
        continue;
      }
      const int64_t period = std::max<int64_t>(1, 1000 / std::max(1, s.fps));
      if (now >= s.nextFrameAt) {
        ++s.frameCounter;
        ++s.framesThisSecond;
        lastFrameSession_ = key;
        emitFrame(s);
        s.nextFrameAt = std::max(s.nextFrameAt + period, now - period);
      }
      if (now >= s.nextQualityAt) {
        s.lastFps = s.framesThisSecond;
        s.framesThisSecond = 0;
        emit(s, {{"name", "update_quality_status"},
                 {"speed", std::to_string(120 + (s.frameCounter % 40)) + " kB/s"},
                 {"fps", std::to_string(s.lastFps)},
                 {"delay", std::to_string(18 + (s.frameCounter % 7))},
                 {"target_bitrate", "2000"},
                 {"codec_format", "VP9"}});
        s.nextQualityAt += 1000;
      }
      if (s.scenario.cursor && now >= s.nextCursorAt) {
        const SimDisplay& d = s.scenario.displays[s.currentDisplay];
        const double a = (s.cursorStep++ % 120) * (2 * M_PI / 120);
        const double cx = d.x + d.width / 2.0 + std::cos(a) * d.width / 4.0;
        const double cy = d.y + d.height / 2.0 + std::sin(a) * d.height / 4.0;
        emit(s, {{"name", "cursor_position"},
                 {"x", std::to_string(static_cast<int64_t>(cx))},
                 {"y", std::to_string(static_cast<int64_t>(cy))}});
        s.nextCursorAt += 100;
      }
    }
  }

  std::unique_ptr<SessionBackend> fallback_;
  FileSim files_;
  PortRelay relay_;
  std::mutex& mutex_ = ticker().mutex;
  bool manual_ = false;
  int64_t manualNow_ = 0;
  Clock::time_point epoch_ = Clock::now();
  Scenario defaultScenario_;
  std::map<std::string, json> peerScenarios_;
  std::map<std::string, SimSession> sessions_;
  std::string lastFrameSession_;
};

void runTicker() {
  Ticker& t = ticker();
  for (;;) {
    bool ticked = false;
    {
      std::unique_lock lock(t.mutex);
      ticked = t.active && t.active->autoTickLocked();
      if (!ticked) t.cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!ticked) continue;
    flushOutbox();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::unique_ptr<SessionBackend> makeSimSessionBackend() {
  return std::make_unique<SimSessionBackend>();
}

const bool kRegistered = registerSessionBackend(&makeSimSessionBackend, 10);

SimSessionBackend* simBackend() { return dynamic_cast<SimSessionBackend*>(&sessionBackend()); }

}  // namespace
std::optional<bool> playedPeerReachable(const std::string& peer) {
  PlayedPeers& p = playedPeers();
  std::lock_guard lock(p.mutex);
  auto it = p.reachable.find(peer);
  if (it == p.reachable.end()) return std::nullopt;
  return it->second;
}

bool sessionPasswordRemembered(const std::string& peer) {
  return rememberedNow(peer, scenarioRemembers(peer));
}

void forgetSessionPassword(const std::string& peer) {
  setPeerOption(peer, "remember", "");
  setPeerOption(peer, "password-forgotten", "Y");
}

}  // namespace mirvan::sim

// Test controls of the simulated peer.
MV_SIM_EXPORT void mirvan_sim_session_manual_clock(bool manual) {
  if (auto* b = mirvan::sim::simBackend()) b->setManualClock(manual);
}
MV_SIM_EXPORT void mirvan_sim_session_advance(int64_t ms) {
  if (auto* b = mirvan::sim::simBackend()) b->advance(ms);
}
// Scenario for one peer ID (or the default for an empty ID), as JSON text.
MV_SIM_EXPORT void mirvan_sim_session_scenario(const char* peer, const char* json) {
  if (auto* b = mirvan::sim::simBackend()) b->setScenario(peer ? peer : "", json ? json : "{}");
}
// Points a peer's port at a loopback port of this machine: tunnels of that peer
// to the port relay there.
MV_SIM_EXPORT void mirvan_sim_peer_port(const char* peer, int32_t port, int32_t local_port) {
  if (auto* b = mirvan::sim::simBackend())
    b->mapPeerPort(peer ? peer : "", port, "127.0.0.1:" + std::to_string(local_port));
}
MV_SIM_EXPORT uint64_t mirvan_sim_session_frame_counter(const char* session_id) {
  auto* b = mirvan::sim::simBackend();
  return b ? b->frameCounter(session_id ? session_id : "") : 0;
}
