#include "sim_world.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "session_sim.h"
#include "sim_options.h"
#include "sim_state.h"
#include "sim_totp.h"

namespace mirvan::sim {
namespace {

using nlohmann::json;

using Clock = std::chrono::steady_clock;

// An answer of the rendezvous service on its way: the peers it names take the
// given states when it arrives.
struct PendingPresence {
  Clock::time_point due;
  json states;  // id -> online
};

json demoRecord(const char* id, const char* user, const char* host, const char* platform,
                const char* alias, const char* tag) {
  return {{"id", id},
          {"username", user},
          {"hostname", host},
          {"platform", platform},
          {"alias", alias},
          {"tags", *tag ? json::array({tag}) : json::array()}};
}

json demoPeerRecords() {
  return {{kDemoPeer, demoRecord(kDemoPeer, "demo", "demo-mac", "Mac OS", "Design iMac", "WORK")},
          {"987654321",
           demoRecord("987654321", "demo", "demo-pc", "Windows", "Front desk PC", "WORK")},
          {"246813579",
           demoRecord("246813579", "olga", "olga-mbp", "Mac OS", "Mum's MacBook", "FAMILY")},
          {"135792468", demoRecord("135792468", "build", "build-box", "Linux", "", "HOME")},
          {"864209753",
           demoRecord("864209753", "kids", "kids-mini", "Mac OS", "Kids' Mac mini", "HOME")},
          {"555123987", demoRecord("555123987", "admin", "office-nas", "Linux", "Office NAS", "")}};
}

json demoRecents() {
  return json::array({kDemoPeer, "987654321", "246813579", "135792468", "864209753"});
}

struct Data {
  std::string homeDir;
  std::string documentsDir;
  int64_t onlineStatus = 1;
  bool quickMode = false;
  bool hasHwcodec = true;  // a Mac has hardware video codecs
  json permissions = json::object();  // fn name -> bool
  json recent = demoRecents();
  json peers = demoPeerRecords();
  json favourites = json::array({kDemoPeer, "246813579", "135792468", "555123987"});
  json lanPeers = json::array(
      {{{"id", "135792468"}, {"ip_mac", {{"192.0.2.20", "3c:22:fb:10:aa:01"}}}}});
  // Which peers the rendezvous service would report online when asked.
  json presence = {{kDemoPeer, true},     {"987654321", true},  {"246813579", true},
                   {"555123987", true},   {"135792468", false}, {"864209753", false}};
  // What the core knows online (get_online_ids): filled by answered presence queries.
  json onlineIds = json::array();
  int64_t presenceDelayMs = 600;
  std::vector<PendingPresence> pendingPresence;
  Clock::time_point since = Clock::now();
  int64_t idLateMs = 0;          // the own ID reads empty this long after the start
  int64_t replaceIdAfterMs = -1;  // then the core gives this computer `replaceIdWith`
  std::string replaceIdWith;
  bool idReplaced = false;
  std::string tfaState = "off";
  int64_t tfaEpoch = 0;        // the last epoch issued
  int64_t connectedUpTo = 0;   // the last epoch issued when a connection came in
  int64_t setups = 0;
  std::string tfaSecret;       // the last secret issued
  json accountPermissions = json::array({"addressbook.add_address"});
  json fleet = json{{"enrolled", false}, {"owner", ""}, {"label", ""}};
  json clients = json::array();
  double clickTime = 0;
  json updater = json{{"state", "idle"}};
  std::string updateVersion;  // the version an update check finds; empty: none
  int64_t notes = 0;
};

std::mutex gWorldMutex;
Data gData;
bool gScenarioApplied = false;

bool setLocked(const std::string& key, const json& v);

// The scenario's "world" object, applied once after each reset.
void applyScenarioLocked() {
  if (gScenarioApplied) return;
  gScenarioApplied = true;
  json world = json::parse(scenarioSection("world"), nullptr, false);
  if (!world.is_object()) return;
  for (auto& [key, value] : world.items())
    if (!setLocked(key, value))
      std::fprintf(stderr, "mirvan core: scenario world key %s ignored\n", key.c_str());
}

// Locks the world and brings in the scenario on first use.
struct Lock {
  std::lock_guard<std::mutex> guard{gWorldMutex};
  Lock() { applyScenarioLocked(); }
};

json* findClient(int64_t id) {
  for (auto& c : gData.clients)
    if (c.is_object() && c.value("id", int64_t{-1}) == id) return &c;
  return nullptr;
}

}  // namespace

World& world() {
  static World w;
  return w;
}

std::string peerRecordJson(const std::string& id) { return world().peerRecordJson(id); }

void World::note(std::string_view, const std::string&) {
  Lock lock;
  ++gData.notes;
}

void World::setHomeDir(const std::string& dir) {
  Lock lock;
  gData.homeDir = dir;
}
std::string World::homeDir() {
  Lock lock;
  if (!gData.homeDir.empty()) return gData.homeDir;
  const char* home = std::getenv("HOME");
  return home ? home : "/";
}
void World::setDocumentsDir(const std::string& dir) {
  Lock lock;
  gData.documentsDir = dir;
}
std::string World::documentsDir() {
  Lock lock;
  return gData.documentsDir;
}

int64_t World::onlineStatus() {
  Lock lock;
  return gData.onlineStatus;
}
bool World::quickMode() {
  Lock lock;
  return gData.quickMode;
}
bool World::hasHwcodec() {
  Lock lock;
  return gData.hasHwcodec;
}
bool World::permissionGranted(std::string_view fn) {
  Lock lock;
  auto it = gData.permissions.find(std::string(fn));
  return it == gData.permissions.end() || !it->is_boolean() || it->get<bool>();
}

namespace {

std::vector<std::string> stringsOf(const json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& e : list)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool containsId(const json& list, const std::string& id) {
  for (const auto& e : list)
    if (e.is_string() && e.get<std::string>() == id) return true;
  return false;
}

// The online list after an answer naming `states` (id -> online).
json withStates(const json& online, const json& states) {
  json next = json::array();
  for (const auto& e : online)
    if (!(e.is_string() && states.contains(e.get<std::string>()))) next.push_back(e);
  for (auto& [id, state] : states.items())
    if (state.is_boolean() && state.get<bool>()) next.push_back(id);
  return next;
}

// Applies the presence answers that have arrived by now.
void settlePresenceLocked() {
  const auto now = Clock::now();
  auto& pending = gData.pendingPresence;
  while (!pending.empty() && pending.front().due <= now) {
    gData.onlineIds = withStates(gData.onlineIds, pending.front().states);
    pending.erase(pending.begin());
  }
}

// What the rendezvous service would answer about the peer: the world's word for
// it, else whether the simulated peer plays it and answers; nothing for a peer
// nobody here can play.
std::optional<bool> presenceLocked(const std::string& id) {
  auto it = gData.presence.find(id);
  if (it != gData.presence.end() && it->is_boolean()) return it->get<bool>();
  return playedPeerReachable(id);
}

// The record as the core would send it, with the given online state. The alias and
// tags the user saved for the peer (per-peer options) win over the world's.
json recordLocked(const std::string& id, bool online) {
  json record;
  auto it = gData.peers.find(id);
  if (it != gData.peers.end() && it->is_object()) {
    record = *it;
  } else {
    record = {{"id", id}, {"username", ""}, {"hostname", ""}, {"platform", ""},
              {"alias", ""}, {"tags", json::array()}};
  }
  if (getPeerValue(id, "names_saved").is_boolean()) {
    record["alias"] = getPeerOption(id, "alias");
    const std::string tag = getPeerOption(id, "tags");
    record["tags"] = tag.empty() ? json::array() : json::array({tag});
  }
  record["online"] = online;
  // Not online and never answered for: the service was not asked about it, so it
  // is not known to be offline either.
  if (!online && !presenceLocked(id)) record["status"] = "unknown";
  return record;
}

json eventLocked(const std::string& name, const std::vector<std::string>& ids,
                const json& online) {
  json peers = json::array();
  for (const auto& id : ids) peers.push_back(recordLocked(id, containsId(online, id)));
  return json{{"name", name}, {"peers", peers.dump()}};
}

}  // namespace

std::vector<std::string> World::recentPeers() {
  Lock lock;
  return stringsOf(gData.recent);
}

void World::noteSessionStart(const std::string& peer) {
  if (peer.empty()) return;
  Lock lock;
  json next = json::array({peer});
  for (const auto& e : gData.recent)
    if (!(e.is_string() && e.get<std::string>() == peer)) next.push_back(e);
  gData.recent = std::move(next);
}

std::vector<std::string> World::favourites() {
  // The demo's favourites until the user stores a list of their own.
  if (hasList("fav")) return getList("fav");
  Lock lock;
  return stringsOf(gData.favourites);
}

std::string World::peerRecordJson(const std::string& id) {
  Lock lock;
  settlePresenceLocked();
  return recordLocked(id, containsId(gData.onlineIds, id)).dump();
}

std::string World::peersEventJson(const std::string& eventName,
                                  const std::vector<std::string>& ids) {
  Lock lock;
  settlePresenceLocked();
  return eventLocked(eventName, ids, gData.onlineIds).dump();
}

std::chrono::milliseconds World::queryOnlines(const std::vector<std::string>& asked,
                                              std::string* recentEvent,
                                              std::string* favouritesEvent) {
  Lock lock;
  settlePresenceLocked();
  const std::vector<std::string> recent = stringsOf(gData.recent);
  const std::vector<std::string> favs = hasList("fav") ? getList("fav") : stringsOf(gData.favourites);
  json states = json::object();
  for (const auto* list : {&asked, &recent, &favs})
    for (const auto& id : *list) {
      if (const std::optional<bool> known = presenceLocked(id)) states[id] = *known;
    }
  const auto delay = std::chrono::milliseconds(std::max<int64_t>(0, gData.presenceDelayMs));
  gData.pendingPresence.push_back({Clock::now() + delay, std::move(states)});
  // The lists as they will read once this answer has arrived.
  json online = gData.onlineIds;
  for (const auto& p : gData.pendingPresence) online = withStates(online, p.states);
  *recentEvent = eventLocked("load_recent_peers", recent, online).dump();
  *favouritesEvent = eventLocked("load_fav_peers", favs, online).dump();
  return delay;
}

bool World::presenceOffline(const std::string& peer) {
  Lock lock;
  auto it = gData.presence.find(peer);
  return it != gData.presence.end() && it->is_boolean() && !it->get<bool>();
}

std::string World::lanPeersJson() {
  Lock lock;
  return gData.lanPeers.dump();
}

std::vector<std::string> World::onlineIds() {
  Lock lock;
  settlePresenceLocked();
  return stringsOf(gData.onlineIds);
}

std::string World::myId(const std::string& configured) {
  Lock lock;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gData.since).count();
  if (gData.replaceIdAfterMs >= 0 && !gData.idReplaced && elapsed >= gData.replaceIdAfterMs &&
      !gData.replaceIdWith.empty()) {
    gData.idReplaced = true;
    setOption(Store::Core, "replaced-id", configured);
    setIdentityField("id", gData.replaceIdWith);
    return gData.replaceIdWith;
  }
  if (elapsed < gData.idLateMs) return {};
  return configured;
}

