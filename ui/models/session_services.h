#pragma once
// What the session dispatcher hands to features that live outside the session
// core: connection prompts, reconnection and offline wait, user-session choice,
// chat, voice, remote update, input, file transfer, the host side and the
// shell. Each owner fills its own entries once at start-up (they default to
// doing nothing), so the dispatcher's table stays complete and fixed while the
// features arrive independently. Every entry runs on the UI thread and gets
// the session object it is about.

#include <QString>
#include <functional>

#include "models/session_event.h"

namespace mirvan {

class FFI;

struct SessionServices {
  using SessionFn = std::function<void(FFI&)>;
  using EventFn = std::function<void(FFI&, const SessionEvent&)>;
  using KeyedEventFn = std::function<void(FFI&, const SessionEvent&, const QString& key)>;

  // Connection prompts: "msgbox".
  KeyedEventFn handleMsgBox;
  // Remote user-session choice: "set_users_sessions", "select_user_session".
  EventFn setUsersSessions;
  KeyedEventFn selectUserSessionOnInit;

  // Reconnection and offline wait.
  SessionFn offlineWaitBegin;         // start() of a session
  SessionFn offlineWaitEnd;           // close() of a session
  SessionFn offlineWaitHostAnswered;  // connection_ready
  SessionFn offlineWaitHostUpdateOver;
  SessionFn offlineWaitReset;
  SessionFn offlineDialogHide;
  SessionFn autoReconnectStop;
  SessionFn reconnectTimerCancel;
  SessionFn foregroundRetryDispose;

  // Update of the remote computer: "remote_update_status", reset on peer_info.
  KeyedEventFn remoteUpdateShow;
  SessionFn remoteUpdateReset;

  // Input.
  EventFn hostInputBlocked;  // "host_input_blocked" (input-paused notice)
  SessionFn inputPausedReset;
  std::function<void(FFI&, double x, double y)> moveMouse;
  SessionFn resetModifiers;

  // Chat: "chat_client_mode" (id -1) and "chat_server_mode".
  std::function<void(FFI&, int id, const QString& text)> chatReceive;
  SessionFn chatClose;
  SessionFn chatResetClientMode;

  // Voice calls.
  SessionFn voiceCallStarted;
  EventFn voiceCallClosed;
  EventFn voiceCallState;

  // File transfer: the table's file events by name, readiness, fetcher binding.
  std::function<void(FFI&, const QString& name, const SessionEvent&)> fileEvent;
  SessionFn fileReady;
  SessionFn initFileFetcher;

  // Host side: "add_connection", "on_client_remove", "ai_exec_request".
  std::function<void(FFI&, const QString& name, const SessionEvent&)> serverEvent;

  // Shell and dialogs.
  std::function<void(const QString& peerId)> newRemoteDesktop;
  std::function<void(const QString& uri)> parseMirvanUri;
  std::function<void(const QString& text)> setClipboardText;  // default: system clipboard
  std::function<void()> installFirstSession;
  std::function<void()> updateLanPeers;
  SessionFn showMobileActionsOverlay;
  // Loading dialog of the session ("Connected, waiting for image..."); the
  // cancel action closes the connection.
  std::function<void(FFI&, const QString& text)> showLoading;
  SessionFn dismissAll;
  SessionFn dismissAllExcept;  // keeps the sticky host-notice and offline-wait dialogs
  std::function<void(const QString& text, int timeoutMs)> showToast;
  std::function<QString(const QString& text)> translate;  // default: identity

  // Runs `fn` on the UI thread after `ms` milliseconds (default: a Qt timer).
  // Tests replace it with a manual clock.
  std::function<void(int ms, std::function<void()> fn)> schedule;
};

// The window's table of services. Owners assign their entries at start-up.
SessionServices& sessionServices();

// Calls an entry when it is set; does nothing otherwise.
template <typename Fn, typename... Args>
void mvCallService(const Fn& fn, Args&&... args) {
  if (fn) fn(std::forward<Args>(args)...);
}

}  // namespace mirvan
