#pragma once

namespace mirvan {

// The host side of every window: the server and chat models of each session
// object, the session events that feed them, and the connection-manager
// window's page (once per process).
void registerConnectionManagerPage();

}  // namespace mirvan