std::string World::tfaState() {
  Lock lock;
  return gData.tfaState;
}
void World::setTfaState(const std::string& state) {
  Lock lock;
  gData.tfaState = state;
}
int64_t World::nextTfaEpoch() {
  Lock lock;
  return ++gData.tfaEpoch;
}
std::string World::newTfaSetup(const std::string& myId) {
  std::string secret;
  {
    Lock lock;
    std::mt19937_64 bytes(0x6d697276616eULL + static_cast<uint64_t>(++gData.setups));
    std::string raw;
    for (int i = 0; i < 20; ++i) raw += static_cast<char>(bytes() & 0xFF);
    secret = base32Encode(raw);
    gData.tfaSecret = secret;
  }
  return json{{"secret", secret},
              {"uri", "otpauth://totp/Mirvan:" + myId + "?secret=" + secret + "&issuer=Mirvan"}}
      .dump();
}
std::string World::enableTfa(const std::string& secret, const std::string& code,
                             const std::string& epoch, int64_t unixNow) {
  Lock lock;
  int64_t e = -1;
  try {
    size_t used = 0;
    e = std::stoll(epoch, &used);
    if (used != epoch.size()) e = -1;
  } catch (...) {
    e = -1;
  }
  if (gData.tfaSecret.empty() || secret != gData.tfaSecret || e != gData.tfaEpoch) return "Error";
  if (gData.connectedUpTo >= e)
    return "Someone connected while the QR code was shown. Start the setup again.";
  if (!totpMatches(secret, code, unixNow))
    return "The code from the authenticator app is not correct. Enter the code it shows now.";
  gData.tfaState = "on";
  return {};
}
void World::noteIncomingConnection() {
  Lock lock;
  gData.connectedUpTo = gData.tfaEpoch;
}
std::string World::accountPermissionsJson() {
  Lock lock;
  return gData.accountPermissions.dump();
}
std::string World::fleetStatusJson() {
  Lock lock;
  return gData.fleet.dump();
}
void World::leaveFleet() {
  Lock lock;
  gData.fleet = json{{"enrolled", false}, {"owner", ""}, {"label", ""}};
}

