#include "models/session_recovery.h"

#include <QDebug>
#include <algorithm>

#include "models/ffi.h"

namespace mirvan {

namespace {
constexpr int kAutoReconnectDelaysMs[] = {1000, 2000, 4000, 8000, 15000};
// Consecutive retryable boxes double the wait; past an hour it stays there.
constexpr int kMaxRetrySeconds = 3600;
}  // namespace

int mvAutoReconnectDelayMs(int index) {
  const int last = static_cast<int>(std::size(kAutoReconnectDelaysMs)) - 1;
  return kAutoReconnectDelaysMs[std::clamp(index, 0, last)];
}

bool mvIsAutoReconnectBox(const QString& type, const QString& text) {
  return type == QLatin1String("connecting") &&
         text == QLatin1String("Connection lost. Reconnecting...");
}

QString mvAutoReconnectTitle() {
  return mvSessionTr(QStringLiteral("Connection lost. Reconnecting..."));
}
QString mvOfflineWaitTitle() {
  return mvSessionTr(QStringLiteral("Waiting for the remote computer"));
}
QString mvOfflineWaitText(int seconds) {
  return mvSessionTr(
             QStringLiteral("The remote computer is not online yet. Retrying automatically for "
                            "another {} s."))
      .replace(QStringLiteral("{}"), QString::number(seconds));
}
QString mvOfflineUpdateWaitText() {
  return mvSessionTr(
      QStringLiteral("The remote computer is installing an update and will be back in about a "
                     "minute. Retrying automatically."));
}
QString mvOfflineFinalText() {
  return mvSessionTr(QStringLiteral(
      "The remote computer is offline. Make sure it is turned on, connected to the internet and "
      "running Zolta."));
}

// ---- MvAutoReconnect ----------------------------------------------------------

int MvAutoReconnect::next() {
  const int delay = mvAutoReconnectDelayMs(attempt_);
  ++attempt_;
  if (!active_) {
    active_ = true;
    emit activeChanged(true);
  }
  return delay;
}

void MvAutoReconnect::stop() {
  attempt_ = 0;
  if (active_) {
    active_ = false;
    emit activeChanged(false);
  }
}

// ---- MvOfflineWait --------------------------------------------------------------

MvOfflineStep MvOfflineWait::onOffline() {
  if (givenUp_) return {MvOfflineNext::giveUp, 0};
  const qint64 now = mvNowMs();
  if (!start_) start_ = now;
  ++attempts_;
  const qint64 left = *start_ + windowMs_ - now;
  if (left <= 0) return {MvOfflineNext::giveUp, 0};
  if (attempts_ >= maxAttempts()) return {MvOfflineNext::giveUp, static_cast<int>(left)};
  if (left > kRetryMs) return {MvOfflineNext::retry, kRetryMs};
  return {MvOfflineNext::giveUp, static_cast<int>(left)};
}

qint64 MvOfflineWait::timeLeftMs() const {
  if (!start_ || givenUp_) return 0;
  return std::max<qint64>(0, *start_ + windowMs_ - mvNowMs());
}

int MvOfflineWait::secondsLeft() const {
  const qint64 ms = timeLeftMs();
  return ms <= 0 ? 0 : static_cast<int>((ms + 999) / 1000);
}

void MvOfflineWait::reset() {
  start_.reset();
  attempts_ = 0;
  givenUp_ = false;
  windowMs_ = kNormalWindowMs;
}

// ---- MvOfflineWaitController ------------------------------------------------------

MvOfflineWaitController::MvOfflineWaitController(Action retry, Action showWaiting, Action giveUp)
    : retry_(std::move(retry)), showWaiting_(std::move(showWaiting)), giveUp_(std::move(giveUp)) {}

bool MvOfflineWaitController::active() const {
  return wait_.started() && !wait_.givenUp() && !paused_ && !ended_;
}

void MvOfflineWaitController::begin() {
  reset();
  ended_ = false;
}

void MvOfflineWaitController::end() {
  hostUpdate_ = false;
  reset();
  ended_ = true;
}

void MvOfflineWaitController::reset() {
  cancelTimers();
  wait_.reset();
  if (hostUpdate_) wait_.setWindowMs(MvOfflineWait::kHostUpdateWindowMs);
  paused_ = false;
  countdown_->set(0);
}

void MvOfflineWaitController::pause() {
  if (!active()) return;
  paused_ = true;
  cancelTimers();
}

void MvOfflineWaitController::expectHostUpdate() {
  hostUpdate_ = true;
  wait_.setWindowMs(MvOfflineWait::kHostUpdateWindowMs);
}

void MvOfflineWaitController::hostUpdateOver() {
  hostUpdate_ = false;
  wait_.setWindowMs(MvOfflineWait::kNormalWindowMs);
}

void MvOfflineWaitController::onOffline() {
  if (ended_) return;
  if (wait_.givenUp()) {
    if (giveUp_) giveUp_();
    return;
  }
  paused_ = false;
  retryTimer_.cancel();
  const MvOfflineStep step = wait_.onOffline();
  if (step == MvOfflineStep{MvOfflineNext::giveUp, 0}) {
    finish();
    return;
  }
  // A wait resumed after a pause keeps the deadline of its first report.
  if (!deadline_.isActive())
    deadline_.start(static_cast<int>(wait_.timeLeftMs()), [this] { finish(); });
  countdown_->set(wait_.secondsLeft());
  if (showWaiting_) showWaiting_();
  if (!ticker_.isActive()) ticker_.start(1000, [this] { tick(); });
  if (step.next == MvOfflineNext::retry) {
    retryTimer_.start(step.delayMs, [this] {
      if (retry_) retry_();
    });
  }
}

void MvOfflineWaitController::tick() {
  countdown_->set(wait_.secondsLeft());
  ticker_.start(1000, [this] { tick(); });
}

void MvOfflineWaitController::finish() {
  if (ended_ || wait_.givenUp()) return;
  cancelTimers();
  wait_.giveUp();
  countdown_->set(0);
  if (giveUp_) giveUp_();
}

void MvOfflineWaitController::cancelTimers() {
  retryTimer_.cancel();
  deadline_.cancel();
  ticker_.cancel();
}

// ---- SessionRecovery ------------------------------------------------------------

SessionRecovery::SessionRecovery(FFI* session)
    : session_(session),
      offline_([this] { offlineRetry(); }, [this] { offlineShowWaiting(); },
               [this] { offlineGiveUp(); }) {
  offline_.countdown()->listen(this, [this](const int&) { offlineText_->set(currentOfflineText()); });
}

QString SessionRecovery::currentOfflineText() const {
  // An update's wait runs for minutes in case the install is slow; counting
  // them down would announce a wait that the update itself does not expect.
  if (offline_.expectsHostUpdate()) return mvOfflineUpdateWaitText();
  return mvOfflineWaitText(offline_.countdown()->get());
}

FFI* SessionRecovery::liveSession() const {
  FFI* s = session_.data();
  return (s && !s->isClosed()) ? s : nullptr;
}

void SessionRecovery::onAutoReconnectBox(const QString& key, const QString& type,
                                         const QString& title, const QString& body,
                                         const QString& link) {
  const int delay = autoReconnect_.next();
  reconnectTimer_.cancel();
  reconnectCount_ = 1;
  auto& svc = sessionServices();
  QPointer<SessionRecovery> self(this);
  FFI* s = liveSession();
  if (s && s->connType() == SessionConnType::defaultConn) {
    // The banner stands in for a prompt.
    mvCallService(svc.dismissAll, *s);
    reconnectTimer_.start(delay, [self, key] {
      if (self) self->foreground_.run([&] { self->autoReconnectNow(key); });
    });
    return;
  }
  if (s) {
    MsgBoxRequest box;
    box.type = type;
    box.title = title;
    box.text = body;
    box.link = link;
    box.onCancel = [self] {
      if (self) self->withdrawReconnect();
    };
    mvCallService(svc.msgBox, *s, box);
  }
  reconnectTimer_.start(delay, [self, key] {
    if (self) self->reconnectThroughGate(key);
  });
}

void SessionRecovery::autoReconnectNow(const QString& key) {
  FFI* s = liveSession();
  if (!s) return;
  s->ffiModel().clearPermissions();
  s->core().sessionReconnect(key);
}

void SessionRecovery::reconnectThroughGate(const QString& key) {
  foreground_.run([&] {
    FFI* s = liveSession();
    if (!s) return;
    s->core().sessionReconnect(key);
    s->ffiModel().clearPermissions();
    s->ffiModel().setPhase(MvSessionStatus::connecting);
    mvCallService(sessionServices().showLoading, *s, mvSessionTr(QStringLiteral("Connecting...")));
  });
}

void SessionRecovery::withdrawReconnect() {
  foreground_.cancel();
  reconnectTimer_.cancel();
  reconnectCount_ = 1;
  emit changed();
}

void SessionRecovery::showMsgBox(const QString& key, const QString& type, const QString& title,
                                 const QString& body, const QString& link, bool retry,
                                 std::optional<bool> hasCancel, const QString& tag) {
  QPointer<SessionRecovery> self(this);
  if (FFI* s = liveSession()) {
    MsgBoxRequest box{type,
                      title,
                      body,
                      link,
                      hasCancel,
                      [self, retry] {
                        if (!self) return;
                        if (retry) {
                          self->withdrawReconnect();
                        } else {
                          self->foreground_.cancel();
                        }
                      },
                      tag};
    mvCallService(sessionServices().msgBox, *s, box);
  }
  reconnectTimer_.cancel();
  if (retry) {
    reconnectTimer_.start(reconnectCount_ * 1000, [self, key] {
      if (self) self->reconnectThroughGate(key);
    });
    reconnectCount_ = std::min(reconnectCount_ * 2, kMaxRetrySeconds);
  } else {
    reconnectCount_ = 1;
  }
}

void SessionRecovery::stopAutoReconnect() {
  if (autoReconnect_.active()) reconnectTimer_.cancel();
  autoReconnect_.stop();
}

void SessionRecovery::onPeerOffline(const QString& key) {
  FFI* s = liveSession();
  if (!s || s->id().isEmpty()) return;
  stopAutoReconnect();
  reconnectTimer_.cancel();
  reconnectCount_ = 1;
  offlineKey_ = key;
  offline_.onOffline();
}

void SessionRecovery::pauseOfflineWait() {
  offline_.pause();
  hideOfflineDialog();
}

void SessionRecovery::hideOfflineDialog() {
  if (!offlineDialog_) return;
  if (FFI* s = session_.data()) mvCallService(sessionServices().dismissDialog, *s, kOfflineWaitTag);
}

void SessionRecovery::hostAnswered() {
  const bool wasActive = offline_.active();
  offline_.reset();
  if (!wasActive) return;
  hideOfflineDialog();
  if (FFI* s = liveSession())
    mvCallService(sessionServices().showLoading, *s, mvSessionTr(QStringLiteral("Connecting...")));
}

void SessionRecovery::clear() {
  reconnectTimer_.cancel();
  stopAutoReconnect();
  foreground_.cancel();
  offline_.reset();
}

void SessionRecovery::offlineRetry() {
  FFI* s = liveSession();
  if (!offlineKey_ || !s) return;
  s->ffiModel().clearPermissions();
  s->core().sessionReconnect(*offlineKey_);
}

void SessionRecovery::offlineShowWaiting() {
  FFI* s = liveSession();
  if (!s || offlineDialog_) return;
  auto& svc = sessionServices();
  mvCallService(svc.dismissAll, *s);
  offlineDialog_ = true;
  offlineText_->set(currentOfflineText());
  QPointer<SessionRecovery> self(this);
  mvCallService(
      svc.showOfflineWaiting, *s,
      [self] {
        if (self) self->offlineCancel();
      },
      offlineText_,
      [self] {
        if (self) self->offlineDialog_ = false;
      });
}

void SessionRecovery::offlineGiveUp() {
  emit changed();
  FFI* s = liveSession();
  if (!s) return;
  MsgBoxRequest box;
  box.type = QStringLiteral("error");
  box.title = QStringLiteral("Connection Error");
  box.text = mvOfflineFinalText();
  mvCallService(sessionServices().msgBox, *s, box);
}

void SessionRecovery::offlineCancel() {
  offline_.end();
  hideOfflineDialog();
  if (FFI* s = session_.data()) {
    s->ffiModel().setPhase(MvSessionStatus::disconnected);
    mvCallService(sessionServices().closeConnection, *s);
  }
}

}  // namespace mirvan
