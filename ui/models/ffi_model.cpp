#include "models/ffi_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "models/ffi.h"
#include "models/image_model.h"
#include "models/peer_states.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

using Route = FfiModel::Route;

// The file-transfer events, passed to the file feature by name.
constexpr const char* kFileEvents[] = {
    "file_dir",      "job_progress",       "job_done", "job_error", "override_file_confirm",
    "load_last_job", "update_folder_files"};
constexpr const char* kServerEvents[] = {"add_connection", "on_client_remove", "ai_exec_request"};

void later(int ms, std::function<void()> fn) {
  auto& schedule = sessionServices().schedule;
  if (schedule) {
    schedule(ms, std::move(fn));
  } else {
    QTimer::singleShot(ms, std::move(fn));
  }
}

}  // namespace

const std::vector<FfiModel::TableEntry>& FfiModel::table() {
  static const std::vector<TableEntry> entries = {
      {"msgbox", Route::direct},
      {"peer_info", Route::direct},
      {"connection_ready", Route::direct},
      {"switch_display", Route::direct},
      {"set_users_sessions", Route::direct},
      {"select_user_session", Route::direct},
      {"cursor_data", Route::viaSessionWait},
      {"cursor_id", Route::viaSessionWait},
      {"cursor_position", Route::viaSessionWait},
      {"clipboard", Route::direct},
      {"permission", Route::viaSession},
      {"host_input_blocked", Route::direct},
      {"chat_client_mode", Route::viaSession},
      {"chat_server_mode", Route::viaSession},
      {"file_dir", Route::viaSession},
      {"job_progress", Route::viaSession},
      {"drag_out_files", Route::ignored},
      {"job_done", Route::viaSession},
      {"job_error", Route::viaSession},
      {"override_file_confirm", Route::viaSession},
      {"load_last_job", Route::viaSession},
      {"update_folder_files", Route::viaSession},
      {"add_connection", Route::viaSession},
      {"on_client_remove", Route::viaSession},
      {"ai_exec_request", Route::viaSession},
      {"update_quality_status", Route::viaSession},
      {"update_block_input_state", Route::direct},
      {"remote_update_status", Route::direct},
      {"update_privacy_mode", Route::direct},
      {"new_connection", Route::direct},
      {"on_voice_call_started", Route::direct},
      {"on_voice_call_waiting", Route::direct},
      {"on_voice_call_closed", Route::direct},
      {"update_voice_call_state", Route::direct},
  };
  return entries;
}

FfiModel::FfiModel(FFI* session) : session_(session) { clear(); }

FFI* FfiModel::liveSession() const {
  FFI* s = session_.data();
  return (s && !s->isClosed()) ? s : nullptr;
}

FfiModel::Dispatcher FfiModel::startEventListener(const QString& key) {
  QPointer<FfiModel> self(this);
  return [self, key](const SessionEvent& ev) {
    if (self) self->dispatch(ev, key);
  };
}

FfiModel::Dispatcher& mvGlobalFallbackReceiver() {
  static FfiModel::Dispatcher receiver;
  return receiver;
}

void FfiModel::updateEventListener(const QString& key) {
  Dispatcher dispatcher = startEventListener(key);
  mvGlobalFallbackReceiver() = dispatcher;
  if (WindowEngine* engine = WindowEngine::current()) {
    engine->platformFFI().setEventCallback([dispatcher](const QJsonObject& event) {
      dispatcher(SessionEvent::parse(
          QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString(), nullptr, false));
    });
  }
}

