#include "models/ffi_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "models/ffi.h"
#include "models/image_model.h"
#include "models/peer_states.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

using Route = FfiModel::Route;

QString eventText(const SessionEvent& ev, const char* key) {
  return QString::fromStdString(mvEventTextOr(ev, key));
}

// Only the JSON value true counts ("hasRetry", "isOffline").
bool jsonTrue(const SessionEvent& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_boolean() && it->get<bool>();
}

void fileEvent(FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
  mvCallService(sessionServices().fileEvent, *s, QString::fromStdString(mvEventName(ev)), ev);
}

void serverEvent(FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
  mvCallService(sessionServices().serverEvent, *s, QString::fromStdString(mvEventName(ev)), ev);
}

void chatReceive(FFI* s, int id, const SessionEvent& ev) {
  mvCallService(sessionServices().chatReceive, *s, id, eventText(ev, "text"));
}

}  // namespace

const std::vector<FfiModel::TableEntry>& FfiModel::table() {
  static const std::vector<TableEntry> entries = {
      {"msgbox", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.handleMsgBox(ev, key);
       }},
      {"peer_info", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.handlePeerInfo(ev, key);
       }},
      {"connection_ready", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.handleConnectionReady(ev, key);
       }},
      {"switch_display", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString&) {
         m.handleSwitchDisplay(ev);
       }},
      {"set_users_sessions", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString&) {
         m.handleSetUsersSessions(ev);
       }},
      {"select_user_session", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.handleSelectUserSessionOnInit(ev, key);
       }},
      {"cursor_data", Route::viaSessionWait,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
         s->cursorModel().updateCursorData(ev);
       }},
      {"cursor_id", Route::viaSessionWait,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
         s->cursorModel().updateCursorId(ev);
       }},
      {"cursor_position", Route::viaSessionWait,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString& key) {
         s->cursorModel().updateCursorPosition(ev, key);
       }},
      {"clipboard", Route::direct,
       [](FfiModel&, FFI*, const SessionEvent& ev, const QString&) {
         // The text goes to the clipboard only; it is never logged.
         mvCallService(sessionServices().setClipboardText, eventText(ev, "content"));
       }},
      {"permission", Route::viaSession,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.updatePermission(ev, key);
       }},
      {"host_input_blocked", Route::direct,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
         if (s) mvCallService(sessionServices().hostInputBlocked, *s, ev);
       }},
      {"chat_client_mode", Route::viaSession,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) { chatReceive(s, -1, ev); }},
      {"chat_server_mode", Route::viaSession,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
         chatReceive(s, static_cast<int>(mvEventInt(ev, "id")), ev);
       }},
      {"file_dir", Route::viaSession, fileEvent},
      {"job_progress", Route::viaSession, fileEvent},
      {"drag_out_files", Route::ignored, nullptr},  // nothing to do on this platform
      {"job_done", Route::viaSession, fileEvent},
      {"job_error", Route::viaSession, fileEvent},
      {"override_file_confirm", Route::viaSession, fileEvent},
      {"load_last_job", Route::viaSession, fileEvent},
      {"update_folder_files", Route::viaSession, fileEvent},
      {"add_connection", Route::viaSession, serverEvent},
      {"on_client_remove", Route::viaSession, serverEvent},
      {"ai_exec_request", Route::viaSession, serverEvent},
      {"update_quality_status", Route::viaSession,
       [](FfiModel&, FFI* s, const SessionEvent& ev, const QString&) {
         s->qualityMonitorModel().updateQualityStatus(ev);
       }},
      {"update_block_input_state", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString& key) {
         m.updateBlockInputState(ev, key);
       }},
      {"remote_update_status", Route::direct,
       [](FfiModel& m, FFI* s, const SessionEvent& ev, const QString& key) {
         if (s) mvCallService(sessionServices().remoteUpdateShow, *s, ev, key);
         emit m.changed();
       }},
      {"update_privacy_mode", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent&, const QString& key) {
         m.updatePrivacyMode(key);
       }},
      {"new_connection", Route::direct,
       [](FfiModel&, FFI*, const SessionEvent& ev, const QString&) {
         const QString peer = eventText(ev, "peer_id");
         if (peer.startsWith(QStringLiteral("mirvan://"))) {
           mvCallService(sessionServices().parseMirvanUri, peer);
         } else {
           mvSchedule(0, [peer] { mvCallService(sessionServices().newRemoteDesktop, peer); });
         }
       }},
      {"on_voice_call_started", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent&, const QString&) { m.handleVoiceCallStart(); }},
      {"on_voice_call_waiting", Route::direct,
       [](FfiModel&, FFI*, const SessionEvent&, const QString&) {
         qInfo().noquote() << "event: on_voice_call_waiting";
       }},
      {"on_voice_call_closed", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString&) {
         qInfo().noquote() << "event: " + QString::fromStdString(nlohmann::json(ev).dump());
         m.handleVoiceCallClosed(ev);
       }},
      {"update_voice_call_state", Route::direct,
       [](FfiModel& m, FFI*, const SessionEvent& ev, const QString&) {
         m.handleUpdateVoiceCallState(ev);
       }},
  };
  return entries;
}

