#include "session_fakes.h"

#include <QApplication>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

#include "models/image_model.h"
#include "models/peer_states.h"

namespace mirvan::testing {

namespace {
QString argList(std::initializer_list<QString> args) { return QStringList(args).join(", "); }
}  // namespace

void FakeSessionCore::answerFetch(std::size_t length, std::uint8_t fill) {
  PendingFetch f = std::move(fetches.front());
  fetches.pop_front();
  f.reuse.resize(static_cast<qsizetype>(length));
  std::fill(f.reuse.begin(), f.reuse.end(), static_cast<char>(fill));
  if (f.owner) f.receiver->onFrame(f.ticket, std::move(f.reuse));
}

int FakeSessionCore::count(const QString& prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const QString& c) { return c.startsWith(prefix); }));
}

QString FakeSessionCore::sessionAddSync(const QString& key, SessionConnType type) {
  calls << "session_add_sync(" + argList({key, QString::number(static_cast<int>(type))}) + ")";
  return {};
}

std::unique_ptr<SessionStreamHandle> FakeSessionCore::sessionStart(const QString& key,
                                                                   SessionStreamSink s) {
  calls << "session_start(" + key + ")";
  if (refuseStart) throw std::runtime_error("refused");
  sink = std::move(s);
  return nullptr;
}

void FakeSessionCore::sessionClose(const QString& key) { calls << "session_close(" + key + ")"; }

std::optional<QString> FakeSessionCore::sessionGetOption(const QString&, const QString& name) {
  auto it = sessionOptions.find(name);
  if (it == sessionOptions.end()) return std::nullopt;
  return it->second;
}

void FakeSessionCore::sessionPeerOption(const QString& key, const QString& name,
                                        const QString& value) {
  calls << "session_peer_option(" + argList({key, name, value}) + ")";
  sessionOptions[name] = value;
}

std::optional<bool> FakeSessionCore::sessionGetToggleOption(const QString&, const QString& name) {
  auto it = toggles.find(name);
  if (it == toggles.end()) return std::nullopt;
  return it->second;
}

bool FakeSessionCore::sessionGetToggleOptionSync(const QString& key, const QString& name) {
  return sessionGetToggleOption(key, name).value_or(false);
}

void FakeSessionCore::sessionSetCustomFps(const QString& key, int fps) {
  calls << "session_set_custom_fps(" + argList({key, QString::number(fps)}) + ")";
}

void FakeSessionCore::sessionRecordScreen(const QString& key, bool start, std::uint64_t width,
                                          std::uint64_t height) {
  calls << "session_record_screen(" +
               argList({key, start ? "true" : "false", QString::number(width),
                        QString::number(height)}) +
               ")";
  if (start && refuseRecording) throw std::runtime_error("screen recording is not available");
}

void FakeSessionCore::sessionRefresh(const QString& key) {
  calls << "session_refresh(" + key + ")";
}

void FakeSessionCore::sessionReconnect(const QString& key) {
  calls << "session_reconnect(" + key + ")";
}

std::optional<bool> FakeSessionCore::sessionGetRemember(const QString&) { return remember; }

void FakeSessionCore::sessionLogin(const QString& key, const QString& password, bool remember) {
  calls << "session_login(" + argList({key, password, remember ? "true" : "false"}) + ")";
}

void FakeSessionCore::sessionSendTfaCode(const QString& key, const QString& code) {
  calls << "session_send_tfa_code(" + argList({key, code}) + ")";
}

void FakeSessionCore::sessionOnSessionSelect(const QString& key, int userSessionId) {
  calls << "session_on_session_select(" + argList({key, QString::number(userSessionId)}) + ")";
}

void FakeSessionCore::sessionRemoteUpdate(const QString& key, const QString& action) {
  calls << "session_remote_update(" + argList({key, action}) + ")";
}

void FakeSessionCore::startAudioService() { calls << "start_audio_service()"; }

void FakeSessionCore::mainGetFrame(FrameBytes reuse, FrameReceiver& receiver,
                                   std::uint64_t ticket) {
  calls << "main_get_frame()";
  fetches.push_back({std::move(reuse), receiver.frameOwner(), &receiver, ticket});
}

