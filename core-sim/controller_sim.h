// The simulated core as the host of incoming connections: controllers that
// arrive, log in, chat, ask for AI changes, touch the keyboard or mouse and
// leave, played from a controller script, and the core's answers to the
// connection manager's cm_ calls.
//
// The script plays in a process whose own command line holds "--cm" (the real
// core starts that process for a connection), from the moment its "main"
// global stream opens. MIRVAN_SIM_CONTROLLERS picks it: unset, the built-in
// demo; "none", nothing; otherwise the path of a script file. The control
// mirvan_sim_controllers_play runs a script, or one step, at once in any
// process (tests, screenshots).
//
// Script (JSON):
//   {"steps": [
//     {"after_ms": 1500,          // wait after the previous step (timed play only)
//      "step": "arrive",          // a controller waits for Accept: add_connection
//                                 //   with authorized false
//      "id": 1,                   // the connection id (every step)
//      "name": "Olga Smirnova", "peer_id": "612345789",
//      "file_transfer": false,    // a file-transfer connection
//      "guest": false,            // not signed in to an account
//      "id_confirmed": true,      // the rendezvous server confirmed peer_id
//      "permissions": {"keyboard": true, "clipboard": true, "audio": true,
//                      "file": true, "restart": true, "recording": false,
//                      "ai_exec": false},
//      "host_recording": false, "interactive": true,
//      "chat_reply": "Thank you!", "chat_reply_after_ms": 1200},
//                                 // answers every chat the host sends it
//     {"step": "login", "id": 2, ...},   // logs in by password: add_connection
//                                        //   with authorized true (the arrive
//                                        //   keys create it when id is new)
//     {"step": "chat", "id": 2, "text": "Hello"},      // chat_server_mode
//     {"step": "ai_exec_request", "id": 2},            // ai_exec_request
//     {"step": "input", "id": 2, "input": "click"},    // or "key": the core's
//                                                      //   click time becomes now
//     {"step": "leave", "id": 2}]}       // on_client_remove with close "false";
//                                        //   the connection stays listed,
//                                        //   disconnected
//
// The core's answers: cm_login_res accepts, or refuses and drops the
// connection from the list; cm_close_connection drops it and sends
// on_client_remove with close "true"; cm_remove_disconnected_connection drops
// it; cm_switch_permission changes what cm_get_clients_state reports;
// cm_send_chat gets the controller's chat_reply; cm_get_click_time answers the
// time of the last controller input in milliseconds since the epoch (0 before
// any).
#pragma once

#include <string>

#include "sim_call.h"

namespace mirvan::sim {

// The cm_ functions.
Reply handleCmCall(const Call& call);

// Starts the controller script once per process when a "main" global stream
// opens in a connection-manager process.
void controllersOnGlobalStream(const std::string& appKind);

// Plays a script ({"steps": [...]}) or one step ({"step": ...}) at once, in
// order, ignoring the waits; false for text that is neither.
bool playControllersNow(const std::string& json);

// Stops a running script and forgets the chat replies.
void resetControllers();

}  // namespace mirvan::sim