FfiModel::FfiModel(FFI* session)
    : session_(session), recovery_(std::make_unique<SessionRecovery>(session)) {
  clear();
  // The reconnect state changes on its own timers too (a retry starts, the
  // offline wait runs out, the user cancels it).
  connect(recovery_.get(), &SessionRecovery::changed, this, &FfiModel::noteStatus);
}

FfiModel::~FfiModel() = default;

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

void FfiModel::updateEventListener(const QString& key) {
  WindowEngine* engine = session_ ? WindowEngine::of(session_.data()) : nullptr;
  if (!engine) engine = WindowEngine::current();
  if (!engine) return;
  Dispatcher dispatcher = startEventListener(key);
  engine->platformFFI().setEventCallback([dispatcher](const QJsonObject& event) {
    dispatcher(SessionEvent::parse(
        QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString(), nullptr, false));
  });
}

void FfiModel::dispatch(const SessionEvent& ev, const QString& key) {
  FFI* s = session_.data();
  // A closed session ignores whatever still arrives, also through the
  // window's fallback receiver.
  if (s && s->isClosed()) return;
  // Looked up by hash: every progress event of a transfer comes through here.
  static const auto byName = [] {
    std::unordered_map<std::string_view, const TableEntry*> m;
    for (const TableEntry& e : table()) m.emplace(e.name, &e);  // the first entry of a name wins
    return m;
  }();
  const auto nameIt = ev.is_object() ? ev.find("name") : ev.end();
  const std::string_view name = nameIt != ev.end() && nameIt->is_string()
                                    ? std::string_view(nameIt->get_ref<const std::string&>())
                                    : std::string_view();
  const auto found = byName.find(name);
  if (found == byName.end()) return;
  const TableEntry* it = found->second;
  if (it->route == Route::ignored || !it->handler) return;
  // Also after a handler that stopped half-way: what it changed is told.
  struct TellStatus {
    FfiModel* model;
    ~TellStatus() { model->noteStatus(); }
  } tell{this};
  if (it->route == Route::direct) {
    it->handler(*this, s, ev, key);
  } else if (FFI* live = liveSession()) {
    it->handler(*this, live, ev, key);
  }
}

void FfiModel::handleMsgBox(const SessionEvent& ev, const QString& key) {
  FFI* s = session_.data();
  if (!s || s->quiet()) return;
  SessionRecovery& r = *recovery_;
  r.foregroundRetry().cancel();
  if (jsonTrue(ev, "isOffline")) {
    r.onPeerOffline(key);
    return;
  }
  r.pauseOfflineWait();
  const QString type = QString::fromStdString(mvEventText(ev, "type"));
  const QString title = QString::fromStdString(mvEventText(ev, "title"));
  const QString raw = QString::fromStdString(mvEventText(ev, "text"));
  const QString link = QString::fromStdString(mvEventText(ev, "link"));
  const QString body = mvFriendlyConnError(type, title, raw);
  if (mvIsAutoReconnectBox(type, raw)) {
    r.onAutoReconnectBox(key, type, title, body, link);
    return;
  }
  const MvPasswordPrompt password = mvPasswordPromptKind(type);
  // A password prompt of a session that was established already leaves a
  // running auto-reconnect alone; every other prompt ends it.
  if (!(peerInfoReceived_ && password != MvPasswordPrompt::none)) r.stopAutoReconnect();
  auto& svc = sessionServices();
  if (type == QLatin1String("re-input-password")) {
    phase_ = MvSessionStatus::waitingForPassword;
    mvCallService(svc.showWrongPasswordDialog, *s, key);
  } else if (type == QLatin1String("input-2fa")) {
    phase_ = MvSessionStatus::waitingForCode;
    mvCallService(svc.showTfaDialog, *s, key, mvTfaReply(raw));
  } else if (password != MvPasswordPrompt::none) {
    if (!peerInfoReceived_) {
      const bool waiting = password == MvPasswordPrompt::waitingForAccept;
      phase_ = waiting ? MvSessionStatus::waitingForAccept : MvSessionStatus::waitingForPassword;
      mvCallService(svc.showPasswordDialog, *s, key, waiting);
    }
  } else if (type == QLatin1String("restarting")) {
    // The peer restarts and the core connects again once it is up.
    phase_ = MvSessionStatus::reconnecting;
    r.showMsgBox(key, type, title, body, link, false, false);
  } else {
    // An error ends the connection (its OK closes the window); a retry armed
    // with it shows as reconnecting for as long as it is pending.
    if (type.contains(QLatin1String("error"))) phase_ = MvSessionStatus::disconnected;
    r.showMsgBox(key, type, title, body, link, jsonTrue(ev, "hasRetry"), std::nullopt,
                 mvIsHostPermissionNotice(type) ? QStringLiteral("mv-host-notice") : QString());
  }
}

