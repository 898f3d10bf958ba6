#include "models/server_model.h"

#include <QDebug>
#include <algorithm>
#include <limits>

#include "common.h"
#include "common/ai_guardian.h"
#include "generated/frb.h"
#include "models/ai/mirvan_agentd.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

using nlohmann::json;

const json& required(const json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) throw ClientParseError(std::string("missing key \"") + key + "\"");
  return *it;
}

bool requiredBool(const json& map, const char* key) {
  const json& v = required(map, key);
  if (!v.is_boolean()) throw ClientParseError(std::string("\"") + key + "\" is not a boolean");
  return v.get<bool>();
}

QString requiredText(const json& map, const char* key) {
  const json& v = required(map, key);
  if (!v.is_string()) throw ClientParseError(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v.get<std::string>());
}

bool optionalBool(const json& map, const char* key, bool fallback) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw ClientParseError(std::string("\"") + key + "\" is not a boolean");
  return it->get<bool>();
}

// A connection id as the core's cm_ calls take it.
int connectionId(long long value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw ClientParseError("connection id out of range");
  return static_cast<int>(value);
}

int eventId(const SessionEvent& evt) { return connectionId(mvEventInt(evt, "id")); }

}  // namespace

// ---------------------------------------------------------------- Client

Client Client::fromJson(const json& map) {
  if (!map.is_object()) throw ClientParseError("a client is not a JSON object");
  Client c;
  const json& id = required(map, "id");
  if (!id.is_number_integer()) throw ClientParseError("\"id\" is not an integer");
  if (id.is_number_unsigned() && id.get<std::uint64_t>() > std::numeric_limits<int>::max())
    throw ClientParseError("connection id out of range");
  c.id = connectionId(id.get<long long>());
  c.authorized = requiredBool(map, "authorized");
  c.isFileTransfer = requiredBool(map, "is_file_transfer");
  c.name = requiredText(map, "name");
  c.peerId = requiredText(map, "peer_id");
  c.keyboard = requiredBool(map, "keyboard");
  c.clipboard = requiredBool(map, "clipboard");
  c.audio = requiredBool(map, "audio");
  c.file = requiredBool(map, "file");
  c.restart = requiredBool(map, "restart");
  c.recording = requiredBool(map, "recording");
  c.hostRecording = optionalBool(map, "host_recording", false);
  c.isInteractive = optionalBool(map, "is_interactive", true);
  c.aiExec = optionalBool(map, "ai_exec", false);
  c.isGuest = optionalBool(map, "is_guest", false);
  c.peerIdConfirmed = optionalBool(map, "peer_id_confirmed", false);
  c.disconnected = requiredBool(map, "disconnected");
  return c;
}

Client Client::fromJsonText(const QString& text) {
  const json map = json::parse(text.toStdString(), nullptr, false);
  if (map.is_discarded()) throw ClientParseError("a client is not valid JSON");
  return fromJson(map);
}

nlohmann::ordered_json Client::toJson() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["is_start"] = authorized;
  o["is_file_transfer"] = isFileTransfer;
  o["name"] = name.toStdString();
  o["peer_id"] = peerId.toStdString();
  o["keyboard"] = keyboard;
  o["clipboard"] = clipboard;
  o["audio"] = audio;
  o["file"] = file;
  o["restart"] = restart;
  o["recording"] = recording;
  o["host_recording"] = hostRecording;
  o["is_interactive"] = isInteractive;
  o["disconnected"] = disconnected;
  return o;
}

bool* Client::permission(const QString& name) {
  if (name == QLatin1String("keyboard")) return &keyboard;
  if (name == QLatin1String("clipboard")) return &clipboard;
  if (name == QLatin1String("audio")) return &audio;
  if (name == QLatin1String("file")) return &file;
  if (name == QLatin1String("restart")) return &restart;
  if (name == QLatin1String("recording")) return &recording;
  if (name == QLatin1String("ai_exec")) return &aiExec;
  return nullptr;
}

