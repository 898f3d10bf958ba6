// Turns of the event loop for tests whose results arrive from another thread.
#pragma once

#include <functional>

namespace mirvan::testing {

// Processes events until `done` holds or the deadline passes. The default
// deadline is generous: under the sanitizers, with the suite running in
// parallel on a loaded machine, a window's first answers can take seconds,
// and a wait that holds returns as soon as it does.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);

}  // namespace mirvan::testing