void FfiModel::handleSetUsersSessions(const SessionEvent& ev) {
  setUserSessions(mvParseUserSessions(QString::fromStdString(mvEventText(ev, "content"))));
}

void FfiModel::handleSelectUserSessionOnInit(const SessionEvent& ev, const QString& key) {
  handleSetUsersSessions(ev);
  FFI* s = liveSession();
  if (!s) return;
  auto& svc = sessionServices();
  if (svc.showSelectUserSession && svc.showSelectUserSession(*s, key)) return;
  // Nobody can answer the core's question: rather than leave it hanging or
  // choose for the user, the connection ends.
  qWarning().noquote() << "select_user_session: no window to ask in; closing " + key;
  mvCallService(svc.closeConnection, *s);
}

void FfiModel::selectUserSession(const QString& key, int id) {
  lastSelectedUserSession_ = id;
  if (FFI* s = liveSession()) s->core().sessionOnSessionSelect(key, id);
}

void FfiModel::login(const QString& key, const QString& password, bool remember) {
  if (FFI* s = liveSession()) s->core().sessionLogin(key, password, remember);
  setPhase(MvSessionStatus::connecting);
}

void FfiModel::sendTfaCode(const QString& key, const QString& code) {
  if (FFI* s = liveSession()) s->core().sessionSendTfaCode(key, code);
  setPhase(MvSessionStatus::connecting);
}

MvSessionStatus FfiModel::status() const {
  const SessionRecovery& r = *recovery_;
  if (r.autoReconnect().active()) return MvSessionStatus::reconnecting;
  const MvOfflineWaitController& offline = r.offlineWait();
  if (offline.active()) return MvSessionStatus::offline;
  if (offline.wait().givenUp()) return MvSessionStatus::disconnected;
  if (r.reconnectPending()) return MvSessionStatus::reconnecting;
  return phase_;
}

void FfiModel::setPhase(MvSessionStatus phase) {
  phase_ = phase;
  noteStatus();
}

void FfiModel::noteStatus() {
  const MvSessionStatus now = status();
  if (now == toldStatus_) return;
  toldStatus_ = now;
  emit changed();
}

void FfiModel::handleConnectionReady(const SessionEvent& ev, const QString& key) {
  FFI* s = session_.data();
  phase_ = MvSessionStatus::connecting;
  if (s) recovery_->hostAnswered();
  setConnectionType(key, mvEventIsTrue(ev, "secure"), mvEventIsTrue(ev, "direct"));
  const QString relay = eventText(ev, "relay").trimmed();
  if (!relay.isEmpty() && s) s->core().mainSetLocalOption(QStringLiteral("mv-last-relay"), relay);
}

