// The simulated core as a peer: each started session runs a scenario chosen by
// its peer ID. The default peer asks for a password, then connects with two
// displays, reports permissions, a cursor, quality figures every second and
// frame notices at the rate the session asks for. Frames are a moving test
// pattern whose first 8 bytes hold the frame counter (little-endian), so
// tests can check order and freshness.
//
// Scenarios (JSON), all keys optional:
//   {"password": "...",            // empty: no password asked
//    "remembered": false,           // a saved password: connects without a prompt
//    "password_prompt": "input",    // "waiting": the prompt also waits for the
//    "accept_after_ms": 0,          //   person at the peer, who accepts after this
//    "tfa": "",                     // a code asked for after the password
//    "tfa_replies": {"<code>": "reused" | "clock"},  // any other wrong code: "wrong"
//    "user_sessions": [{"id": 1, "domain": "", "username": "alice"}, ...],
//                                   // asks which one (select_user_session), then
//                                   // connects as the chosen user
//    "outcome": "connect",          // "connect" | "offline" | "error" | "lost"
//    "offline_reconnects": -1,      // "offline": isOffline prompts for the start and
//                                   //   this many reconnects (-1: for ever)
//    "error_boxes": 1,              // "error": retryable boxes before it connects
//    "lost_after_ms": 0,            // "lost": the connection drops after this long
//    "lost_reconnects": 0,          //   and this many reconnects drop again at once
//    "displays": [{"x":0,"y":0,"width":1920,"height":1080}, ...],
//    "current_display": 0,
//    "platform": "Mac OS", "hostname": "...", "username": "...", "version": "...",
//    "sas_enabled": false,
//    "permissions": {"keyboard": "true", ...},
//    "timeline": [{"at_ms": 5000, "event": {"name": "permission", ...}}, ...],
//                                   // events sent that long after connecting
//    "cursor": true,                // cursor_data, cursor_id and moving cursor_position
//    "fps": 30,                     // until the session sets its own rate
//    "hwcodec": {"h264": true, "h265": true},  // session_supported_hwcodec; a text
//                                   //   is answered as written, null fails the call
//    "recorder": true,              // false: session_record_screen refuses to start
//    "restart_ms": 4000,            // a restart drops the session for this long
//    "files": {"root": "/a/folder", // the peer's disk (file_sim.h); default: a
//              "style": "posix",    //   demo tree in the config folder;
//              "home": "/Users/demo",   // "windows" for drive paths
//              "read_delay_ms": 0,      // a slow link: folder listings come this late
//              "unanswered_reads": []}, // peer folders whose reads are never answered
//    "port_forwards": [[8080, "localhost", 80]],  // saved tunnels (port_relay.h)
//    "ports": {"80": 18080},        // peer port -> loopback port or "127.0.0.1:port"
//    "chat_reply": "Got it: {text}",  // the peer's answer to a chat message ("" none)
//    "chat_reply_ms": 800,
//    "chat_greeting": "",           // a chat message the peer sends once connected
//    "chat_greeting_ms": 1500,
//    "ai_exec": "false",            // the user's answer to session_request_ai_exec
//    "remote_update": {"supported": false, "allowed": false,
//                      "check": "available",  // or "up_to_date", "denied", "busy",
//                      "version": "1.4.0",    //   any other text: a failure
//                      "message": "",         // the failure's detail
//                      "step_ms": 800,        // between the install's reports
//                      "offline_ms": 30000}}  // offline this long while installing
// The peer answers chat messages; with "remote_update" it announces whether it
// can update its own copy and answers "check" and "install": downloading,
// installing, the connection drops, the peer is offline for "offline_ms" and
// then comes back with the new version.
// The peer answers the toolbar: "block-input"/"unblock-input" with
// update_block_input_state, "privacy-mode" with update_privacy_mode, a restart
// with a "restarting" prompt and the session back after restart_ms; a recording
// writes a file into the video folder from start to stop. Secret peer options
// (the OS password) stay in memory.
// The file named by MIRVAN_SIM_SESSIONS holds {"default": {...}, "peers":
// {"<id>": {...}}}; peers without an entry use "default". Built-in demo peers
// (README): 123456789 connects at once (Mac OS, POSIX paths; a favourite whose
// port 21118 is this machine's agent daemon, and whose user allows AI changes); 987654321
// Windows (drives C: and D:, backslash paths; Ctrl+Alt+Del, privacy mode and
// input blocking; updates itself to 1.4.0); 111222333 waits for accept; 222333444 two-factor;
// 333444555 drops; 444555666 offline for three reconnects; 444555777 offline
// for ever; 555666777 retryable errors; 666777888 three displays; 777888999
// user sessions; 888999000 timeline (permissions, input pause, a chat
// greeting and a voice call the peer starts and ends).
//
// File-transfer ("ft_") and tunnel ("pf_") sessions connect without a screen:
// peer information only, no frames, cursor or quality reports. A tunnel
// session's saved tunnels listen from its connection until it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirvan::sim {

// Whether the core remembers a password for the peer: saved at a login with
// "remember", or given by the scenario until forgotten.
bool sessionPasswordRemembered(const std::string& peer);
// Forgets it; the peer's next connection asks for the password.
void forgetSessionPassword(const std::string& peer);

// Whether the simulated peer plays `peer` (a built-in demo peer, one of the sessions
// file's or one a test gave a scenario) and, if so, whether it answers a connection
// (its outcome is not "offline"). Nothing when it plays no such peer. Takes a lock
// of its own and no other, so the world may ask under its lock.
std::optional<bool> playedPeerReachable(const std::string& peer);

// The frame counter a frame carries in its first 8 bytes.
uint64_t frameCounterOf(const uint8_t* bytes, size_t length);

}  // namespace mirvan::sim
