#pragma once
// What the session models hand to features that live outside them: the
// session's dialogs (prompts, the offline wait, the user-session choice),
// chat, voice, remote update, input, file transfer, the host side and the
// shell. Each owner fills its own entries once at start-up (they default to
// doing nothing), so the dispatcher's table stays complete and fixed while the
// features arrive independently. Every entry runs on the UI thread and gets
// the session object it is about.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/mv_rx.h"
#include "models/session_event.h"

namespace mirvan {

class FFI;

// One message box of a session, as the kit's msgBox shows it.
struct MsgBoxRequest {
  QString type;
  QString title;  // translation key
  QString text;   // translation key
  QString link;
  std::optional<bool> hasCancel;
  std::function<void()> onCancel;
  QString tag;
};

enum class MvTfaReply { required, wrong, reused, clock };

struct SessionServices {
  using SessionFn = std::function<void(FFI&)>;
  using EventFn = std::function<void(FFI&, const SessionEvent&)>;
  using KeyedEventFn = std::function<void(FFI&, const SessionEvent&, const QString& key)>;

  // Connection prompts: the session's dialogs. The decisions (which prompt,
  // reconnects, the offline wait) are the session model's own.
  std::function<void(FFI&, const MsgBoxRequest&)> msgBox;
  std::function<void(FFI&, const QString& key, bool waitingForAccept)> showPasswordDialog;
  std::function<void(FFI&, const QString& key)> showWrongPasswordDialog;
  std::function<void(FFI&, const QString& key, MvTfaReply reply)> showTfaDialog;
  // The offline wait's dialog under "mv-offline-wait": Cancel runs `cancel`,
  // it says `text` as that changes, `closed` runs however the dialog closes.
  std::function<void(FFI&, std::function<void()> cancel, kit::MvRxPtr<QString> text,
                     std::function<void()> closed)>
      showOfflineWaiting;
  std::function<void(FFI&, const QString& tag)> dismissDialog;
  // Asks which of the peer's user sessions to join; false when the window
  // cannot show the question.
  std::function<bool(FFI&, const QString& key)> showSelectUserSession;
  // Ends the connection of the session's window.
  SessionFn closeConnection;

  // Update of the remote computer: the dialog step of one "remote_update_status".
  KeyedEventFn remoteUpdateShow;

  // Input.
  EventFn hostInputBlocked;  // "host_input_blocked" (input-paused notice)
  SessionFn inputPausedReset;
  std::function<void(FFI&, double x, double y)> moveMouse;
  SessionFn resetModifiers;

  // Chat: "chat_client_mode" (id -1) and "chat_server_mode".
  std::function<void(FFI&, int id, const QString& text)> chatReceive;
  SessionFn chatClose;
  SessionFn chatResetClientMode;

  // Voice calls: the other user ended the call ("Voice call" box, shown by
  // the window's global session object, which the entry gets).
  SessionFn showVoiceCallEnded;

  // File transfer: the table's file events by name, readiness, fetcher binding.
  std::function<void(FFI&, const QString& name, const SessionEvent&)> fileEvent;
  SessionFn fileReady;
  SessionFn initFileFetcher;
  // Whether an event text is a transfer job's progress the file model would
  // apply in full, and the job: a newer one of the job makes it redundant.
  // Any thread.
  std::function<bool(std::string_view eventJson, std::int64_t* job)> fileEventKey;
  // A job's progress as the stream's text, applied as the table's file event
  // would apply it; answers false to leave the text to the table. Every
  // progress event of a transfer comes this way: building the event costs
  // more than applying it.
  std::function<bool(FFI&, std::string_view eventJson)> fileProgressText;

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

  // Runs `fn` on the UI thread after `ms` milliseconds (default: a Qt timer),
  // and the time in milliseconds on the same clock, which never jumps with
  // the wall clock (default: the monotonic clock). Tests replace both with a
  // manual clock.
  std::function<void(int ms, std::function<void()> fn)> schedule;
  std::function<qint64()> now;
};

// The window's table of services. Owners assign their entries at start-up.
SessionServices& sessionServices();
// `text` through the session's translator, or as it is without one.
QString mvSessionTranslate(const QString& text);

// The session clock of `schedule` and `now`.
void mvSchedule(int ms, std::function<void()> fn);
qint64 mvNowMs();

// A one-shot timer on the session clock. Starting it again or cancelling it
// (also from its own callback) drops the pending callback; so does
// destroying it.
class MvSessionTimer {
 public:
  MvSessionTimer() = default;
  MvSessionTimer(const MvSessionTimer&) = delete;
  MvSessionTimer& operator=(const MvSessionTimer&) = delete;
  ~MvSessionTimer() { cancel(); }
  void start(int ms, std::function<void()> fn);
  void cancel();
  bool isActive() const { return pending_ && *pending_; }

 private:
  std::shared_ptr<bool> pending_;
};

// Translated through the window's translation entry (identity without one).
QString mvSessionTr(const QString& key);

// Calls an entry when it is set; does nothing otherwise.
template <typename Fn, typename... Args>
void mvCallService(const Fn& fn, Args&&... args) {
  if (fn) fn(std::forward<Args>(args)...);
}

}  // namespace mirvan