void FfiModel::handlePeerInfo(const SessionEvent& ev, const QString& key) {
  auto& svc = sessionServices();
  FFI* s = session_.data();
  if (s) s->core().mainLoadRecentPeers();
  if (s) {
    recovery_->stopAutoReconnect();
    recovery_->offlineWait().hostUpdateOver();
    recovery_->offlineWait().reset();
    remoteUpdate_.reset();
    recovery_->hideOfflineDialog();
    mvCallService(svc.dismissAll, *s);
  }
  peerInfoReceived_ = true;
  phase_ = MvSessionStatus::connected;
  // The figures of an earlier connection say nothing of this one.
  if (s) s->qualityMonitorModel().clearFigures();
  mvCallService(svc.installFirstSession);
  QPointer<FfiModel> self(this);
  mvSchedule(300, [self] {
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
    pi_.currentDisplay = mvEventIntClamped(ev, "current_display");
    mvSetPeerValue<CurrentDisplayState>(key, pi_.currentDisplay);
  } catch (const SessionEventError&) {
    // A missing or malformed index keeps the previous one; the rest goes on.
  }

  const bool remote = s && s->connType() == SessionConnType::defaultConn;
  if (isPeerAndroid() && remote && keyboard()) {
    mvSchedule(100, [self] {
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
      recovery_->setReconnectCount(1);
      if (s) s->core().sessionSetCustomFps(key, 11);
    }
  }
  if (s) s->canvasModel().updateViewStyle();
  mvCallService(svc.updateLanPeers);
  emit changed();
}

void FfiModel::handleSwitchDisplay(const SessionEvent& ev) {
  const Display before = *display_;
  const int oldIndex = pi_.currentDisplay;
  // Read whole before any of it is kept: a malformed value leaves the display as it was.
  const int index = mvEventIntClamped(ev, "display");
  const double x = mvPeerCoordinate(mvEventDouble(ev, "x"));
  const double y = mvPeerCoordinate(mvEventDouble(ev, "y"));
  const int width = mvDisplaySide(mvEventInt(ev, "width"));
  const int height = mvDisplaySide(mvEventInt(ev, "height"));
  pi_.currentDisplay = index;
  display_->x = x;
  display_->y = y;
  display_->width = width;
  display_->height = height;
  FFI* s = session_.data();
  // The toolbar sets the index before the peer confirms it, so the geometry
  // tells whether another display is shown. Any change fits and centres the
  // picture for what is shown now, as the view style says.
  const bool otherDisplay =
      pi_.currentDisplay != oldIndex || display_->x != before.x || display_->y != before.y;
  const bool resized = display_->width != before.width || display_->height != before.height;
  if (s && (otherDisplay || resized)) s->canvasModel().updateViewStyle();
  if (s && otherDisplay) s->cursorModel().updateDisplayOrigin(display_->x, display_->y);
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
  if (FFI* s = session_.data())
    s->recordingModel().followPermission(permission(QStringLiteral("recording")));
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

FFI* FfiModel::globalSession() const {
  WindowEngine* engine = WindowEngine::of(session_.data());
  if (!engine) engine = WindowEngine::current();
  return engine ? engine->globalSessionAs<FFI>() : nullptr;
}

void FfiModel::handleVoiceCallStart() {
  inVoiceCall_ = true;
  voiceCallStatus_.clear();
  emit voiceCallChanged();
  // No microphone capture to start on this platform: the call answers false.
  if (FFI* global = globalSession()) global->invokeMethod(QStringLiteral("start_mic_capture"));
  if (FFI* s = session_.data()) {
    s->core().startAudioService();
  } else {
    sessionCore().startAudioService();
  }
}

void FfiModel::handleVoiceCallClosed(const SessionEvent& ev) {
  if (eventText(ev, "reason") == QLatin1String("closed manually")) {
    if (FFI* global = globalSession()) mvCallService(sessionServices().showVoiceCallEnded, *global);
  } else {
    voiceCallStatus_ = mvSessionTr(QStringLiteral("The user declined the voice call request."));
  }
  inVoiceCall_ = false;
  emit voiceCallChanged();
  if (FFI* global = globalSession()) global->invokeMethod(QStringLiteral("stop_mic_capture"));
}

void FfiModel::handleUpdateVoiceCallState(const SessionEvent& ev) {
  const QString whole = QString::fromStdString(nlohmann::json(ev).dump());
  qInfo().noquote() << "handleUpdateVoiceCallState: " + whole;
  auto it = ev.find("value");
  nlohmann::json value;
  if (it != ev.end() && it->is_string())
    value = nlohmann::json::parse(it->get<std::string>(), nullptr, false);
  const auto flag = [&](const char* key) -> std::optional<bool> {
    if (!value.is_object()) return std::nullopt;
    auto f = value.find(key);
    if (f == value.end() || !f->is_boolean()) return std::nullopt;
    return f->get<bool>();
  };
  // Members are taken in order; a bad one stops there, keeping what was set.
  const std::optional<bool> incoming = flag("incoming_voice_call");
  if (!incoming) {
    qInfo().noquote() << "handleUpdateVoiceCallState: cannot parse: " + whole;
    return;
  }
  incomingVoiceCall_ = *incoming;
  const std::optional<bool> inCall = flag("in_voice_call");
  if (inCall) inVoiceCall_ = *inCall;
  emit voiceCallChanged();
  if (!inCall) {
    qInfo().noquote() << "handleUpdateVoiceCallState: cannot parse: " + whole;
    return;
  }
  qInfo().noquote() << QStringLiteral("%1 - %2")
                           .arg(incomingVoiceCall_ ? "true" : "false")
                           .arg(inVoiceCall_ ? "true" : "false");
}

void FfiModel::setUserSessions(std::vector<UserSessionInfoDto> sessions) {
  userSessions_ = std::move(sessions);
  emit userSessionsChanged();
}

void FfiModel::clear() {
  pi_ = PeerInfo();
  display_ = std::make_shared<Display>();
  peerInfoReceived_ = false;
  phase_ = MvSessionStatus::connecting;
  secure_.reset();
  direct_.reset();
  inputBlocked_ = false;
  if (recovery_) recovery_->clear();
  if (FFI* s = session_.data()) mvCallService(sessionServices().inputPausedReset, *s);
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
