#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rmm/verify.h"

namespace mirvan::rmm {

// Configuration of management mode, built once from the command line and the
// environment.
struct ManagementConfig {
  std::string cabinet_url;
  std::string device_token;
  std::string nonce_path;
  std::string token_path;
  TrustAnchors trust;
  std::string enroll_token;
  std::string server_id_arg;
  std::string uuid;
  std::chrono::seconds health_interval{30};
  std::chrono::seconds inventory_interval{3600};
};

// Reads environment variables; a test passes its own map.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// The value after the first occurrence of `option`; nothing when absent or
// last. Values are taken as given, even when they begin with "--".
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        const std::string& option);

// `state_dir` gives the state directory and is called only when a default
// path needs it. `trust` is the built-in trust unless a test passes its own.
ManagementConfig parse_management_config(const std::vector<std::string>& args,
                                         const EnvLookup& env,
                                         const std::function<std::string()>& state_dir,
                                         const BuiltInTrust& trust = built_in_trust());

// "mirvan-rmm-server-id.txt" beside the token file.
std::string server_id_path_for(const std::string& token_path);

// The launch agent property list that starts the agent at every login.
std::string launch_agent_plist(const std::vector<std::string>& program_arguments);
std::vector<std::string> launch_agent_arguments(const std::string& executable,
                                                const ManagementConfig& config,
                                                const std::string& own_server_id);
// HOME + "/Library/LaunchAgents/com.mirvan.agent.rmm.plist" (relative without HOME).
std::string launch_agent_plist_path(const EnvLookup& env);

}  // namespace mirvan::rmm
