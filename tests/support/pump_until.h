// Turns of the event loop for tests whose results arrive from another thread.
#pragma once

#include <functional>

namespace mirvan::testing {

// Processes events until `done` holds or the deadline passes.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace mirvan::testing
