// Where bundles are and which launchd jobs belong to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirvan::update {

inline constexpr const char* kDefaultDestination = "/Applications/Zolta.app";

// The nearest of `path` and its ancestors whose last component is a name of at
// least one character with the extension "app" (any ASCII case).
std::optional<std::string> nearest_app_bundle(const std::string& path);

// The bundle the updater at `self_path` replaces.
std::string destination_for(const std::string& self_path);

// True when the bundle at `destination` is the product rather than the second brand.
bool installs_product(const std::string& destination);

// launchd job files of one brand, in load order.
const std::vector<std::string>& job_files(bool product);

}  // namespace mirvan::update
