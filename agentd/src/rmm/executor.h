#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rmm/verify.h"

namespace mirvan::rmm {

struct ExecResult {
  std::string output;
  std::string error_output;
  std::optional<std::string> failure;  // the action could not be started at all
  std::int32_t exit_code = 0;
};

// A stuck or chatty script must not hold a command slot or memory for ever.
struct ExecLimits {
  std::chrono::milliseconds script_timeout = std::chrono::minutes(15);
  std::size_t output_cap = 1024 * 1024;  // bytes kept per stream
};

// Program and arguments that run `body` under the named interpreter.
std::vector<std::string> interpreter_command(const std::string& interpreter,
                                             const std::string& body);

// Carries out one verified plan.
ExecResult execute(const CommandPlan& plan, const ExecLimits& limits = {});

}  // namespace mirvan::rmm
