#include "sim_world.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "sim_state.h"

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
  json permissions = json::object();  // fn name -> bool
  json recent = json::array({kDemoPeer});
  json peers = json::object(
      {{kDemoPeer,
        {{"id", kDemoPeer}, {"username", "demo"}, {"hostname", "demo-mac"},
         {"platform", "Mac OS"}, {"alias", ""}, {"tags", json::array()}}}});
  json lanPeers = json::array();
  json onlineIds = json::array({kDemoPeer});
  bool tfaEnabled = false;
  int64_t tfaEpoch = 0;
  json fleet = json{{"enrolled", false}, {"owner", ""}, {"label", ""}};
  json clients = json::array();
  double clickTime = 0;
  json updater = json{{"state", "idle"}};
  std::string updateVersion;  // the version an update check finds; empty: none
  int64_t notes = 0;
};

std::mutex gMutex;
Data gData;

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
  std::lock_guard lock(gMutex);
  ++gData.notes;
}

void World::setHomeDir(const std::string& dir) {
  std::lock_guard lock(gMutex);
  gData.homeDir = dir;
}
std::string World::homeDir() {
  std::lock_guard lock(gMutex);
  if (!gData.homeDir.empty()) return gData.homeDir;
  const char* home = std::getenv("HOME");
  return home ? home : "/";
}
void World::setDocumentsDir(const std::string& dir) {
  std::lock_guard lock(gMutex);
  gData.documentsDir = dir;
}
std::string World::documentsDir() {
  std::lock_guard lock(gMutex);
  return gData.documentsDir;
}

int64_t World::onlineStatus() {
  std::lock_guard lock(gMutex);
  return gData.onlineStatus;
}
bool World::quickMode() {
  std::lock_guard lock(gMutex);
  return gData.quickMode;
}
bool World::permissionGranted(std::string_view fn) {
  std::lock_guard lock(gMutex);
  auto it = gData.permissions.find(std::string(fn));
  return it == gData.permissions.end() || !it->is_boolean() || it->get<bool>();
}

std::vector<std::string> World::recentPeers() {
  std::lock_guard lock(gMutex);
  std::vector<std::string> out;
  for (const auto& e : gData.recent)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string World::peerRecordJson(const std::string& id) {
  std::lock_guard lock(gMutex);
  auto it = gData.peers.find(id);
  if (it != gData.peers.end()) return it->dump();
  return json{{"id", id}, {"username", ""}, {"hostname", ""}, {"platform", ""},
              {"alias", ""}, {"tags", json::array()}}
      .dump();
}

std::string World::lanPeersJson() {
  std::lock_guard lock(gMutex);
  return gData.lanPeers.dump();
}

std::vector<std::string> World::onlineIds() {
  std::lock_guard lock(gMutex);
  std::vector<std::string> out;
  for (const auto& e : gData.onlineIds)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool World::tfaEnabled() {
  std::lock_guard lock(gMutex);
  return gData.tfaEnabled;
}
void World::setTfaEnabled(bool on) {
  std::lock_guard lock(gMutex);
  gData.tfaEnabled = on;
}
int64_t World::nextTfaEpoch() {
  std::lock_guard lock(gMutex);
  return ++gData.tfaEpoch;
}
std::string World::newTfaSetup(const std::string& myId) {
  // A fixed base32 secret: the simulation never protects anything with it.
  const std::string secret = "JBSWY3DPEHPK3PXP";
  return json{{"secret", secret},
              {"uri", "otpauth://totp/Mirvan:" + myId + "?secret=" + secret + "&issuer=Mirvan"}}
      .dump();
}
std::string World::fleetStatusJson() {
  std::lock_guard lock(gMutex);
  return gData.fleet.dump();
}
void World::leaveFleet() {
  std::lock_guard lock(gMutex);
  gData.fleet = json{{"enrolled", false}, {"owner", ""}, {"label", ""}};
}

std::string World::clientsJson() {
  std::lock_guard lock(gMutex);
  return gData.clients.dump();
}
uint64_t World::clientCount() {
  std::lock_guard lock(gMutex);
  return gData.clients.size();
}
std::string World::clientJson(int64_t id) {
  std::lock_guard lock(gMutex);
  json* c = findClient(id);
  return c ? c->dump() : std::string();
}
void World::putClient(const std::string& recordJson) {
  json v = json::parse(recordJson, nullptr, false);
  if (!v.is_object()) return;
  std::lock_guard lock(gMutex);
  if (json* c = findClient(v.value("id", int64_t{-1})))
    *c = v;
  else
    gData.clients.push_back(v);
}
bool World::setClientField(int64_t id, const std::string& key, const std::string& jsonValue) {
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return false;
  std::lock_guard lock(gMutex);
  json* c = findClient(id);
  if (!c) return false;
  (*c)[key] = v;
  return true;
}
bool World::removeClient(int64_t id) {
  std::lock_guard lock(gMutex);
  auto& list = gData.clients;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->is_object() && it->value("id", int64_t{-1}) == id) {
      list.erase(it);
      return true;
    }
  return false;
}
double World::clickTime() {
  std::lock_guard lock(gMutex);
  return gData.clickTime;
}
void World::setClickTime(double ms) {
  std::lock_guard lock(gMutex);
  gData.clickTime = ms;
}

void World::updaterCheck(const std::string& currentVersion) {
  std::lock_guard lock(gMutex);
  if (gData.updateVersion.empty() || gData.updateVersion == currentVersion)
    gData.updater = json{{"state", "up_to_date"}, {"version", currentVersion}};
  else
    gData.updater = json{{"state", "available"}, {"version", gData.updateVersion}};
}
std::string World::updaterStateJson() {
  std::lock_guard lock(gMutex);
  return gData.updater.dump();
}
void World::updaterApply() {
  std::lock_guard lock(gMutex);
  gData.updater["state"] = "applying";
}

bool World::set(const std::string& key, const std::string& jsonValue) {
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return false;
  std::lock_guard lock(gMutex);
  if (key == "clients" && v.is_array()) gData.clients = v;
  else if (key == "recent_peers" && v.is_array()) gData.recent = v;
  else if (key == "peers" && v.is_object()) gData.peers = v;
  else if (key == "lan_peers" && v.is_array()) gData.lanPeers = v;
  else if (key == "online_ids" && v.is_array()) gData.onlineIds = v;
  else if (key == "online_status" && v.is_number_integer()) gData.onlineStatus = v.get<int64_t>();
  else if (key == "quick_mode" && v.is_boolean()) gData.quickMode = v.get<bool>();
  else if (key == "permissions" && v.is_object()) gData.permissions = v;
  else if (key == "updater_state" && v.is_object()) gData.updater = v;
  else if (key == "update_version" && v.is_string()) gData.updateVersion = v.get<std::string>();
  else if (key == "fleet_status" && v.is_object()) gData.fleet = v;
  else if (key == "tfa_enabled" && v.is_boolean()) gData.tfaEnabled = v.get<bool>();
  else if (key == "click_time" && v.is_number()) gData.clickTime = v.get<double>();
  else return false;
  return true;
}

void World::reset() {
  std::lock_guard lock(gMutex);
  gData = Data{};
}

}  // namespace mirvan::sim
