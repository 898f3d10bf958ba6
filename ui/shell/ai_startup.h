// A window's AI services on top of its stores: the local broker and the daemon
// side (MirvanAgentd). Only the main window starts them.
#pragma once

namespace mirvan {

class ShellWindow;

// Makes the window's broker and gives its MirvanAgentd the stores; with `start`,
// starts the broker and then the daemon, waiting for neither.
void mvStartWindowAi(ShellWindow* shell, bool start);

}  // namespace mirvan