std::string World::clientsJson() {
  Lock lock;
  return gData.clients.dump();
}
uint64_t World::clientCount() {
  Lock lock;
  return gData.clients.size();
}
std::string World::clientJson(int64_t id) {
  Lock lock;
  json* c = findClient(id);
  return c ? c->dump() : std::string();
}
void World::putClient(const std::string& recordJson) {
  json v = json::parse(recordJson, nullptr, false);
  if (!v.is_object()) return;
  Lock lock;
  if (json* c = findClient(v.value("id", int64_t{-1})))
    *c = v;
  else {
    gData.clients.push_back(v);
    gData.connectedUpTo = gData.tfaEpoch;  // a new incoming connection
  }
}
bool World::setClientField(int64_t id, const std::string& key, const std::string& jsonValue) {
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return false;
  Lock lock;
  json* c = findClient(id);
  if (!c) return false;
  (*c)[key] = v;
  return true;
}
bool World::removeClient(int64_t id) {
  Lock lock;
  auto& list = gData.clients;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->is_object() && it->value("id", int64_t{-1}) == id) {
      list.erase(it);
      return true;
    }
  return false;
}
double World::clickTime() {
  Lock lock;
  return gData.clickTime;
}
void World::setClickTime(double ms) {
  Lock lock;
  gData.clickTime = ms;
}

