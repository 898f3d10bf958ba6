#include "controller_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <thread>

#include "sim_files.h"
#include "sim_runtime.h"
#include "sim_state.h"
#include "sim_world.h"

namespace mirvan::sim {
namespace {

using core::FnId;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Two controllers: one the host has never accepted, who waits for Accept, and
// a support desk that logs in by password, chats, asks for AI changes, works
// the mouse and leaves; the first one leaves later.
constexpr const char* kDemoScript = R"({"steps": [
  {"after_ms": 1500, "step": "arrive", "id": 1, "name": "Olga Smirnova",
   "peer_id": "612345789", "id_confirmed": true,
   "chat_reply": "Thank you, I am waiting.", "chat_reply_after_ms": 1500},
  {"after_ms": 2500, "step": "login", "id": 2, "name": "Support Desk",
   "peer_id": "417233908", "id_confirmed": true,
   "chat_reply": "Got it, thanks!", "chat_reply_after_ms": 1200},
  {"after_ms": 3000, "step": "chat", "id": 2,
   "text": "Hello! I am from the support desk. I will look at the printer settings."},
  {"after_ms": 4000, "step": "chat", "id": 1, "text": "Hi, could you let me in?"},
  {"after_ms": 4000, "step": "ai_exec_request", "id": 2},
  {"after_ms": 3000, "step": "input", "id": 2, "input": "click"},
  {"after_ms": 20000, "step": "leave", "id": 2},
  {"after_ms": 30000, "step": "leave", "id": 1}
]})";

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void emitMain(const json& event) { emitGlobalEvent("main", event.dump()); }

