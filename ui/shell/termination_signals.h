// A desktop session that logs out, or a terminal that stops the App, sends
// SIGTERM or SIGINT. The App then ends the way it does when it is quit: the
// event loop returns, every window's engine closes its sessions and the logs
// are written, instead of the process vanishing mid-session.
#pragma once

namespace mirvan {

// On SIGTERM or SIGINT the UI thread leaves the event loop with code 0. The
// first signal only asks; a second one while the App is still ending takes the
// system's default action, so a stuck exit can be forced. Call once, after the
// application object exists. False when the signals could not be taken over
// (they keep their default action then).
bool mvQuitOnTerminationSignals();

}  // namespace mirvan
