#pragma once

namespace mirvan {

// Whether the socket at the other end of `fd`, a connected TCP socket between two
// loopback addresses of this machine, belongs to this process's own user (its
// effective user ID). False when that end cannot be found: it closed already, or
// the system does not tell. A token is written to such a connection, or a
// connection through a tunnel accepted, only after this says yes: another local
// user can take a loopback port first or connect to one.
bool loopback_peer_is_own_user(int fd);

}  // namespace mirvan