bool flag(const json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string text(const json& o, const char* key, const std::string& fallback = {}) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The record the core keeps for one connection, with every key it reports.
json clientRecord(int64_t id, const json& step, bool authorized) {
  const json perms = step.contains("permissions") && step["permissions"].is_object()
                         ? step["permissions"]
                         : json::object();
  return json{{"id", id},
              {"authorized", authorized},
              {"is_file_transfer", flag(step, "file_transfer", false)},
              {"name", text(step, "name", "Controller")},
              {"peer_id", text(step, "peer_id")},
              {"keyboard", flag(perms, "keyboard", true)},
              {"clipboard", flag(perms, "clipboard", true)},
              {"audio", flag(perms, "audio", true)},
              {"file", flag(perms, "file", true)},
              {"restart", flag(perms, "restart", true)},
              {"recording", flag(perms, "recording", false)},
              {"host_recording", flag(step, "host_recording", false)},
              {"is_interactive", flag(step, "interactive", true)},
              {"ai_exec", flag(perms, "ai_exec", false)},
              {"is_guest", flag(step, "guest", false)},
              {"peer_id_confirmed", flag(step, "id_confirmed", false)},
              {"disconnected", false}};
}

// ---- timed play ------------------------------------------------------------

// Runs actions at their due time on a thread of its own. It is a function
// static made after the poster of sim_runtime (see player()), so it stops, and
// joins its thread, before the poster goes away at exit.
class Player {
 public:
  ~Player() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void at(Clock::time_point due, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    queue_.push(Item{due, seq_++, std::move(action)});
    cv_.notify_all();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    queue_ = {};
  }

 private:
  struct Item {
    Clock::time_point due;
    uint64_t seq;
    std::function<void()> action;
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto due = queue_.top().due;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto action = queue_.top().action;
      queue_.pop();
      lock.unlock();
      action();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Player& player() {
  static Player* made = [] {
    ensurePoster();
    static Player p;
    return &p;
  }();
  return *made;
}

// ---- controllers -------------------------------------------------------------

struct ChatReply {
  std::string text;
  int64_t afterMs = 0;
};

std::mutex gMutex;
std::map<int64_t, ChatReply> gReplies;
bool gScriptStarted = false;

void rememberReply(int64_t id, const json& step) {
  const std::string reply = text(step, "chat_reply");
  std::lock_guard lock(gMutex);
  if (reply.empty()) {
    gReplies.erase(id);
  } else {
    auto after = step.find("chat_reply_after_ms");
    gReplies[id] = ChatReply{
        reply, after != step.end() && after->is_number_integer() ? after->get<int64_t>() : 0};
  }
}

void announce(int64_t id) {
  const std::string record = world().clientJson(id);
  if (!record.empty()) emitMain({{"name", "add_connection"}, {"client", record}});
}

void perform(const json& step) {
  if (!step.is_object() || !step.contains("id") || !step["id"].is_number_integer()) return;
  const int64_t id = step["id"].get<int64_t>();
  const std::string kind = text(step, "step");
  const std::string idText = std::to_string(id);
  if (kind == "arrive") {
    world().putClient(clientRecord(id, step, false).dump());
    rememberReply(id, step);
    announce(id);
  } else if (kind == "login") {
    if (!world().setClientField(id, "authorized", "true")) {
      world().putClient(clientRecord(id, step, true).dump());
    }
    if (step.contains("chat_reply")) rememberReply(id, step);
    announce(id);
  } else if (kind == "chat") {
    emitMain({{"name", "chat_server_mode"}, {"id", idText}, {"text", text(step, "text")}});
  } else if (kind == "ai_exec_request") {
    emitMain({{"name", "ai_exec_request"}, {"id", idText}});
  } else if (kind == "input") {
    world().setClickTime(static_cast<double>(wallClockMs()));
  } else if (kind == "leave") {
    if (world().setClientField(id, "disconnected", "true")) {
      emitMain({{"name", "on_client_remove"}, {"id", idText}, {"close", "false"}});
    }
  }
}

json readScript() {
  const char* named = std::getenv("MIRVAN_SIM_CONTROLLERS");
  if (!named) return json::parse(kDemoScript);
  const std::string value = named;
  if (value == "none") return json();
  std::string text;
  return readWholeFile(value, text) ? json::parse(text, nullptr, false) : json();
}

void playTimed(const json& script) {
  if (!script.is_object() || !script.contains("steps") || !script["steps"].is_array()) return;
  auto due = Clock::now();
  for (const json& step : script["steps"]) {
    auto after = step.is_object() ? step.find("after_ms") : step.end();
    if (after != step.end() && after->is_number_integer())
      due += std::chrono::milliseconds(std::max<int64_t>(0, after->get<int64_t>()));
    player().at(due, [step] { perform(step); });
  }
}

// The real core starts the connection-manager process with "--cm".
bool processHasArgument(const std::string& wanted) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0'))
    if (arg == wanted) return true;
  return false;
}

}  // namespace

void controllersOnGlobalStream(const std::string& appKind) {
  if (appKind != "main" || !processHasArgument("--cm")) return;
  {
    std::lock_guard lock(gMutex);
    if (gScriptStarted) return;
    gScriptStarted = true;
  }
  playTimed(readScript());
}

bool playControllersNow(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  if (j.contains("steps") && j["steps"].is_array()) {
    for (const json& step : j["steps"]) perform(step);
    return true;
  }
  if (!j.contains("step")) return false;
  perform(j);
  return true;
}

void resetControllers() {
  player().clear();
  std::lock_guard lock(gMutex);
  gReplies.clear();
  gScriptStarted = false;
}

Reply handleCmCall(const Call& c) {
  const Args& a = c.args;
  switch (c.id) {
    case FnId::cm_get_clients_state:
      return Reply::ok(cvStr(world().clientsJson()));
    case FnId::cm_get_clients_length:
      return Reply::ok(cvI64(static_cast<int64_t>(world().clientCount())));
    case FnId::cm_check_clients_length:
      if (a.usize(0) == world().clientCount()) return Reply::ok(cvNull());
      return Reply::ok(cvStr(world().clientsJson()));
    case FnId::cm_login_res:
      // A refused controller is sent away; its connection leaves the list.
      if (a.boolean(1)) {
        world().setClientField(a.integer(0), "authorized", "true");
      } else {
        world().removeClient(a.integer(0));
      }
      return Reply::unit();
    case FnId::cm_close_connection:
      if (world().removeClient(a.integer(0))) {
        emitMain({{"name", "on_client_remove"},
                  {"id", std::to_string(a.integer(0))},
                  {"close", "true"}});
      }
      return Reply::unit();
    case FnId::cm_remove_disconnected_connection:
      world().removeClient(a.integer(0));
      return Reply::unit();
    case FnId::cm_switch_permission:
      world().setClientField(a.integer(0), a.str(1), a.boolean(2) ? "true" : "false");
      return Reply::unit();
    case FnId::cm_send_chat: {
      const int64_t id = a.integer(0);
      std::optional<ChatReply> reply;
      {
        std::lock_guard lock(gMutex);
        if (auto it = gReplies.find(id); it != gReplies.end()) reply = it->second;
      }
      if (reply) {
        json event{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", reply->text}};
        if (reply->afterMs <= 0) {
          emitMain(event);
        } else {
          player().at(Clock::now() + std::chrono::milliseconds(reply->afterMs),
                      [event] { emitMain(event); });
        }
      }
      return Reply::unit();
    }
    case FnId::cm_check_click_time:
      world().note(c.name, "");
      return Reply::unit();
    case FnId::cm_get_click_time:
      return Reply::ok(cvF64(world().clickTime()));
    default:
      return Reply::ok(c.defaultPayload());
  }
}

}  // namespace mirvan::sim

// Plays a controller script ({"steps": [...]}) or one step ({"step": ...}) at
// once; false for anything else. See controller_sim.h.
MV_SIM_EXPORT bool mirvan_sim_controllers_play(const char* json) {
  return mirvan::sim::playControllersNow(json ? json : "");
}
