// The daemon's JSON-lines audit log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirvan::agentd {

// One line: {"arg":..,"error":..,"method":..,"ok":..,"ts":..} and a line feed. `error` null
// on success.
std::string audit_line(const nlohmann::json& arg, const std::optional<std::string>& error,
                       std::string_view method, bool ok, std::int64_t ts);

// Appends a line to `path` (created 0600, never through a symbolic link); inside the state
// directory `state_dir` only while that directory passes its checks. A line that cannot be
// written is lost silently: the audit never changes an answer.
void append_audit(const std::filesystem::path& path, std::string_view line,
                  const std::filesystem::path& state_dir);

}  // namespace mirvan::agentd
