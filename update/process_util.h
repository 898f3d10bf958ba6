// Starting child programs for the updater's platform layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update_platform.h"

namespace mirvan::update {

// Starts argv[0] (searched in PATH when it has no "/"), writes `input` to its
// standard input, collects its standard output and error, and waits for it.
ProcessOutcome run_process(const std::vector<std::string>& argv, const std::string& input = {});

// Starts argv[0] (searched in PATH) without waiting; nothing on success, else the error text.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// The full path of a program found in PATH, or nothing.
std::optional<std::string> find_in_path(const std::string& program);

// A clock and process probe backed by the system.
class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

class SystemProcessProbe : public ProcessProbe {
 public:
  bool alive(std::uint32_t pid) override;
};

class SystemJobReloader : public JobReloader {
 public:
  void launchctl(const std::vector<std::string>& args) override;
};

}  // namespace mirvan::update
