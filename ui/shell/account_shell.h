#pragma once
// The cloud account in each window: the account model of every session object,
// wired to its window's engine (core calls, global events) and shell (cloud
// client, waiting notice), and the main window's sign-out when it closes.

namespace mirvan {

class FFI;
class ShellWindow;
class UserModel;
class WindowHost;

// Makes every session object built from now on own a UserModel (once per process).
void registerAccountModels();

// The account model of the window's global session object, or nullptr.
UserModel* mvGlobalUserModel(ShellWindow* shell);

// How long closing the main window waits for the cloud's sign-out answer.
inline constexpr int kCloseSignOutLimitMs = 3000;

// While a user is signed in, closing the main window (`windowId`) first signs the
// account out (waiting at most kCloseSignOutLimitMs for the cloud) with the window
// already hidden, then closes it.
void installMainWindowSignOut(WindowHost& host, int windowId, ShellWindow* shell);

}  // namespace mirvan
