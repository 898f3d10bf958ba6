// The simulated core's picture of the world outside the UI: incoming clients,
// peers it knows, the updater, two-factor and fleet state. Values are fixed
// defaults that test controls (mirvan_sim_set) can replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mirvan::sim {

// The demo peer that the simulated core knows from the start.
inline constexpr const char* kDemoPeer = "123456789";

class World {
 public:
  void note(std::string_view fn, const std::string& detail);

  void setHomeDir(const std::string& dir);
  std::string homeDir();
  void setDocumentsDir(const std::string& dir);
  std::string documentsDir();

  int64_t onlineStatus();
  bool quickMode();
  bool hasHwcodec();
  bool permissionGranted(std::string_view fn);

  std::vector<std::string> recentPeers();
  // A session to the peer started: it comes first in the recents.
  void noteSessionStart(const std::string& peer);
  // The local favourites: the stored list, or the demo's until one is stored.
  std::vector<std::string> favourites();
  // A peer record with the alias and tag the user saved for it and its online state.
  std::string peerRecordJson(const std::string& id);
  // A peer-list event ("load_recent_peers", "load_fav_peers") of these peers.
  std::string peersEventJson(const std::string& eventName, const std::vector<std::string>& ids);
  // Asks the rendezvous service about the asked, recent and favourite peers (it
  // answers for the peers of the world's presence and those the simulated peer
  // plays; a record of any other peer says its status is "unknown"). The
  // answer arrives after the returned delay: from then on get_online_ids and the
  // records follow it, and the two lists as they will then read are handed back
  // for emission at that time.
  std::chrono::milliseconds queryOnlines(const std::vector<std::string>& asked,
                                         std::string* recentEvent, std::string* favouritesEvent);
  // The peer is known to be offline (a session to it finds it so).
  bool presenceOffline(const std::string& peer);
  std::string lanPeersJson();
  std::vector<std::string> onlineIds();
  // This computer's ID as the core reports it now: empty while it is late, the new
  // one once the core has replaced it (the old one then in the option replaced-id).
  std::string myId(const std::string& configured);

  // "on", "off" or "broken" (set up but unreadable).
  std::string tfaState();
  void setTfaState(const std::string& state);
  // Issues the next epoch of a two-factor change; enable accepts only the last one.
  int64_t nextTfaEpoch();
  // A new secret (a fixed sequence, so runs repeat) and its otpauth URI.
  std::string newTfaSetup(const std::string& myId);
  // The result of main_tfa_enable: "" when the secret and epoch are the last issued,
  // no connection came in since that epoch and the code is the secret's current
  // code; otherwise the refusal.
  std::string enableTfa(const std::string& secret, const std::string& code,
                        const std::string& epoch, int64_t unixNow);
  // An incoming connection happened now (it spoils a two-factor setup in progress).
  void noteIncomingConnection();
  // The permission names of the signed-in cloud account (the load_permissions event).
  std::string accountPermissionsJson();
  std::string fleetStatusJson();
  void leaveFleet();

  // Incoming connections, in arrival order, as the core reports them.
  std::string clientsJson();
  uint64_t clientCount();
  // One connection's record as JSON text; empty when there is none.
  std::string clientJson(int64_t id);
  // Replaces the record with the same id, or appends it.
  void putClient(const std::string& recordJson);
  // Sets one key of a record to a JSON value; false when there is no such record.
  bool setClientField(int64_t id, const std::string& key, const std::string& jsonValue);
  bool removeClient(int64_t id);
  // The time of the last controller input, in milliseconds since the epoch; 0 before any.
  double clickTime();
  void setClickTime(double ms);

  void updaterCheck(const std::string& currentVersion);
  std::string updaterStateJson();
  void updaterApply();

  // Replaces one part of the world from JSON; false for an unknown key or bad JSON.
  // Keys: clients, recent_peers, favourites, peers, presence (id -> online),
  // presence_delay_ms, lan_peers, online_ids, online_status, id_late_ms, replace_id
  // ({"id": new ID, "after_ms": when}),
  // quick_mode, has_hwcodec, permissions, updater_state, update_version, fleet_status, tfa_enabled,
  // click_time, tfa_state, account_permissions, incoming_connection (any value: notes one
  // now). Clients with new ids count as incoming connections.
  bool set(const std::string& key, const std::string& jsonValue);
  // Back to the defaults, then the scenario file's "world" object (same keys as set).
  void reset();
};

World& world();
std::string peerRecordJson(const std::string& id);

}  // namespace mirvan::sim
