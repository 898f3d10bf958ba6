// The simulated core's option stores: core options, local (UI) options and
// per-peer options, plus the few lists the core keeps (favourites, recents).
// All are strings; an unset key reads as "". They live in one JSON file in the
// per-user config folder (mode 0600, replaced atomically) so that every process
// of the App sees the same values. MIRVAN_SIM_CONFIG_DIR overrides the folder.
//
// Other files of the simulated core use this header directly (for instance the
// privileged settings entry point writes core options through setCoreOptions).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace mirvan::sim {

enum class Store { Core, Local };

std::string getOption(Store store, const std::string& key);
// Writes one option; the empty value removes the key. Returns false when the
// file could not be written (the value is still kept in memory).
bool setOption(Store store, const std::string& key, const std::string& value);
// Writes several core options in one step (one file write).
bool setCoreOptions(const std::vector<std::pair<std::string, std::string>>& values);

std::string getPeerOption(const std::string& peer, const std::string& key);
bool setPeerOption(const std::string& peer, const std::string& key, const std::string& value);
bool hasPeer(const std::string& peer);
// A structured value of the peer's record (tunnels, saved jobs); null when unset.
// Writing null removes the key.
nlohmann::json getPeerValue(const std::string& peer, const std::string& key);
bool setPeerValue(const std::string& peer, const std::string& key, const nlohmann::json& value);
// The saved peer as a JSON object text ({} when unknown).
std::string peerJson(const std::string& peer);

std::vector<std::string> getList(const std::string& name);  // "fav", "recent"
// Whether the list was ever stored (an empty stored list counts).
bool hasList(const std::string& name);
bool setList(const std::string& name, const std::vector<std::string>& items);

// The folder and file the stores are kept in.
std::string configDir();
std::string optionsFilePath();

// Forgets everything in memory and reads the folder and file again (tests).
void resetOptions();

}  // namespace mirvan::sim
