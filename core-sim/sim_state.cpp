#include "sim_state.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sim_files.h"
#include "sim_options.h"
#include "sim_runtime.h"

namespace mirvan::sim {
namespace {

using nlohmann::json;

// The one-time passwords the simulated core hands out, in order.
const char* const kTemporaryPasswords[] = {"k7m2qp", "x4t9wd", "p3n8ra", "h6v2zk"};

struct ScriptedGlobal {
  std::string app;
  std::string eventJson;
  std::chrono::milliseconds delay{};
};

constexpr size_t kCallHistoryCap = 4096;

struct State {
  std::mutex mutex;
  bool scenarioLoaded = false;
  Identity identity;
  size_t temporaryIndex = 0;
  std::map<std::string, Failure, std::less<>> failures;
  std::map<std::string, int32_t, std::less<>> delays;
  std::map<std::string, std::string, std::less<>> resultCodes;
  int32_t hashDelta = 0;
  std::map<std::string, int64_t, std::less<>> callCounts;
  std::map<std::string, std::string, std::less<>> lastArgs;
  // Every call's arguments in order, per function (the newest kCallHistoryCap).
  std::map<std::string, std::deque<std::string>, std::less<>> callHistory;
  std::map<std::string, std::vector<int64_t>> globalPorts;
  std::vector<ScriptedGlobal> scriptedGlobals;
  std::vector<std::pair<std::string, ScriptedSessionItem>> scriptedSessions;  // file order
  json sections = json::object();  // "world", "core_options"
  std::vector<std::vector<uint8_t>> roots;
};

State& state() {
  static State s;
  return s;
}

Identity defaultIdentity() {
  return Identity{"731604225", "5f0c1b9e-3a7d-4e52-9c1f-2b8d6a4e7f10", "", kTemporaryPasswords[0],
                  MIRVAN_VERSION};
}

void loadScenarioLocked(State& s) {
  if (s.scenarioLoaded) return;
  s.scenarioLoaded = true;
  s.identity = defaultIdentity();
  if (const char* d = std::getenv("MIRVAN_SIM_CONTENT_HASH_DELTA")) s.hashDelta = std::atoi(d);
  const char* path = std::getenv("MIRVAN_SIM_SCENARIO");
  if (path == nullptr || *path == '\0') return;
  std::string text;
  json sc = readWholeFile(path, text) ? json::parse(text, nullptr, false) : json();
  if (!sc.is_object()) {
    std::fprintf(stderr, "mirvan core: scenario file %s is not a JSON object\n", path);
    return;
  }
  auto str = [](const json& j, const char* k) {
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
  };
  if (auto it = sc.find("identity"); it != sc.end() && it->is_object()) {
    if (auto v = str(*it, "id"); !v.empty()) s.identity.id = v;
    if (auto v = str(*it, "uuid"); !v.empty()) s.identity.uuid = v;
    if (auto v = str(*it, "permanent_password"); !v.empty()) s.identity.permanentPassword = v;
    if (auto v = str(*it, "temporary_password"); !v.empty()) s.identity.temporaryPassword = v;
    if (auto v = str(*it, "version"); !v.empty()) s.identity.version = v;
  }
  if (auto it = sc.find("result_codes"); it != sc.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (v.is_string()) s.resultCodes[k] = v.get<std::string>();
  if (auto it = sc.find("fail"); it != sc.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (v.is_object())
        s.failures[k] = Failure{v.value("action", 1), v.value("payload", std::string("failed"))};
  if (auto it = sc.find("delay_ms"); it != sc.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (v.is_number_integer()) s.delays[k] = v.get<int32_t>();
  if (auto it = sc.find("content_hash_delta"); it != sc.end() && it->is_number_integer())
    s.hashDelta = it->get<int32_t>();
  for (const char* key : {"world", "core_options"})
    if (auto it = sc.find(key); it != sc.end() && it->is_object()) s.sections[key] = *it;
#ifdef MIRVAN_TEST_HOOKS
  // A test and development switch: the certificate of the local fake cloud.
  if (auto it = sc.find("roots_der"); it != sc.end() && it->is_array())
    for (auto& file : *it) {
      if (!file.is_string()) continue;
      std::string der;
      if (readWholeFile(file.get<std::string>(), der) && !der.empty())
        s.roots.emplace_back(der.begin(), der.end());
    }
#endif
  if (auto it = sc.find("global_events"); it != sc.end() && it->is_array())
    for (auto& e : *it)
      if (e.is_object() && e.contains("event"))
        s.scriptedGlobals.push_back({e.value("app", std::string()), e["event"].dump(),
                                     std::chrono::milliseconds(e.value("delay_ms", 0))});
  if (auto it = sc.find("session_events"); it != sc.end() && it->is_array())
    for (auto& e : *it) {
      if (!e.is_object()) continue;
      ScriptedSessionItem item;
      item.delay = std::chrono::milliseconds(e.value("delay_ms", 0));
      if (e.contains("frame") && e["frame"].is_number_integer()) {
        item.isFrame = true;
        item.frame = e["frame"].get<int64_t>();
      } else if (e.contains("event")) {
        item.eventJson = e["event"].dump();
      } else {
        continue;
      }
      s.scriptedSessions.emplace_back(e.value("session", std::string()), item);
    }
}

State& loaded() {
  State& s = state();
  loadScenarioLocked(s);
  return s;
}

bool isSecretFunction(std::string_view fn) {
  return fn == "session_login" || fn == "session_send_tfa_code" || fn == "main_tfa_enable" ||
         fn == "main_set_permanent_password" || fn == "main_set_permanent_password_checked" ||
         fn == "main_set_permanent_password_with_method_checked" || fn == "main_set_access_token";
}

}  // namespace

bool isSecretKey(std::string_view key) {
  for (std::string_view marker : {"password", "token", "secret", "key", "tfa", "2fa"})
    if (key.find(marker) != std::string_view::npos) return true;
  return false;
}

std::string scenarioSection(const std::string& key) {
  std::lock_guard lock(state().mutex);
  const json& sections = loaded().sections;
  auto it = sections.find(key);
  return it == sections.end() ? std::string("{}") : it->dump();
}

std::optional<std::string> scenarioCoreOption(const std::string& key) {
  std::lock_guard lock(state().mutex);
  const json& sections = loaded().sections;
  auto options = sections.find("core_options");
  if (options == sections.end()) return std::nullopt;
  auto it = options->find(key);
  if (it == options->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::vector<uint8_t>> rootsDer() {
  std::lock_guard lock(state().mutex);
  return loaded().roots;
}

bool isSecretPeerOption(std::string_view key) {
  return key.find("password") != std::string_view::npos;
}

Identity identity() {
  std::lock_guard lock(state().mutex);
  return loaded().identity;
}

bool setIdentityField(const std::string& key, const std::string& value) {
  std::lock_guard lock(state().mutex);
  Identity& id = loaded().identity;
  if (key == "id")
    id.id = value;
  else if (key == "uuid")
    id.uuid = value;
  else if (key == "permanent_password")
    id.permanentPassword = value;
  else if (key == "temporary_password")
    id.temporaryPassword = value;
  else if (key == "version")
    id.version = value;
  else
    return false;
  return true;
}

std::string rotateTemporaryPassword() {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  s.temporaryIndex = (s.temporaryIndex + 1) % std::size(kTemporaryPasswords);
  s.identity.temporaryPassword = kTemporaryPasswords[s.temporaryIndex];
  return s.identity.temporaryPassword;
}

std::optional<Failure> failureFor(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  auto it = s.failures.find(fn);
  if (it == s.failures.end()) return std::nullopt;
  return it->second;
}

void setFailure(const std::string& fn, std::optional<Failure> failure) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  if (failure)
    s.failures[fn] = *failure;
  else
    s.failures.erase(fn);
}

std::chrono::milliseconds delayFor(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  auto it = s.delays.find(fn);
  return std::chrono::milliseconds(it == s.delays.end() ? 0 : it->second);
}

void setDelay(const std::string& fn, int32_t ms) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  if (ms <= 0)
    s.delays.erase(fn);
  else
    s.delays[fn] = ms;
}

std::optional<std::string> resultCodeFor(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  auto it = s.resultCodes.find(fn);
  if (it == s.resultCodes.end()) return std::nullopt;
  return it->second;
}

void setResultCode(const std::string& fn, std::optional<std::string> code) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  if (code)
    s.resultCodes[fn] = *code;
  else
    s.resultCodes.erase(fn);
}

int32_t contentHashDelta() {
  std::lock_guard lock(state().mutex);
  return loaded().hashDelta;
}

void setContentHashDelta(int32_t delta) {
  std::lock_guard lock(state().mutex);
  loaded().hashDelta = delta;
}

void recordCall(std::string_view fn, const Args& args) {
  json list = json::array();
  const bool secret = isSecretFunction(fn);
  // A session call's first argument is its session id, which is not secret.
  const size_t firstSecret = fn.starts_with("session_") ? 1 : 0;
  for (size_t i = 0; i < args.values.size(); ++i) {
    const Arg& a = args.values[i];
    if (secret && i >= firstSecret && std::holds_alternative<std::string>(a)) {
      list.push_back("***");
      continue;
    }
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            list.push_back(nullptr);
          else
            list.push_back(v);
        },
        a);
  }
  // Option values of secret keys are masked as well.
  if ((fn == "main_set_option" || fn == "main_set_local_option" ||
       fn == "main_set_option_checked") &&
      list.size() == 2 && isSecretKey(args.str(0)))
    list[1] = "***";
  if (fn == "session_peer_option" && list.size() == 3 && isSecretPeerOption(args.str(1)))
    list[2] = "***";
  std::string text = list.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  ++s.callCounts[std::string(fn)];
  auto& history = s.callHistory[std::string(fn)];
  if (history.size() >= kCallHistoryCap) history.pop_front();
  history.push_back(text);
  s.lastArgs[std::string(fn)] = std::move(text);
}

int64_t callCount(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  auto it = s.callCounts.find(fn);
  return it == s.callCounts.end() ? 0 : it->second;
}

std::string callHistoryJson(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  std::string out = "[";
  auto it = s.callHistory.find(fn);
  if (it != s.callHistory.end()) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (i) out += ",";
      out += it->second[i];
    }
  }
  return out + "]";
}

