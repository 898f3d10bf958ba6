#pragma once
// Peer state of one session and the session's event dispatcher: one fixed
// table from event name to handler. The same dispatcher serves as a window's
// fallback receiver of global events nobody else claims.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/connection_prompts.h"
#include "models/peer_info.h"
#include "models/remote_update.h"
#include "models/session_event.h"
#include "models/session_recovery.h"
#include "models/session_status.h"

namespace mirvan {

class FFI;

class FfiModel : public QObject {
  Q_OBJECT
 public:
  // A dispatcher bound to a session key. It returns when the event's handler
  // has finished (every handler here runs to completion on the UI thread).
  using Dispatcher = std::function<void(const SessionEvent&)>;

  // How the table reaches a handler.
  enum class Route {
    direct,          // runs whether or not the session object still exists
    viaSession,      // skipped when the session object is gone or closed
    viaSessionWait,  // the same, and the dispatcher waits for it (cursor events)
    ignored,
  };
  // `session` is null when the session object is gone.
  using Handler = void (*)(FfiModel& model, FFI* session, const SessionEvent& ev,
                           const QString& key);
  struct TableEntry {
    const char* name;
    Route route;
    Handler handler;
  };
  // The dispatch table in matching order; dispatch() reads it.
  static const std::vector<TableEntry>& table();

  explicit FfiModel(FFI* session);
  ~FfiModel() override;

  Dispatcher startEventListener(const QString& key);
  // Makes the dispatcher bound to `key` the fallback receiver of unclaimed
  // global events of the session's window (its engine); the last call wins.
  void updateEventListener(const QString& key);

  // Handlers of this model.
  void handleMsgBox(const SessionEvent& ev, const QString& key);
  void handleSetUsersSessions(const SessionEvent& ev);
  void handleSelectUserSessionOnInit(const SessionEvent& ev, const QString& key);
  void handleConnectionReady(const SessionEvent& ev, const QString& key);
  void handlePeerInfo(const SessionEvent& ev, const QString& key);
  void handleSwitchDisplay(const SessionEvent& ev);
  void updatePermission(const SessionEvent& ev, const QString& key);
  void updatePrivacyMode(const QString& key);
  void updateBlockInputState(const SessionEvent& ev, const QString& key);
  void setConnectionType(const QString& key, bool secure, bool direct);

  bool keyboard() const;
  bool isPeerAndroid() const { return pi_.platform == QStringLiteral("Android"); }
  // A permission the peer reported; nullopt when it never did.
  std::optional<bool> permission(const QString& name) const;
  void clear();
  void clearPermissions();

  const PeerInfo& pi() const { return pi_; }
  // The toolbar switched the shown display (the core confirms it later).
  void setCurrentDisplay(int index) { pi_.currentDisplay = index; }
  Display& display() { return *display_; }
  const Display& display() const { return *display_; }
  const std::map<QString, bool>& permissions() const { return permissions_; }
  bool inputBlocked() const { return inputBlocked_; }
  std::optional<bool> secure() const { return secure_; }
  std::optional<bool> direct() const { return direct_; }
  bool peerInfoReceived() const { return peerInfoReceived_; }
  // Where the session stands now; `changed` follows each change of it.
  MvSessionStatus status() const;
  // The step the connection took that the reconnect state does not show (a
  // prompt answered, a reconnect through the loading dialog started).
  void setPhase(MvSessionStatus phase);
  // Tells the listeners when the status differs from what they were told.
  void noteStatus();
  // The user's answers to the login prompts: to the core, and the session is
  // connecting again until the core's next word.
  void login(const QString& key, const QString& password, bool remember);
  void sendTfaCode(const QString& key, const QString& code);
  // Auto-reconnect, message-box retry and offline wait of this session.
  SessionRecovery& recovery() { return *recovery_; }
  int reconnectCount() const { return recovery_->reconnectCount(); }

  // Voice calls: the core carries them and reports their progress; a call
  // that starts gets the core's audio service, one the other user ended is
  // told to the technician.
  bool inVoiceCall() const { return inVoiceCall_; }
  bool incomingVoiceCall() const { return incomingVoiceCall_; }
  const QString& voiceCallStatus() const { return voiceCallStatus_; }
  void setVoiceCall(bool inCall, bool incoming, const QString& status);
  void handleVoiceCallStart();
  void handleVoiceCallClosed(const SessionEvent& ev);
  void handleUpdateVoiceCallState(const SessionEvent& ev);

  // Update of the remote computer, reset when the peer's information arrives.
  MvRemoteUpdateModel& remoteUpdate() { return remoteUpdate_; }

  // The peer's OS user sessions, replaced by each list the core sends, and
  // the one the user chose last in this session.
  const std::vector<UserSessionInfoDto>& userSessions() const { return userSessions_; }
  void setUserSessions(std::vector<UserSessionInfoDto> sessions);
  std::optional<int> lastSelectedUserSession() const { return lastSelectedUserSession_; }
  // The user chose `id`: remembered, then sent to the core.
  void selectUserSession(const QString& key, int id);

  // Runs one event through the table for `key` (what the dispatcher does).
  void dispatch(const SessionEvent& ev, const QString& key);

 signals:
  void changed();
  void voiceCallChanged();
  void userSessionsChanged();

 private:
  FFI* liveSession() const;  // nullptr when gone or closed
  FFI* globalSession() const;  // the window's global session object

  QPointer<FFI> session_;
  PeerInfo pi_;
  std::shared_ptr<Display> display_;
  bool inputBlocked_ = false;
  std::map<QString, bool> permissions_;
  std::optional<bool> secure_;
  std::optional<bool> direct_;
  std::unique_ptr<SessionRecovery> recovery_;
  bool peerInfoReceived_ = false;
  MvSessionStatus phase_ = MvSessionStatus::connecting;
  MvSessionStatus toldStatus_ = MvSessionStatus::connecting;
  bool inVoiceCall_ = false;
  bool incomingVoiceCall_ = false;
  QString voiceCallStatus_;
  MvRemoteUpdateModel remoteUpdate_;
  std::vector<UserSessionInfoDto> userSessions_;
  std::optional<int> lastSelectedUserSession_;
};

}  // namespace mirvan
