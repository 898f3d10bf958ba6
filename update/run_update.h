// The update run: wait for the application, replace its bundle, reload the
// launchd jobs, relaunch. Every step goes to the update log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update_platform.h"

namespace mirvan::update {

inline constexpr std::chrono::seconds kWaitTimeout{120};
inline constexpr std::chrono::milliseconds kWaitInterval{400};

using LogFn = std::function<void(const std::string&)>;

struct UpdateContext {
  UpdatePlatform& platform;
  std::string self_path;  // this program's executable, links resolved
  LogFn log;              // append_update_log in the program
  std::ostream& err;      // standard error in the program
};

// Waits until `pid` is gone. Nothing when it is, else the time-out error.
std::optional<std::string> wait_for_exit(std::uint32_t pid, Clock& clock, ProcessProbe& probe);

// Opens the bundle around `target` ("none" opens nothing). Nothing on success,
// else the system's error.
std::optional<std::string> relaunch_app(const std::string& target, Opener& opener,
                                        const LogFn& log);

// Runs the whole update for the arguments after the program's name; returns the exit status.
int run_update(const std::vector<std::string>& args, UpdateContext& context);

}  // namespace mirvan::update
