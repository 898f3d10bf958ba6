#pragma once
// Where a window finds the models of its home, address book and peers: the
// global session object's address book and LAN peers, and the engine's one
// online-status poller and clock.

#include "common/mirvan_online_poller.h"
#include "common/mv_timers.h"

namespace mirvan {

class AbModel;
class FFI;
class PeersModel;
class WindowEngine;

AbModel* mvAbModelOf(const FFI* session);
PeersModel* mvPeersModelOf(const FFI* session);

// The clock of the home pages' timers (polls, the address book's grace period):
// the engine's, the system's without one.
kit::TimerSource& mvHomeTimers(WindowEngine* engine);

// The interface language is Russian at every start of the main window: stores
// "ru" and switches the core to it. Failures are ignored (the page shows anyway).
void mvSwitchToRussian(WindowEngine* engine);

// The engine's poller, made on first use; it asks the engine's core.
kit::MvOnlinePoller& mvOnlinePollerOf(WindowEngine& engine);

}  // namespace mirvan