void FfiModel::dispatch(const SessionEvent& ev, const QString& key) {
  FFI* s = session_.data();
  // A closed session ignores whatever still arrives, also through the
  // window's fallback receiver.
  if (s && s->isClosed()) return;
  const std::string name = mvEventName(ev);
  auto& svc = sessionServices();
  // Handlers that reach the session: nothing once it is gone or closed.
  FFI* live = liveSession();

  if (name == "msgbox") {
    if (s) mvCallService(svc.handleMsgBox, *s, ev, key);
  } else if (name == "peer_info") {
    handlePeerInfo(ev, key);
  } else if (name == "connection_ready") {
    if (s) mvCallService(svc.offlineWaitHostAnswered, *s);
    setConnectionType(key, mvEventIsTrue(ev, "secure"), mvEventIsTrue(ev, "direct"));
    const QString relay = QString::fromStdString(mvEventTextOr(ev, "relay")).trimmed();
    if (!relay.isEmpty() && s) s->core().mainSetLocalOption(QStringLiteral("mv-last-relay"), relay);
  } else if (name == "switch_display") {
    handleSwitchDisplay(ev);
  } else if (name == "set_users_sessions") {
    if (s) mvCallService(svc.setUsersSessions, *s, ev);
  } else if (name == "select_user_session") {
    if (s) mvCallService(svc.selectUserSessionOnInit, *s, ev, key);
  } else if (name == "cursor_data") {
    if (live) live->cursorModel().updateCursorData(ev);
  } else if (name == "cursor_id") {
    if (live) live->cursorModel().updateCursorId(ev);
  } else if (name == "cursor_position") {
    if (live) live->cursorModel().updateCursorPosition(ev, key);
  } else if (name == "clipboard") {
    // The text goes to the clipboard only; it is never logged.
    mvCallService(svc.setClipboardText, QString::fromStdString(mvEventTextOr(ev, "content")));
  } else if (name == "permission") {
    if (live) live->ffiModel().updatePermission(ev, key);
  } else if (name == "host_input_blocked") {
    if (s) mvCallService(svc.hostInputBlocked, *s, ev);
  } else if (name == "chat_client_mode") {
    if (live) {
      mvCallService(svc.chatReceive, *live, -1, QString::fromStdString(mvEventTextOr(ev, "text")));
    }
  } else if (name == "chat_server_mode") {
    if (live) {
      const int id = static_cast<int>(mvEventInt(ev, "id"));
      mvCallService(svc.chatReceive, *live, id, QString::fromStdString(mvEventTextOr(ev, "text")));
    }
  } else if (name == "drag_out_files") {
    // Nothing to do on this platform.
  } else if (std::find_if(std::begin(kFileEvents), std::end(kFileEvents),
                          [&](const char* n) { return name == n; }) != std::end(kFileEvents)) {
    if (live) mvCallService(svc.fileEvent, *live, QString::fromStdString(name), ev);
  } else if (std::find_if(std::begin(kServerEvents), std::end(kServerEvents),
                          [&](const char* n) { return name == n; }) != std::end(kServerEvents)) {
    if (live) mvCallService(svc.serverEvent, *live, QString::fromStdString(name), ev);
  } else if (name == "update_quality_status") {
    if (live) live->qualityMonitorModel().updateQualityStatus(ev);
  } else if (name == "update_block_input_state") {
    updateBlockInputState(ev, key);
  } else if (name == "remote_update_status") {
    if (s) mvCallService(svc.remoteUpdateShow, *s, ev, key);
    emit changed();
  } else if (name == "update_privacy_mode") {
    updatePrivacyMode(key);
  } else if (name == "new_connection") {
    const QString peer = QString::fromStdString(mvEventTextOr(ev, "peer_id"));
    if (peer.startsWith(QStringLiteral("mirvan://"))) {
      mvCallService(svc.parseMirvanUri, peer);
    } else {
      later(0, [peer] { mvCallService(sessionServices().newRemoteDesktop, peer); });
    }
  } else if (name == "on_voice_call_started") {
    if (s) mvCallService(svc.voiceCallStarted, *s);
  } else if (name == "on_voice_call_waiting") {
    qInfo().noquote() << "event: on_voice_call_waiting";
  } else if (name == "on_voice_call_closed") {
    qInfo().noquote() << "event: on_voice_call_closed";
    if (s) mvCallService(svc.voiceCallClosed, *s, ev);
  } else if (name == "update_voice_call_state") {
    if (s) mvCallService(svc.voiceCallState, *s, ev);
  }
  // Any other name is ignored.
}

void FfiModel::handlePeerInfo(const SessionEvent& ev, const QString& key) {
  auto& svc = sessionServices();
  FFI* s = session_.data();
  if (s) s->core().mainLoadRecentPeers();
  if (s) {
    mvCallService(svc.autoReconnectStop, *s);
    mvCallService(svc.offlineWaitHostUpdateOver, *s);
    mvCallService(svc.offlineWaitReset, *s);
    mvCallService(svc.remoteUpdateReset, *s);
    mvCallService(svc.offlineDialogHide, *s);
    mvCallService(svc.dismissAll, *s);
  }
  peerInfoReceived_ = true;
  mvCallService(svc.installFirstSession);
  QPointer<FfiModel> self(this);
  later(300, [self] {
    if (!self || !self->peerInfoReceived_) return;
    if (FFI* f = self->session_.data()) mvCallService(sessionServices().dismissAllExcept, *f);
  });

  PeerInfo next;
  next.displays = pi_.displays;
  next.currentDisplay = pi_.currentDisplay;
  next.version = QString::fromStdString(mvEventText(ev, "version"));
  next.username = QString::fromStdString(mvEventText(ev, "username"));
  next.hostname = QString::fromStdString(mvEventText(ev, "hostname"));
  next.platform = QString::fromStdString(mvEventText(ev, "platform"));
  next.sasEnabled = mvEventIsTrue(ev, "sas_enabled");
  pi_ = next;
  try {
    pi_.currentDisplay = static_cast<int>(mvEventInt(ev, "current_display"));
    mvSetPeerValue<CurrentDisplayState>(key, pi_.currentDisplay);
  } catch (const SessionEventError&) {
    // A missing or malformed index keeps the previous one; the rest goes on.
  }

  const bool remote = s && s->connType() == SessionConnType::defaultConn;
  if (isPeerAndroid() && remote && keyboard()) {
    later(100, [self] {
      if (!self) return;
      if (FFI* f = self->session_.data())
        mvCallService(sessionServices().showMobileActionsOverlay, *f);
    });
  }
  if (s && s->connType() == SessionConnType::fileTransfer) {
    mvCallService(svc.fileReady, *s);
  } else {
    pi_.displays = mvParseDisplays(mvEventText(ev, "displays"));
    if (pi_.currentDisplay >= 0 &&
        static_cast<std::size_t>(pi_.currentDisplay) < pi_.displays.size()) {
      display_ = pi_.displays[static_cast<std::size_t>(pi_.currentDisplay)];
    }
    if (!pi_.displays.empty()) {
      if (s) {
        auto translate = svc.translate;
        const QString text = QStringLiteral("Connected, waiting for image...");
        mvCallService(svc.showLoading, *s, translate ? translate(text) : text);
      }
      mvSetWaitForImage(key, true);
      reconnectCount_ = 1;
      if (s) s->core().sessionSetCustomFps(key, 11);
    }
  }
  if (s) s->canvasModel().updateViewStyle();
  mvCallService(svc.updateLanPeers);
  emit changed();
}

