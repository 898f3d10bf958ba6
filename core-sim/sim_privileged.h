// The simulated core's privileged path: a checked change is written to a
// private options file and handed to the bundled settings helper, as the real
// core does after the administrator confirmed it. The confirmation itself is
// not simulated here; a scripted result code stands for its outcomes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirvan::sim {

// The bundled helper beside this library ("<lib>/../MacOS/mirvan-settings-helper");
// empty when there is none.
std::string settingsHelperPath();

// Writes `values` through the helper and answers the checked setter's code: the
// empty text when the helper applied them, "unavailable" when there is no
// helper or it cannot be started, "refused" when it exits with another status.
std::string applyThroughHelper(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace mirvan::sim
