#include "bundle_paths.h"

#include <filesystem>

namespace mirvan::update {
namespace {

bool equals_ascii_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_app_name(const std::string& name) {
  return name.size() >= 5 && equals_ascii_nocase(name.substr(name.size() - 4), ".app");
}

}  // namespace

std::optional<std::string> nearest_app_bundle(const std::string& path) {
  std::filesystem::path p(path);
  while (!p.empty()) {
    // "a/b/" has an empty file name; step over it to "a/b".
    if (p.has_filename() && is_app_name(p.filename().string())) return p.string();
    auto parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return std::nullopt;
}

std::string destination_for(const std::string& self_path) {
  return nearest_app_bundle(self_path).value_or(kDefaultDestination);
}

bool installs_product(const std::string& destination) {
  return equals_ascii_nocase(std::filesystem::path(destination).stem().string(), "mirvan");
}

const std::vector<std::string>& job_files(bool product) {
  static const std::vector<std::string> kProduct = {
      "/Library/LaunchDaemons/com.velorith.Mirvan_dispatcher.plist",
      "/Library/LaunchAgents/com.velorith.Mirvan_session.plist",
      "/Library/LaunchAgents/com.velorith.Mirvan_launcher.plist",
  };
  static const std::vector<std::string> kSecondBrand = {
      "/Library/LaunchDaemons/com.velorith.Zolta_dispatcher.plist",
      "/Library/LaunchAgents/com.velorith.Zolta_session.plist",
      "/Library/LaunchAgents/com.velorith.Zolta_launcher.plist",
  };
  return product ? kProduct : kSecondBrand;
}

}  // namespace mirvan::update