void World::updaterCheck(const std::string& currentVersion) {
  Lock lock;
  if (gData.updateVersion.empty() || gData.updateVersion == currentVersion)
    gData.updater = json{{"state", "up_to_date"}, {"version", currentVersion}};
  else
    gData.updater = json{{"state", "available"}, {"version", gData.updateVersion}};
}
std::string World::updaterStateJson() {
  Lock lock;
  return gData.updater.dump();
}
void World::updaterApply() {
  Lock lock;
  gData.updater["state"] = "applying";
}

bool World::set(const std::string& key, const std::string& jsonValue) {
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return false;
  Lock lock;
  return setLocked(key, v);
}

namespace {

bool setLocked(const std::string& key, const json& v) {
  if (key == "clients" && v.is_array()) {
    for (const auto& c : v) {
      const int64_t id = c.is_object() ? c.value("id", int64_t{-1}) : -1;
      if (id >= 0 && findClient(id) == nullptr) gData.connectedUpTo = gData.tfaEpoch;
    }
    gData.clients = v;
  }
  else if (key == "recent_peers" && v.is_array()) gData.recent = v;
  else if (key == "favourites" && v.is_array()) gData.favourites = v;
  else if (key == "presence" && v.is_object()) gData.presence = v;
  else if (key == "presence_delay_ms" && v.is_number_integer())
    gData.presenceDelayMs = v.get<int64_t>();
  else if (key == "id_late_ms" && v.is_number_integer()) gData.idLateMs = v.get<int64_t>();
  else if (key == "replace_id" && v.is_object() && v.value("id", json()).is_string()) {
    gData.replaceIdWith = v["id"].get<std::string>();
    gData.replaceIdAfterMs = v.value("after_ms", int64_t{0});
    gData.idReplaced = false;
  }
  else if (key == "peers" && v.is_object()) gData.peers = v;
  else if (key == "lan_peers" && v.is_array()) gData.lanPeers = v;
  else if (key == "online_ids" && v.is_array()) gData.onlineIds = v;
  else if (key == "online_status" && v.is_number_integer()) gData.onlineStatus = v.get<int64_t>();
  else if (key == "quick_mode" && v.is_boolean()) gData.quickMode = v.get<bool>();
  else if (key == "has_hwcodec" && v.is_boolean()) gData.hasHwcodec = v.get<bool>();
  else if (key == "permissions" && v.is_object()) gData.permissions = v;
  else if (key == "updater_state" && v.is_object()) gData.updater = v;
  else if (key == "update_version" && v.is_string()) gData.updateVersion = v.get<std::string>();
  else if (key == "fleet_status" && v.is_object()) gData.fleet = v;
  else if (key == "tfa_enabled" && v.is_boolean()) gData.tfaState = v.get<bool>() ? "on" : "off";
  else if (key == "tfa_state" && v.is_string()) gData.tfaState = v.get<std::string>();
  else if (key == "account_permissions" && v.is_array()) gData.accountPermissions = v;
  else if (key == "incoming_connection") gData.connectedUpTo = gData.tfaEpoch;
  else if (key == "click_time" && v.is_number()) gData.clickTime = v.get<double>();
  else return false;
  return true;
}

}  // namespace

void World::reset() {
  std::lock_guard lock(gWorldMutex);
  gData = Data{};
  gScenarioApplied = false;
}

}  // namespace mirvan::sim