std::string lastArgsJson(std::string_view fn) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  auto it = s.lastArgs.find(fn);
  return it == s.lastArgs.end() ? std::string() : it->second;
}

void openGlobalStream(const std::string& appKind, int64_t port) {
  std::vector<ScriptedGlobal> toEmit;
  {
    std::lock_guard lock(state().mutex);
    State& s = loaded();
    s.globalPorts[appKind].push_back(port);
    for (const auto& g : s.scriptedGlobals)
      if (g.app.empty() || g.app == appKind) toEmit.push_back(g);
  }
  for (const auto& g : toEmit) postLater(port, Reply::ok(cvStr(g.eventJson)), g.delay);
}

namespace {
void forgetGlobalPort(int64_t port) {
  std::lock_guard lock(state().mutex);
  for (auto& [kind, ports] : state().globalPorts) std::erase(ports, port);
}
}  // namespace

int emitGlobalEvent(const std::string& appKind, const std::string& eventJson,
                    std::chrono::milliseconds delay) {
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(state().mutex);
    for (auto& [kind, list] : loaded().globalPorts)
      if (appKind.empty() || kind == appKind) ports.insert(ports.end(), list.begin(), list.end());
  }
  for (int64_t port : ports)
    postLater(port, Reply::ok(cvStr(eventJson)), delay, [port](bool delivered) {
      if (!delivered) forgetGlobalPort(port);
    });
  return static_cast<int>(ports.size());
}

