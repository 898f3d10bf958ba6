#pragma once
// Where one remote session stands, as the user is told it: one value that the
// session model works out from its prompts, its peer information and its
// reconnect state, so that the bar over the picture never says "Connected"
// under a reconnect banner or "Disconnected" while the peer is asked to accept.

namespace mirvan {

enum class MvSessionStatus {
  connecting,          // the core is reaching the peer or logging in
  waitingForAccept,    // the person at the peer is asked to accept
  waitingForPassword,  // the user is asked for the peer's password
  waitingForCode,      // the user is asked for a two-factor code
  reconnecting,        // the connection dropped and a reconnect is underway or armed
  offline,             // the peer is offline; the session waits for it to come back
  connected,           // the peer's information arrived and nothing has dropped since
  disconnected,        // the session failed or gave up; no reconnect is coming
};

}  // namespace mirvan
