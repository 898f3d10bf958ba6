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

#include "models/peer_info.h"
#include "models/session_event.h"

namespace mirvan {

class FFI;

struct UserSessionInfoDto {
  QString id;
  QString domain;
  QString username;
};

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
  struct TableEntry {
    const char* name;
    Route route;
  };
  // The dispatch table in matching order (names and routes; for tests and docs).
  static const std::vector<TableEntry>& table();

  explicit FfiModel(FFI* session);

  Dispatcher startEventListener(const QString& key);
  // Makes the dispatcher bound to `key` the window's fallback receiver of
  // unclaimed global events; the last call wins.
  void updateEventListener(const QString& key);

  // Handlers of this model.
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
  Display& display() { return *display_; }
  const Display& display() const { return *display_; }
  const std::map<QString, bool>& permissions() const { return permissions_; }
  bool inputBlocked() const { return inputBlocked_; }
  std::optional<bool> secure() const { return secure_; }
  std::optional<bool> direct() const { return direct_; }
  bool peerInfoReceived() const { return peerInfoReceived_; }
  int reconnectCount() const { return reconnectCount_; }
  void setReconnectCount(int n) { reconnectCount_ = n; }

  // Voice-call values (filled by the voice feature).
  bool inVoiceCall() const { return inVoiceCall_; }
  bool incomingVoiceCall() const { return incomingVoiceCall_; }
  const QString& voiceCallStatus() const { return voiceCallStatus_; }
  void setVoiceCall(bool inCall, bool incoming, const QString& status);

  // The peer's OS user sessions (filled by the user-session feature).
  const std::vector<UserSessionInfoDto>& userSessions() const { return userSessions_; }
  void setUserSessions(std::vector<UserSessionInfoDto> sessions);
  std::optional<int> lastSelectedUserSession() const { return lastSelectedUserSession_; }
  void setLastSelectedUserSession(std::optional<int> id) { lastSelectedUserSession_ = id; }

  // Runs one event through the table for `key` (what the dispatcher does).
  void dispatch(const SessionEvent& ev, const QString& key);

 signals:
  void changed();
  void voiceCallChanged();
  void userSessionsChanged();

 private:
  FFI* liveSession() const;  // nullptr when gone or closed

  QPointer<FFI> session_;
  PeerInfo pi_;
  std::shared_ptr<Display> display_;
  bool inputBlocked_ = false;
  std::map<QString, bool> permissions_;
  std::optional<bool> secure_;
  std::optional<bool> direct_;
  int reconnectCount_ = 1;
  bool peerInfoReceived_ = false;
  bool inVoiceCall_ = false;
  bool incomingVoiceCall_ = false;
  QString voiceCallStatus_;
  std::vector<UserSessionInfoDto> userSessions_;
  std::optional<int> lastSelectedUserSession_;
};

// The window's fallback receiver for unclaimed global events (set by
// updateEventListener). The platform link calls it; empty when none is set.
FfiModel::Dispatcher& mvGlobalFallbackReceiver();

}  // namespace mirvan
