// The diagnostics report: quick figures read directly, slow ones from four collector threads
// that run external programs under a time-out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvan::agentd {

struct ProgramOutput {
  bool ok = false;
  // The program's standard output (lossy UTF-8) when ok, else "spawn <program>: <error>" or
  // "<program>: timeout".
  std::string text;
};

// Runs a program found through PATH; at the time-out it is killed with its process group and
// reaped. Standard error and the exit status are ignored.
ProgramOutput run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout);

// The full report. Never fails: every problem becomes an entry of collection_errors.
nlohmann::json gather_diagnostics_report(std::chrono::milliseconds collector_timeout);

// The fixed answer when the owner turned diagnostics off.
nlohmann::json diagnostics_disabled_stub();

// Output parsers of the collectors, pure so that they can be tested on fixtures.
nlohmann::json parse_pending_updates(const std::string& softwareupdate_output);
nlohmann::json parse_install_history(const std::string& system_profiler_output);
nlohmann::json parse_launchctl_list(const std::string& launchctl_output);

// Rounds to one decimal place, halves away from zero.
double round1(double v);

}  // namespace mirvan::agentd
