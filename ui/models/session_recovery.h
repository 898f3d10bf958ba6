#pragma once
// How a session comes back by itself: the auto-reconnect after a lost
// connection (with its banner), the reconnect after a retryable message box,
// and the wait for an offline peer with its countdown dialog. All three are
// driven by the session's prompts and share one pending reconnect.
//
// Every timer runs on the session clock (mvSchedule, mvNowMs), so a change of
// the wall clock neither stretches nor cuts a wait, and tests run it by hand.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "common/mv_rx.h"
#include "models/session_services.h"

namespace mirvan {

class FFI;

// Delay of the auto-reconnect's attempt `index`: 1, 2, 4, 8, then 15 s.
int mvAutoReconnectDelayMs(int index);
bool mvIsAutoReconnectBox(const QString& type, const QString& text);

QString mvAutoReconnectTitle();
QString mvOfflineWaitTitle();
// The tag of the offline-wait box, by which the recovery dismisses it again.
inline const QString kOfflineWaitTag = QStringLiteral("mv-offline-wait");
QString mvOfflineWaitText(int seconds);
// The wait's text while the peer installs an update: the time the update
// itself announced, not the far longer limit of the wait.
QString mvOfflineUpdateWaitText();
QString mvOfflineFinalText();

class MvAutoReconnect : public QObject {
  Q_OBJECT
 public:
  bool active() const { return active_; }
  int attempt() const { return attempt_; }
  // The delay of the current attempt; then the next attempt, active.
  int next();
  void stop();

 signals:
  void activeChanged(bool active);

 private:
  bool active_ = false;
  int attempt_ = 0;
};

// Reconnects of the auto-reconnect and the message-box retry go through it.
// A desktop window is always in the foreground, so it never holds one back
// and cancel() finds nothing; the hook stays for the callers that withdraw.
class MvForegroundRetry {
 public:
  void run(const std::function<void()>& action) { action(); }
  void cancel() {}
};

enum class MvOfflineNext { retry, giveUp };
struct MvOfflineStep {
  MvOfflineNext next;
  int delayMs;
  bool operator==(const MvOfflineStep&) const = default;
};

// The window of one offline wait, measured on the session clock.
class MvOfflineWait {
 public:
  static constexpr int kNormalWindowMs = 60'000;
  static constexpr int kHostUpdateWindowMs = 240'000;
  static constexpr int kRetryMs = 5'000;

  MvOfflineStep onOffline();
  int secondsLeft() const;
  qint64 timeLeftMs() const;
  void giveUp() { givenUp_ = true; }
  void reset();
  int maxAttempts() const { return windowMs_ / kRetryMs; }

  int windowMs() const { return windowMs_; }
  void setWindowMs(int ms) { windowMs_ = ms; }
  bool started() const { return start_.has_value(); }
  bool givenUp() const { return givenUp_; }
  int attempts() const { return attempts_; }

 private:
  int windowMs_ = kNormalWindowMs;
  std::optional<qint64> start_;
  int attempts_ = 0;
  bool givenUp_ = false;
};

class MvOfflineWaitController {
 public:
  using Action = std::function<void()>;
  MvOfflineWaitController(Action retry, Action showWaiting, Action giveUp);

  void begin();
  void end();
  void reset();
  void pause();
  void onOffline();
  void expectHostUpdate();
  void hostUpdateOver();
  bool expectsHostUpdate() const { return hostUpdate_; }

  bool active() const;
  bool paused() const { return paused_; }
  bool ended() const { return ended_; }
  const MvOfflineWait& wait() const { return wait_; }
  const kit::MvRxPtr<int>& countdown() const { return countdown_; }

 private:
  void finish();
  void cancelTimers();
  void tick();

  Action retry_, showWaiting_, giveUp_;
  MvOfflineWait wait_;
  kit::MvRxPtr<int> countdown_ = kit::mvRx(0);
  bool hostUpdate_ = false;
  MvSessionTimer retryTimer_, deadline_, ticker_;
  bool paused_ = false;
  bool ended_ = false;
};

// The reconnect state of one session object (kept by its FfiModel).
class SessionRecovery : public QObject {
  Q_OBJECT
 public:
  explicit SessionRecovery(FFI* session);

  MvAutoReconnect& autoReconnect() { return autoReconnect_; }
  const MvAutoReconnect& autoReconnect() const { return autoReconnect_; }
  MvOfflineWaitController& offlineWait() { return offline_; }
  const MvOfflineWaitController& offlineWait() const { return offline_; }
  int reconnectCount() const { return reconnectCount_; }
  void setReconnectCount(int n) { reconnectCount_ = n; }
  bool reconnectPending() const { return reconnectTimer_.isActive(); }
  bool offlineDialogShown() const { return offlineDialog_; }
  // What the waiting dialog says now.
  const kit::MvRxPtr<QString>& offlineText() const { return offlineText_; }

  // A lost-connection prompt.
  void onAutoReconnectBox(const QString& key, const QString& type, const QString& title,
                          const QString& body, const QString& link);
  // Shows a message box; a retryable one arms a reconnect after the current
  // count in seconds and doubles the count (up to an hour), any other resets it.
  void showMsgBox(const QString& key, const QString& type, const QString& title,
                  const QString& body, const QString& link, bool retry,
                  std::optional<bool> hasCancel = std::nullopt, const QString& tag = {});
  void stopAutoReconnect();
  void onPeerOffline(const QString& key);
  void pauseOfflineWait();
  void hideOfflineDialog();
  // "connection_ready": the peer answered.
  void hostAnswered();
  // The session model is cleared.
  void clear();

  MvForegroundRetry& foregroundRetry() { return foreground_; }

 signals:
  // A change that no session event brought: a timer fired or the user
  // answered one of the recovery's dialogs.
  void changed();

 private:
  FFI* liveSession() const;
  void autoReconnectNow(const QString& key);
  void reconnectThroughGate(const QString& key);
  // Cancel on a box that armed a reconnect: the user does not want it.
  void withdrawReconnect();
  void offlineRetry();
  void offlineShowWaiting();
  void offlineGiveUp();
  void offlineCancel();
  QString currentOfflineText() const;

  QPointer<FFI> session_;
  MvSessionTimer reconnectTimer_;
  int reconnectCount_ = 1;
  MvForegroundRetry foreground_;
  MvOfflineWaitController offline_;
  std::optional<QString> offlineKey_;
  bool offlineDialog_ = false;
  kit::MvRxPtr<QString> offlineText_ = kit::mvRx(QString());
  MvAutoReconnect autoReconnect_;
};

}  // namespace mirvan
