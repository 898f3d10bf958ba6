// The host side of incoming connections: the core's record of each controller
// connected to this computer (Client) and the model that mirrors the core's
// list (ServerModel). Every session object has one; the global one of the
// connection-manager window drives its tabs and cards, and the main window
// reads the online status, the one-time password and the clients.
//
// The model polls the core every second: the online status, whether its list
// still matches the core's (a mismatch reloads it), the password options, and
// while a controller is let in and connected it stamps the remote-session
// marker that the agent daemon reads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/mv_rx.h"
#include "common/mv_timers.h"
#include "models/desktop_tab_controller.h"
#include "models/session_event.h"

namespace mirvan {

class FFI;
class MirvanAgentd;
class WindowEngine;

// A client record the core sent that lacks a key or has one of another type.
struct ClientParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  QString name;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool hostRecording = false;
  bool isInteractive = true;
  bool aiExec = false;
  bool isGuest = false;
  bool peerIdConfirmed = false;
  bool disconnected = false;
  // A chat message of this client waits unseen; its tab shows a red dot.
  std::shared_ptr<kit::MvRx<bool>> unreadChat = kit::mvRx(false);

  // Throws ClientParseError. Keys with defaults: host_recording (false),
  // is_interactive (true), ai_exec, is_guest, peer_id_confirmed (false).
  static Client fromJson(const nlohmann::json& map);
  static Client fromJsonText(const QString& text);
  // id, is_start (authorized), is_file_transfer, name, peer_id, the six
  // permissions, host_recording, is_interactive, disconnected, in this order.
  nlohmann::ordered_json toJson() const;

  // The permission switched by cm_switch_permission under `name`; nullptr for
  // an unknown name.
  bool* permission(const QString& name);
};

// The permission names the core takes, in the order the card shows them.
const QStringList& mvClientPermissionNames();

// "LOGIN" + id: the tag of a client's login request dialog.
QString getLoginDialogTag(int id);
// "AIEXEC" + id: the tag of a client's AI-execution request dialog.
QString getAiExecDialogTag(int id);

// The calls of the host side into the core. The engine's own is
// mvEngineServerCore; each call may throw.
class ServerCore {
 public:
  virtual ~ServerCore() = default;
  // Asynchronous: the answer runs later unless `owner` is gone; a failure runs nothing.
  virtual void onlineStatus(QObject* owner, std::function<void(qint64)> done) = 0;
  // Asynchronous: true when the core's count differs from `count`.
  virtual void checkClientsLength(QObject* owner, quint64 count,
                                  std::function<void(bool differs)> done) = 0;
  virtual QString clientsState() = 0;
  virtual QString temporaryPassword() = 0;
  virtual QString option(const QString& key) = 0;
  virtual void setOption(const QString& key, const QString& value) = 0;
  virtual QString localOption(const QString& key) = 0;
  // Asynchronous: `done` runs after the core stored it, or failed to.
  virtual void setLocalOption(const QString& key, const QString& value, QObject* owner,
                              std::function<void()> done) = 0;
  virtual void loginRes(int id, bool accept) = 0;
  virtual void closeConnection(int id) = 0;
  virtual void removeDisconnectedConnection(int id) = 0;
  virtual quint64 clientsLength() = 0;
  virtual void switchPermission(int id, const QString& name, bool enabled) = 0;
  virtual void sendChat(int id, const QString& text) = 0;
  virtual void checkClickTime(int id) = 0;
  // The last controller input, in milliseconds since the epoch.
  virtual double clickTime() = 0;
};

std::shared_ptr<ServerCore> mvEngineServerCore(WindowEngine* engine);

// What the model shows through the window it belongs to.
class ServerModelUi {
 public:
  virtual ~ServerModelUi() = default;
  virtual void showLoginDialog(int id) = 0;
  virtual void showAiExecDialog(int id) = 0;
  virtual void dismissDialog(const QString& tag) = 0;
  // Brings the window to the front.
  virtual void windowOnTop() = 0;
};

class ServerModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;
  static constexpr int kClickGuardMs = 120;

  struct Deps {
    std::shared_ptr<ServerCore> core;
    kit::TimerSource* timers = nullptr;  // default: the system's
    MirvanAgentd* agentd = nullptr;      // stamps the remote-session marker
    // The window's global session object, whose voice-call flags the host
    // side resets; none: nothing to reset.
    std::function<FFI*()> globalSession;
  };

  // Starts the 1 s poll at once.
  ServerModel(FFI* owner, Deps deps);
  ~ServerModel() override;

  void setUi(std::unique_ptr<ServerModelUi> ui) { ui_ = std::move(ui); }
  ServerModelUi* ui() const { return ui_.get(); }
  ServerCore& core() const { return *deps_.core; }
  kit::TimerSource& timers() const;
  FFI* owner() const;

  // 1 while the core reports a positive online status, else its value.
  qint64 connectStatus() const { return connectStatus_; }
  const QString& verificationMethod() const { return verificationMethod_; }
  const QString& temporaryPasswordLength() const { return temporaryPasswordLength_; }
  bool temporaryPasswordIsNumeric() const { return temporaryPasswordIsNumeric_; }
  // The own ID as shown before the home screen's own poll knows it.
  const QString& serverId() const { return serverId_; }
  // The one-time password as shown; "-" while only the permanent password is used.
  const QString& serverPasswd() const { return serverPasswd_; }

  DesktopTabController& tabController() const { return *tabController_; }
  std::shared_ptr<DesktopTabController> sharedTabController() const { return tabController_; }
  const std::vector<std::shared_ptr<Client>>& clients() const { return clients_; }
  std::shared_ptr<Client> clientById(int id) const;
  int indexOfClient(int id) const;
  // A client let in and still connected.
  bool hasActiveClient() const;

  void pollOnce();
  // Rebuilds the clients and tabs from the core's list, all or nothing.
  void updateClientState();
  void updatePasswordModel();
  // The session events "add_connection", "on_client_remove", "ai_exec_request".
  void addConnection(const SessionEvent& evt);
  void onClientRemove(const SessionEvent& evt);
  void onAiExecRequest(const SessionEvent& evt);
  // Routes one of the three events above by name.
  void handleEvent(const QString& name, const SessionEvent& evt);

  void sendLoginResponse(int id, bool accept);
  void showLoginDialog(int id);
  // Allow of the AI-execution dialog: switches ai_exec on for a client that is
  // still let in and connected; false (nothing sent) otherwise.
  bool allowAiExec(int id);
  // A tap on a permission button: the opposite of the current record's value.
  void switchPermission(int id, const QString& name);
  // Selects the tab of the client (none: nothing).
  void jumpTo(int id);
  // Ends every connection and empties the lists (the window is closing).
  void closeAll();
  // Sets a client's unread-chat flag.
  void setUnreadChat(int id, bool unread);

  // The click guard: runs `callback` 120 ms after the click only when no
  // controller input came within 120 ms before it.
  void checkClickTime(int id, std::function<void()> callback);

  void dispose();

 signals:
  void changed();

 private:
  void addTab(const Client& client);
  void removeAt(int index);
  void rememberAccepted(const QString& controllerId);
  void rememberNext();

  QPointer<FFI> owner_;
  Deps deps_;
  std::unique_ptr<ServerModelUi> ui_;
  qint64 connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool temporaryPasswordIsNumeric_ = false;
  QString serverId_;
  QString serverPasswd_;
  std::shared_ptr<DesktopTabController> tabController_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::unique_ptr<kit::MvTimer> pollTimer_;
  std::vector<std::unique_ptr<kit::MvTimer>> clickChecks_;
  std::deque<QString> toRemember_;
  bool remembering_ = false;
};

// The model of a session object's server slot, or nullptr.
ServerModel* mvServerModelOf(const FFI& ffi);

}  // namespace mirvan