const QStringList& mvClientPermissionNames() {
  static const QStringList names = {"keyboard", "clipboard", "audio",  "file",
                                    "restart",  "recording", "ai_exec"};
  return names;
}

QString getLoginDialogTag(int id) { return QStringLiteral("LOGIN") + QString::number(id); }
QString getAiExecDialogTag(int id) { return QStringLiteral("AIEXEC") + QString::number(id); }

// ---------------------------------------------------------------- core

namespace {

class EngineServerCore : public ServerCore {
 public:
  explicit EngineServerCore(WindowEngine* engine) : engine_(engine) {}

  void onlineStatus(QObject* owner, std::function<void(qint64)> done) override {
    WindowEngine::Scope scope(engine_);
    FRB::mainGetOnlineStatue().then(owner, [done](const qint64& v) { done(v); });
  }
  void checkClientsLength(QObject* owner, quint64 count, std::function<void(bool)> done) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmCheckClientsLength(count).then(
        owner, [done](const std::optional<QString>& v) { done(v.has_value()); });
  }
  QString clientsState() override {
    WindowEngine::Scope scope(engine_);
    return FRB::cmGetClientsState();
  }
  QString temporaryPassword() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetTemporaryPassword();
  }
  QString option(const QString& key) override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetOption(key);
  }
  void setOption(const QString& key, const QString& value) override {
    WindowEngine::Scope scope(engine_);
    FRB::mainSetOption(key, value);
  }
  QString localOption(const QString& key) override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetLocalOption(key);
  }
  void setLocalOption(const QString& key, const QString& value, QObject* owner,
                      std::function<void()> done) override {
    WindowEngine::Scope scope(engine_);
    FRB::mainSetLocalOption(key, value)
        .then(
            owner, [done] { done(); }, [done](const core::CoreFailure&) { done(); });
  }
  void loginRes(int id, bool accept) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmLoginRes(id, accept);
  }
  void closeConnection(int id) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmCloseConnection(id);
  }
  void removeDisconnectedConnection(int id) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmRemoveDisconnectedConnection(id);
  }
  quint64 clientsLength() override {
    WindowEngine::Scope scope(engine_);
    return FRB::cmGetClientsLength();
  }
  void switchPermission(int id, const QString& name, bool enabled) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmSwitchPermission(id, name, enabled);
  }
  void sendChat(int id, const QString& text) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmSendChat(id, text);
  }
  void checkClickTime(int id) override {
    WindowEngine::Scope scope(engine_);
    FRB::cmCheckClickTime(id);
  }
  double clickTime() override {
    WindowEngine::Scope scope(engine_);
    return FRB::cmGetClickTime();
  }

 private:
  QPointer<WindowEngine> engine_;
};

}  // namespace

std::shared_ptr<ServerCore> mvEngineServerCore(WindowEngine* engine) {
  return std::make_shared<EngineServerCore>(engine);
}

// ---------------------------------------------------------------- ServerModel

ServerModel::ServerModel(FFI* owner, Deps deps) : owner_(owner), deps_(std::move(deps)) {
  serverId_ = mvSessionTranslate(QStringLiteral("Generating ..."));
  tabController_ = std::make_shared<DesktopTabController>(timers());
  try {
    temporaryPasswordIsNumeric_ =
        core().option(QStringLiteral("temp-password-is-numeric")) == QLatin1String("Y");
  } catch (const std::exception& e) {
    qDebug().noquote() << "temp-password-is-numeric unreadable: " + exceptionText(e);
  }
  if (owner) connect(owner, &FFI::closed, this, &ServerModel::dispose);
  pollTimer_ = timers().periodic(kPollMs, [this] {
    if (!owner_) {
      pollTimer_->cancel();
      return;
    }
    pollOnce();
  });
}

ServerModel::~ServerModel() = default;

FFI* ServerModel::owner() const { return owner_.data(); }

kit::TimerSource& ServerModel::timers() const {
  return deps_.timers ? *deps_.timers : kit::TimerSource::system();
}

