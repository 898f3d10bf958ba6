// The simulated core as a peer: each started session runs a scenario chosen by
// its peer ID. The default peer asks for a password, then connects with two
// displays, reports permissions, a cursor, quality figures every second and
// frame notices at the rate the session asks for. Frames are a moving test
// pattern whose first 8 bytes hold the frame counter (little-endian), so
// tests can check order and freshness.
//
// Scenarios (JSON), all keys optional:
//   {"password": "...",          // empty: no password asked
//    "remembered": false,         // a saved password: connects without a prompt
//    "outcome": "connect",        // "connect" | "offline" | "error" | "lost"
//    "displays": [{"x":0,"y":0,"width":1920,"height":1080}, ...],
//    "current_display": 0,
//    "platform": "Mac OS", "hostname": "...", "username": "...", "version": "...",
//    "permissions": {"keyboard": "true", ...},
//    "cursor": true,              // cursor_data, cursor_id and moving cursor_position
//    "fps": 30,                   // until the session sets its own rate
//    "lost_after_ms": 0,          // "lost": connection lost after this long
//    "files": {"root": "/a/folder", // the peer's disk (file_sim.h); default: a
//              "style": "posix",    //   demo tree in the config folder;
//              "home": "/Users/demo"},  // "windows" for drive paths
//    "port_forwards": [[8080, "localhost", 80]],  // saved tunnels (port_relay.h)
//    "ports": {"80": 18080}}      // peer port -> loopback port or "127.0.0.1:port"
// The file named by MIRVAN_SIM_SESSIONS holds {"default": {...}, "peers":
// {"<id>": {...}}}; peers without an entry use "default". The built-in demo
// peers have a remembered password: 123456789 (Mac OS, POSIX paths) and
// 987654321 (Windows: drives C: and D:, backslash paths).
//
// File-transfer ("ft_") and tunnel ("pf_") sessions connect without a screen:
// peer information only, no frames, cursor or quality reports. A tunnel
// session's saved tunnels listen from its connection until it closes.
#pragma once

#include <cstdint>
#include <string>

namespace mirvan::sim {

// The frame counter a frame carries in its first 8 bytes.
uint64_t frameCounterOf(const uint8_t* bytes, size_t length);

}  // namespace mirvan::sim