int endGlobalStreams(const std::string& appKind) {
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(state().mutex);
    for (auto& [kind, list] : loaded().globalPorts)
      if (appKind.empty() || kind == appKind) {
        ports.insert(ports.end(), list.begin(), list.end());
        list.clear();
      }
  }
  for (int64_t port : ports) postLater(port, Reply::end());
  return static_cast<int>(ports.size());
}

std::vector<ScriptedSessionItem> scriptedSessionItems(const std::string& sessionId) {
  std::lock_guard lock(state().mutex);
  State& s = loaded();
  std::vector<ScriptedSessionItem> out;
  for (const auto& [session, item] : s.scriptedSessions)
    if (session.empty() || session == sessionId) out.push_back(item);
  return out;
}

void resetState() {
  {
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.scenarioLoaded = false;
    s.temporaryIndex = 0;
    s.failures.clear();
    s.delays.clear();
    s.resultCodes.clear();
    s.hashDelta = 0;
    s.callCounts.clear();
    s.lastArgs.clear();
    s.callHistory.clear();
    s.globalPorts.clear();
    s.scriptedGlobals.clear();
    s.scriptedSessions.clear();
    s.sections = json::object();
    s.roots.clear();
    loadScenarioLocked(s);  // the scenario named by the environment now
  }
  resetOptions();
}

}  // namespace mirvan::sim
