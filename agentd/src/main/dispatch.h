// The method table of the loopback service and the methods themselves. Every method answers
// a result value or an error text; none throws and none ends the daemon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/local_config.h"

namespace mirvan::agentd {

struct DispatchResult {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the error text otherwise

  static DispatchResult success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static DispatchResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// `raw_body` is the request body the params came from, when known; record readers use it to
// refuse a field that the sender repeated.
DispatchResult dispatch_rpc(std::string_view method, const nlohmann::json& params,
                            const LocalConfig& config, const std::string* raw_body = nullptr);

// Param readers: a missing member, another JSON type or params that are no object count as
// absent. Integers must be non-negative JSON integers.
std::optional<std::string> string_param(const nlohmann::json& params, const char* key);
std::optional<std::uint64_t> uint_param(const nlohmann::json& params, const char* key);

// The methods, one per name of the table.
DispatchResult rpc_ping(const LocalConfig& config);
DispatchResult rpc_get_system_info();
DispatchResult rpc_list_processes(const nlohmann::json& params);
DispatchResult rpc_list_dir(const nlohmann::json& params);
DispatchResult rpc_read_file(const nlohmann::json& params);
DispatchResult rpc_screenshot(const LocalConfig& config);
DispatchResult rpc_ui_tree(const LocalConfig& config);
DispatchResult rpc_gather_diagnostics(const LocalConfig& config);
DispatchResult rpc_run_command(const nlohmann::json& params, const LocalConfig& config);
DispatchResult rpc_write_file(const nlohmann::json& params, const LocalConfig& config);
DispatchResult rpc_kill_process(const nlohmann::json& params, const LocalConfig& config);
DispatchResult rpc_terminate_process(const nlohmann::json& params, const LocalConfig& config,
                                     const std::string* raw_body);

// The error of a method whose work or reply did not fit into memory.
inline constexpr const char* kOutOfMemory = "out of memory";

inline constexpr const char* kDiagnosticsDisabled =
    "ai_diagnostics_disabled: the owner of this computer turned off AI diagnostics (screen, "
    "window titles and diagnostics)";

}  // namespace mirvan::agentd