void ServerModel::dispose() {
  pollTimer_.reset();
  clickChecks_.clear();
}

std::shared_ptr<Client> ServerModel::clientById(int id) const {
  for (const auto& c : clients_)
    if (c->id == id) return c;
  return nullptr;
}

int ServerModel::indexOfClient(int id) const {
  for (size_t i = 0; i < clients_.size(); ++i)
    if (clients_[i]->id == id) return static_cast<int>(i);
  return -1;
}

bool ServerModel::hasActiveClient() const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [](const auto& c) { return c->authorized && !c->disconnected; });
}

void ServerModel::pollOnce() {
  QPointer<ServerModel> self(this);
  try {
    core().onlineStatus(this, [self](qint64 value) {
      if (!self) return;
      const qint64 status = value > 0 ? 1 : value;
      if (status != self->connectStatus_) {
        self->connectStatus_ = status;
        emit self->changed();
      }
      try {
        self->core().checkClientsLength(self, self->clients_.size(), [self](bool differs) {
          if (!self) return;
          if (differs) {
            qDebug() << "clients not match!";
            self->updateClientState();
          }
          self->updatePasswordModel();
          // The platform reports no incoming voice call here.
          if (FFI* global = self->deps_.globalSession ? self->deps_.globalSession() : nullptr) {
            auto& ffiModel = global->ffiModel();
            if (ffiModel.incomingVoiceCall())
              ffiModel.setVoiceCall(ffiModel.inVoiceCall(), false, ffiModel.voiceCallStatus());
          }
          if (self->hasActiveClient() && self->deps_.agentd)
            self->deps_.agentd->touchSessionMarker();
        });
      } catch (const std::exception& e) {
        qDebug().noquote() << "cm_check_clients_length failed: " + exceptionText(e);
      }
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << "main_get_online_statue failed: " + exceptionText(e);
  }
}

void ServerModel::updateClientState() {
  std::vector<std::shared_ptr<Client>> fresh;
  try {
    const json list = json::parse(core().clientsState().toStdString());
    if (!list.is_array()) throw ClientParseError("the client list is not a JSON list");
    for (const json& item : list) fresh.push_back(std::make_shared<Client>(Client::fromJson(item)));
  } catch (const std::exception& e) {
    // All or nothing: the records and tabs shown stay as they were.
    qDebug().noquote() << "Failed to updateClientState: " + exceptionText(e);
    return;
  }
  // A message still unseen stays marked across a reload.
  for (auto& c : fresh)
    if (auto old = clientById(c->id)) c->unreadChat->set(old->unreadChat->get());
  clients_ = std::move(fresh);
  tabController_->clear();
  const auto snapshot = clients_;
  for (const auto& c : snapshot) {
    addTab(*c);
    // A controller that left before Accept gets no prompt; its card says so.
    if (!c->authorized && !c->disconnected) showLoginDialog(c->id);
  }
  emit changed();
}

void ServerModel::updatePasswordModel() {
  QString password, method, length;
  bool numeric = false;
  try {
    password = core().temporaryPassword();
    method = core().option(QStringLiteral("verification-method"));
    length = core().option(QStringLiteral("temporary-password-length"));
    numeric = core().option(QStringLiteral("temp-password-is-numeric")) == QLatin1String("Y");
  } catch (const std::exception& e) {
    qDebug().noquote() << "updatePasswordModel failed: " + exceptionText(e);
    return;
  }
  const QString shown =
      method == QLatin1String("use-permanent-password") ? QStringLiteral("-") : password;
  const bool update = shown != serverPasswd_ || method != verificationMethod_ ||
                      length != temporaryPasswordLength_ || numeric != temporaryPasswordIsNumeric_;
  serverPasswd_ = shown;
  verificationMethod_ = method;
  temporaryPasswordLength_ = length;
  temporaryPasswordIsNumeric_ = numeric;
  if (update) emit changed();
}

void ServerModel::addTab(const Client& client) {
  const int id = client.id;
  QPointer<ServerModel> self(this);
  tabController_->add(TabInfo{QString::number(id), client.name, [self, id] {
                                if (!self) return;
                                auto c = self->clientById(id);
                                if (!c || !c->unreadChat->get()) return;
                                c->unreadChat->set(false);
                                if (FFI* ffi = self->owner())
                                  if (ChatModel* chat = mvChatModelOf(*ffi)) chat->showChatPage(id);
                              }});
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->ui_) self->ui_->windowOnTop();
      },
      Qt::QueuedConnection);
}

