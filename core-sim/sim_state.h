// Identity, test controls, the global event streams and the scenario file of the
// simulated core.
//
// Scenario file (JSON), named by MIRVAN_SIM_SCENARIO and read on first use:
//   {"identity": {"id": "...", "uuid": "...", "permanent_password": "...",
//                 "temporary_password": "...", "version": "..."},
//    "result_codes": {"main_set_option_checked": "cancelled", ...},
//    "fail": {"main_get_version": {"action": 1, "payload": "text"}},
//    "delay_ms": {"main_get_version": 300},
//    "content_hash_delta": 0,
//    "global_events": [{"app": "main", "delay_ms": 0, "event": {"name": "..."}}],
//    "session_events": [{"session": "123456789", "delay_ms": 0,
//                        "event": {"name": "..."}} | {"frame": 3}],
//    "world": {"quick_mode": true, "tfa_state": "on", ...},
//    "core_options": {"api-server": "https://127.0.0.1:8443"},
//    "roots_der": ["/path/to/server-certificate.der"]}
// Global events are emitted when a global stream of that application kind opens
// ("" or absent app: every kind); session events when that session starts.
// "world" takes the keys of World::set (sim_world.h). "core_options" are read in
// place of the stored core options for this run only; nothing is written. The
// certificates of "roots_der" are what config_get_roots_der hands the App; they
// are a test switch, read only by builds with MIRVAN_TEST_HOOKS.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_value.h"

namespace mirvan::sim {

struct Identity {
  std::string id;
  std::string uuid;
  std::string permanentPassword;
  std::string temporaryPassword;
  std::string version;
};

Identity identity();
bool setIdentityField(const std::string& key, const std::string& value);
// Replaces the one-time password with the next one of a fixed sequence.
std::string rotateTemporaryPassword();

struct Failure {
  int32_t action = 1;
  std::string payload;
};
std::optional<Failure> failureFor(std::string_view fn);
void setFailure(const std::string& fn, std::optional<Failure> failure);
std::chrono::milliseconds delayFor(std::string_view fn);
void setDelay(const std::string& fn, int32_t ms);
// A scripted result code for the checked setters, two-factor and fleet calls.
std::optional<std::string> resultCodeFor(std::string_view fn);
void setResultCode(const std::string& fn, std::optional<std::string> code);
int32_t contentHashDelta();
void setContentHashDelta(int32_t delta);

// Call records for tests. Secret arguments (passwords, codes, tokens) are never
// kept: they are recorded as "***".
void recordCall(std::string_view fn, const Args& args);
int64_t callCount(std::string_view fn);
std::string lastArgsJson(std::string_view fn);
// The arguments of every call of a core function since the last reset, oldest
// first, as a JSON array of argument arrays (secrets masked as for lastArgsJson).
std::string callHistoryJson(std::string_view fn);

// Global event streams, one list of ports per application kind.
void openGlobalStream(const std::string& appKind, int64_t port);
// Emits to every open stream of `appKind` (every kind when empty); answers how many.
int emitGlobalEvent(const std::string& appKind, const std::string& eventJson,
                    std::chrono::milliseconds delay = {});
int endGlobalStreams(const std::string& appKind);

// Session events scripted for a session in the scenario file.
struct ScriptedSessionItem {
  bool isFrame = false;
  std::string eventJson;
  int64_t frame = 0;
  std::chrono::milliseconds delay{};
};
std::vector<ScriptedSessionItem> scriptedSessionItems(const std::string& sessionId);

// A top-level object of the scenario file as JSON text ("{}" when absent).
std::string scenarioSection(const std::string& key);
// A core option the scenario sets for this run, if any.
std::optional<std::string> scenarioCoreOption(const std::string& key);
// The DER certificates config_get_roots_der answers with.
std::vector<std::vector<uint8_t>> rootsDer();

// Forgets controls and records, re-reads the scenario and the option file.
void resetState();

// Whether an option key holds a secret (never logged, never recorded).
bool isSecretKey(std::string_view key);
// Whether a per-peer option holds a secret (the OS password): kept in memory
// only and masked in the call records.
bool isSecretPeerOption(std::string_view key);

}  // namespace mirvan::sim
