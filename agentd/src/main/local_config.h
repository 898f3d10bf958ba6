// The local mode's configuration, built once at start from the command line and the
// environment, read-only afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rmm/verify.h"

namespace mirvan::agentd {

inline constexpr const char* kPlaceholderToken = "nil-value";

// The exit status of a daemon whose port another socket holds; the App's launcher knows it.
inline constexpr int kExitPortInUse = 3;

// The most a method puts into one reply from a file or a program's output. Escaped as JSON a
// byte takes at most six, so every reply stays well under the 64 MiB that the AI broker
// accepts from a daemon.
inline constexpr std::size_t kPayloadCeiling = 8 * 1024 * 1024;

struct LocalConfig {
  std::uint16_t port = 8765;
  std::string token = kPlaceholderToken;
  std::string audit_path;
  bool allow_exec = false;
  bool no_diagnostics = false;
  std::optional<std::uint32_t> parent_pid;
  std::string cabinet_url;
  std::optional<std::string> server_id;  // never empty when set

  // Where the markers, nonces and screenshots live; recreated (0700) on every use.
  std::filesystem::path state_dir;
  // Unix seconds, 0 before 1970. Injected so that marker ages can be tested exactly.
  std::function<std::int64_t()> unix_now;
  // Bounds that keep one request from holding the one-at-a-time serve loop for ever.
  std::chrono::milliseconds command_timeout{std::chrono::seconds(300)};
  std::size_t command_output_cap = kPayloadCeiling;
  std::chrono::milliseconds collector_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
  std::string screencapture_program = "/usr/sbin/screencapture";
  // Keys and cloud hosts for kill grants; the built-in ones when empty.
  std::optional<rmm::BuiltInTrust> trust;
};

// The real clock in Unix seconds (0 before 1970).
std::int64_t system_unix_now();

// The configuration's clock: the injected one when set, else the real one.
inline std::int64_t config_now(const LocalConfig& config) {
  return config.unix_now ? config.unix_now() : system_unix_now();
}

// True when the token differs from the placeholder and is not blank.
bool token_usable(const std::string& token);

// Reads value-taking option values, flags and --server-id from the arguments (the first is
// the program's name). `env_token` is MIRVAN_AGENTD_TOKEN when set and valid UTF-8.
// `state_dir` supplies the default audit path's directory.
LocalConfig parse_local_args(const std::vector<std::string>& args,
                             const std::optional<std::string>& env_token,
                             const std::filesystem::path& state_dir);

// True when any argument, the program's name included, is exactly "--rmm".
bool wants_management_mode(const std::vector<std::string>& args);

}  // namespace mirvan::agentd