void FfiModel::handleSwitchDisplay(const SessionEvent& ev) {
  const bool wasLandscape = display_->isLandscape();
  const int oldIndex = pi_.currentDisplay;
  pi_.currentDisplay = static_cast<int>(mvEventInt(ev, "display"));
  display_->x = mvEventDouble(ev, "x");
  display_->y = mvEventDouble(ev, "y");
  display_->width = static_cast<int>(mvEventInt(ev, "width"));
  display_->height = static_cast<int>(mvEventInt(ev, "height"));
  FFI* s = session_.data();
  bool recomputed = false;
  if (pi_.currentDisplay != oldIndex && s) {
    s->canvasModel().updateViewStyle();
    recomputed = true;
    s->cursorModel().updateDisplayOrigin(display_->x, display_->y);
  }
  if (display_->isLandscape() != wasLandscape && s && !recomputed) {
    s->canvasModel().updateViewStyle();
  }
  if (s) s->recordingModel().onSwitchDisplay();
  emit changed();
}

void FfiModel::updatePermission(const SessionEvent& ev, const QString& key) {
  Q_UNUSED(key);
  QStringList logged;
  for (auto it = ev.begin(); it != ev.end(); ++it) {
    if (it.key() == "name" || it.key().empty()) continue;
    permissions_[QString::fromStdString(it.key())] =
        it->is_string() && it->get<std::string>() == "true";
  }
  for (const auto& [k, v] : permissions_) logged << k + "=" + (v ? "true" : "false");
  qInfo().noquote() << "permissions: " + logged.join(", ");
  emit changed();
}

void FfiModel::updatePrivacyMode(const QString& key) {
  emit changed();
  FFI* s = session_.data();
  if (!s || !PrivacyModeState::tryFind(key)) return;
  mvSetPeerValue<PrivacyModeState>(
      key, s->core().sessionGetToggleOptionSync(key, QStringLiteral("privacy-mode")));
}

void FfiModel::updateBlockInputState(const SessionEvent& ev, const QString& key) {
  inputBlocked_ = mvEventTextOr(ev, "input_state") == "on";
  emit changed();
  mvSetPeerValue<BlockInputState>(key, inputBlocked_);
}

void FfiModel::setConnectionType(const QString& key, bool secure, bool direct) {
  ConnectionType* shared = ConnectionTypeState::tryFind(key);
  if (!shared) return;
  shared->setSecure(secure);
  shared->setDirect(direct);
  secure_ = secure;
  direct_ = direct;
  emit changed();
}

bool FfiModel::keyboard() const {
  auto it = permissions_.find(QStringLiteral("keyboard"));
  return it == permissions_.end() || it->second;
}

std::optional<bool> FfiModel::permission(const QString& name) const {
  auto it = permissions_.find(name);
  if (it == permissions_.end()) return std::nullopt;
  return it->second;
}

void FfiModel::setVoiceCall(bool inCall, bool incoming, const QString& status) {
  inVoiceCall_ = inCall;
  incomingVoiceCall_ = incoming;
  voiceCallStatus_ = status;
  emit voiceCallChanged();
}

void FfiModel::setUserSessions(std::vector<UserSessionInfoDto> sessions) {
  userSessions_ = std::move(sessions);
  emit userSessionsChanged();
}

void FfiModel::clear() {
  pi_ = PeerInfo();
  display_ = std::make_shared<Display>();
  peerInfoReceived_ = false;
  secure_.reset();
  direct_.reset();
  inputBlocked_ = false;
  if (FFI* s = session_.data()) {
    auto& svc = sessionServices();
    mvCallService(svc.reconnectTimerCancel, *s);
    mvCallService(svc.autoReconnectStop, *s);
    mvCallService(svc.foregroundRetryDispose, *s);
    mvCallService(svc.offlineWaitReset, *s);
    mvCallService(svc.inputPausedReset, *s);
  }
  incomingVoiceCall_ = false;
  inVoiceCall_ = false;
  userSessions_.clear();
  lastSelectedUserSession_.reset();
  clearPermissions();
}

void FfiModel::clearPermissions() {
  inputBlocked_ = false;
  permissions_.clear();
}

}  // namespace mirvan
