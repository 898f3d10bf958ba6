#include "sim_world.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "sim_state.h"
#include "sim_totp.h"

namespace mirvan::sim {
namespace {

using nlohmann::json;

// The demo peer that the simulated core knows from the start.
constexpr const char* kDemoPeer = "123456789";

struct Data {
  std::string homeDir;
  std::string documentsDir;
  int64_t onlineStatus = 1;
  bool quickMode = false;
  bool hasHwcodec = true;  // a Mac has hardware video codecs
  json permissions = json::object();  // fn name -> bool
  json recent = json::array({kDemoPeer});
  json peers = json::object(
      {{kDemoPeer,
        {{"id", kDemoPeer}, {"username", "demo"}, {"hostname", "demo-mac"},
         {"platform", "Mac OS"}, {"alias", ""}, {"tags", json::array()}}}});
  json lanPeers = json::array();
  json onlineIds = json::array({kDemoPeer});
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

std::mutex gMutex;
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
  std::lock_guard<std::mutex> guard{gMutex};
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

std::vector<std::string> World::recentPeers() {
  Lock lock;
  std::vector<std::string> out;
  for (const auto& e : gData.recent)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string World::peerRecordJson(const std::string& id) {
  Lock lock;
  auto it = gData.peers.find(id);
  if (it != gData.peers.end()) return it->dump();
  return json{{"id", id}, {"username", ""}, {"hostname", ""}, {"platform", ""},
              {"alias", ""}, {"tags", json::array()}}
      .dump();
}

std::string World::lanPeersJson() {
  Lock lock;
  return gData.lanPeers.dump();
}

std::vector<std::string> World::onlineIds() {
  Lock lock;
  std::vector<std::string> out;
  for (const auto& e : gData.onlineIds)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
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
  std::lock_guard lock(gMutex);
  gData = Data{};
  gScenarioApplied = false;
}

}  // namespace mirvan::sim
