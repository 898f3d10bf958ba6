// A window's AI services on top of its stores: the local broker and the daemon
// side (MirvanAgentd). Only the main window starts them.
#pragma once

#include <optional>

namespace mirvan {

class ShellWindow;

// Makes the window's broker and gives its MirvanAgentd the stores; with `start`,
// starts the broker (on `brokerPort` when given, else its stored port) and then
// the daemon, waiting for neither.
void mvStartWindowAi(ShellWindow* shell, bool start, std::optional<int> brokerPort);

}  // namespace mirvan