QString FakeSessionCore::mainGetOption(const QString& key) {
  auto it = mainOptions.find(key);
  return it == mainOptions.end() ? QString() : it->second;
}

QString FakeSessionCore::mainDefaultVideoSaveDirectory() { return defaultVideoDir; }

void FakeSessionCore::mainSetLocalOption(const QString& key, const QString& value) {
  calls << "main_set_local_option(" + argList({key, value}) + ")";
}

void FakeSessionCore::mainLoadRecentPeers() { calls << "main_load_recent_peers()"; }

SessionTestBase::SessionTestBase() {
  ensureGuiApp();
  sessionServices() = SessionServices{};
  setSessionCore(&core);
  schedule.install();
  auto note = [this](const char* name) {
    return [this, name](auto&&...) { serviceCalls << QString::fromLatin1(name); };
  };
  auto& s = sessionServices();
  s.msgBox = [this](FFI&, const MsgBoxRequest& box) {
    serviceCalls << "msgBox(" + box.type + ": " + box.text + ")";
    lastMsgBox = box;
  };
  s.showPasswordDialog = [this](FFI&, const QString& key, bool waiting) {
    serviceCalls << "showPasswordDialog(" + key + (waiting ? ", waiting)" : ")");
  };
  s.showWrongPasswordDialog = note("showWrongPasswordDialog");
  s.showTfaDialog = [this](FFI&, const QString&, MvTfaReply reply) {
    serviceCalls << QStringLiteral("showTfaDialog(%1)").arg(static_cast<int>(reply));
  };
  s.showOfflineWaiting = [this](FFI& ffi, std::function<void()> cancel,
                                kit::MvRxPtr<QString> text, std::function<void()> closed) {
    serviceCalls << "showOfflineWaiting";
    offlineCancel = std::move(cancel);
    offlineCountdown = ffi.ffiModel().recovery().offlineWait().countdown();
    offlineText = std::move(text);
    offlineClosed = std::move(closed);
  };
  s.dismissDialog = [this](FFI&, const QString& tag) {
    serviceCalls << "dismissDialog(" + tag + ")";
    if (tag == "mv-offline-wait" && offlineClosed) std::exchange(offlineClosed, nullptr)();
  };
  s.showSelectUserSession = [this](FFI&, const QString& key) {
    serviceCalls << "showSelectUserSession(" + key + ")";
    return canAskUserSession;
  };
  s.closeConnection = note("closeConnection");
  s.remoteUpdateShow = note("remoteUpdateShow");
  s.hostInputBlocked = note("hostInputBlocked");
  s.chatReceive = [this](FFI&, int id, const QString& text) {
    serviceCalls << QStringLiteral("chatReceive(%1, %2)").arg(id).arg(text);
  };
  s.fileEvent = [this](FFI&, const QString& name, const SessionEvent&) {
    serviceCalls << "fileEvent(" + name + ")";
  };
  s.serverEvent = [this](FFI&, const QString& name, const SessionEvent&) {
    serviceCalls << "serverEvent(" + name + ")";
  };
  s.showVoiceCallEnded = note("showVoiceCallEnded");
  s.newRemoteDesktop = [this](const QString& id) {
    serviceCalls << "newRemoteDesktop(" + id + ")";
  };
  s.parseMirvanUri = [this](const QString& uri) { serviceCalls << "parseMirvanUri(" + uri + ")"; };
  s.setClipboardText = [this](const QString& text) { serviceCalls << "clipboard(" + text + ")"; };
  s.showLoading = [this](FFI&, const QString& text) {
    serviceCalls << "showLoading(" + text + ")";
  };
  s.dismissAll = note("dismissAll");
  s.dismissAllExcept = note("dismissAllExcept");
  s.showMobileActionsOverlay = note("showMobileActionsOverlay");
  s.showToast = [this](const QString& text, int ms) {
    serviceCalls << QStringLiteral("toast(%1, %2)").arg(text).arg(ms);
  };
  s.moveMouse = [this](FFI&, double x, double y) {
    serviceCalls << QStringLiteral("moveMouse(%1, %2)").arg(x).arg(y);
  };
}

SessionTestBase::~SessionTestBase() {
  setSessionCore(nullptr);
  sessionServices() = SessionServices{};
  peerStateRegistry().clear();
}


}  // namespace mirvan::testing