void ServerModel::removeAt(int index) {
  clients_.erase(clients_.begin() + index);
  tabController_->remove(index);
}

void ServerModel::addConnection(const SessionEvent& evt) {
  try {
    Client incoming = Client::fromJsonText(QString::fromStdString(mvEventText(evt, "client")));
    std::shared_ptr<Client> record = clientById(incoming.id);
    if (incoming.authorized) {
      mvCallService(sessionServices().installFirstSession);
      if (ui_) ui_->dismissDialog(getLoginDialogTag(incoming.id));
      if (record) {
        record->authorized = true;
      } else {
        record = std::make_shared<Client>(incoming);
        clients_.push_back(record);
      }
    } else {
      if (record) return;
      record = std::make_shared<Client>(incoming);
      clients_.push_back(record);
    }
    addTab(*record);
    // A new connection of a peer replaces that peer's ended card.
    for (size_t i = 0; i < clients_.size(); ++i) {
      const auto& c = clients_[i];
      if (c != record && c->disconnected && c->peerId == record->peerId) {
        removeAt(static_cast<int>(i));
        break;
      }
    }
    emit changed();
    if (!record->authorized) showLoginDialog(record->id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to call loginRequest,error:" + exceptionText(e);
  }
}

void ServerModel::onClientRemove(const SessionEvent& evt) {
  try {
    const int id = eventId(evt);
    const bool close = mvEventTextOr(evt, "close") == "true";
    const int index = indexOfClient(id);
    if (index >= 0) {
      if (close) {
        removeAt(index);
      } else {
        clients_[static_cast<size_t>(index)]->disconnected = true;
      }
      if (ui_) {
        ui_->dismissDialog(getLoginDialogTag(id));
        ui_->dismissDialog(getAiExecDialogTag(id));
      }
    }
    emit changed();
    if (FFI* global = deps_.globalSession ? deps_.globalSession() : nullptr)
      global->ffiModel().setVoiceCall(false, false, global->ffiModel().voiceCallStatus());
  } catch (const std::exception& e) {
    qDebug().noquote() << "onClientRemove failed,error:" + exceptionText(e);
  }
}

void ServerModel::onAiExecRequest(const SessionEvent& evt) {
  try {
    const int id = eventId(evt);
    auto c = clientById(id);
    if (!c || c->aiExec) return;
    if (!c->authorized || c->disconnected) {
      qDebug().noquote() << QStringLiteral(
                                "onAiExecRequest: connection %1 is not let in; request ignored")
                                .arg(id);
      return;
    }
    if (ui_) ui_->showAiExecDialog(id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "onAiExecRequest failed: " + exceptionText(e);
  }
}

void ServerModel::handleEvent(const QString& name, const SessionEvent& evt) {
  if (name == QLatin1String("add_connection")) {
    addConnection(evt);
  } else if (name == QLatin1String("on_client_remove")) {
    onClientRemove(evt);
  } else if (name == QLatin1String("ai_exec_request")) {
    onAiExecRequest(evt);
  }
}

void ServerModel::sendLoginResponse(int id, bool accept) {
  qDebug().noquote() << QStringLiteral("sendLoginResponse: ") +
                            (accept ? QStringLiteral("true") : QStringLiteral("false"));
  try {
    core().loginRes(id, accept);
  } catch (const std::exception& e) {
    qDebug().noquote() << "cm_login_res failed: " + exceptionText(e);
  }
  // The prompt is answered, whichever way it was answered.
  if (ui_) ui_->dismissDialog(getLoginDialogTag(id));
  if (accept) {
    if (auto c = clientById(id)) {
      c->authorized = true;
      if (auto controller = mvGuardianControllerId(c->peerId, c->peerIdConfirmed))
        rememberAccepted(*controller);
    }
  } else {
    const int index = indexOfClient(id);
    if (index >= 0) removeAt(index);
  }
  emit changed();
}

void ServerModel::rememberAccepted(const QString& controllerId) {
  toRemember_.push_back(controllerId);
  if (!remembering_) rememberNext();
}

void ServerModel::rememberNext() {
  // One at a time, each reading the list the previous one wrote.
  if (toRemember_.empty()) {
    remembering_ = false;
    return;
  }
  remembering_ = true;
  const QString id = toRemember_.front();
  toRemember_.pop_front();
  QPointer<ServerModel> self(this);
  try {
    ServerCore& c = core();
    const GuardianKnown known =
        guardianKnownControllers([&c](const QString& key) { return c.localOption(key); });
    const GuardianKnown next = mvGuardianRemember(known, id, timers().nowUtc().toSecsSinceEpoch());
    c.setLocalOption(kGuardianKnownOption, mvEncodeKnown(next), this, [self] {
      if (self) self->rememberNext();
    });
  } catch (const std::exception&) {
    rememberNext();
  }
}

void ServerModel::showLoginDialog(int id) {
  if (!owner_ || !ui_) return;
  ui_->showLoginDialog(id);
}

bool ServerModel::allowAiExec(int id) {
  auto c = clientById(id);
  if (!c || !c->authorized || c->disconnected) return false;
  try {
    core().switchPermission(id, QStringLiteral("ai_exec"), true);
  } catch (const std::exception& e) {
    qDebug().noquote() << "onAiExecRequest failed: " + exceptionText(e);
    return false;
  }
  c->aiExec = true;
  emit changed();
  return true;
}

void ServerModel::switchPermission(int id, const QString& name) {
  auto c = clientById(id);
  bool* field = c ? c->permission(name) : nullptr;
  if (!field) return;
  const bool next = !*field;
  try {
    core().switchPermission(id, name, next);
  } catch (const std::exception& e) {
    qDebug().noquote() << "cm_switch_permission failed: " + exceptionText(e);
    return;
  }
  *field = next;
  emit changed();
}

void ServerModel::jumpTo(int id) { tabController_->jumpTo(indexOfClient(id)); }

void ServerModel::closeAll() {
  for (const auto& c : clients_) {
    try {
      core().closeConnection(c->id);
    } catch (const std::exception& e) {
      qDebug().noquote() << "cm_close_connection failed: " + exceptionText(e);
    }
  }
  clients_.clear();
  tabController_->clear();
}

void ServerModel::setUnreadChat(int id, bool unread) {
  if (auto c = clientById(id)) c->unreadChat->set(unread);
}

void ServerModel::checkClickTime(int id, std::function<void()> callback) {
  const qint64 clickMs = timers().nowUtc().toMSecsSinceEpoch();
  try {
    core().checkClickTime(id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "cm_check_click_time failed: " + exceptionText(e);
  }
  std::erase_if(clickChecks_, [](const auto& t) { return !t->isActive(); });
  QPointer<ServerModel> self(this);
  clickChecks_.push_back(timers().singleShot(kClickGuardMs, [self, clickMs, callback] {
    if (!self) return;
    double controllerMs = 0;
    try {
      controllerMs = self->core().clickTime();
    } catch (const std::exception& e) {
      qDebug().noquote() << "cm_get_click_time failed: " + exceptionText(e);
      return;
    }
    // A click within 120 ms of the controller's own input may be the controller's.
    if (static_cast<double>(clickMs) - controllerMs > kClickGuardMs) callback();
  }));
}

ServerModel* mvServerModelOf(const FFI& ffi) { return ffi.slotAs<ServerModel>(FFI::Slot::server); }

}  // namespace mirvan
