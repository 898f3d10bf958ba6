// One window's shell services: its core link, global state, multi-window manager,
// session end, cloud client, secret store and preferences. Each window (engine) has
// its own; nothing here is shared between windows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "client/cloud_client.h"
#include "common.h"
#include "common/secure_store.h"
#include "models/shell_core.h"
#include "models/state_global.h"
#include "utils/multi_window_manager.h"
#include "utils/window_host.h"

namespace mirvan {

class BootLog;
class MvAiStores;

class ShellWindow : public QObject {
  Q_OBJECT
 public:
  struct Options {
    MvDelay delay;  // default: Qt timers
    // The keychain of the secret store; default: the system keychain.
    std::function<std::unique_ptr<KeychainBackend>()> keychain;
    // Where the preferences store keeps its file; default: the user's config folder.
    QString preferencesPath;
  };

  ShellWindow(WindowHost& host, int windowId, std::unique_ptr<ShellCore> core, Options options,
              QObject* parent = nullptr);
  ~ShellWindow() override;

  // The window's environment: preferences, core initialisation for `appKind`, the
  // global session object, the cloud client, the secret store and the global event
  // handlers. `done` gets the empty text, or the error that stopped it. The
  // secrets' migration (unless `migrateSecrets` is false) goes on after `done`:
  // see MvSecureStore::whenReady. Each step is written to `bootLog` when given.
  void initEnv(const QString& appKind, bool migrateSecrets, std::shared_ptr<BootLog> bootLog,
               std::function<void(const QString& error)> done);
  // Called before initEnv: the migration then waits for startSecrets(), so that
  // the keychain's round trips come after the window's first paint.
  void holdSecrets() { secretsHeld_ = true; }
  // Starts a held migration once; nothing when none is held or it runs already.
  void startSecrets();

  ShellCore& core() const { return *core_; }
  WindowHost& host() const { return host_; }
  int windowId() const { return windowId_; }
  StateGlobal& state() { return state_; }
  MirvanMultiWindowManager& windows() { return manager_; }
  SessionWindowSession& sessionWindowSession() { return session_; }
  CloudClient* cloudlink() const { return cloudlink_; }
  MvSecureStore* secureStore() const { return secureStore_; }
  // The window's AI stores (made with the secret store; nullptr before initEnv).
  MvAiStores* aiStores() const { return aiStores_.get(); }
  QSettings* preferences() const { return preferences_.get(); }
  const MvDelay& delay() const { return options_.delay; }

  // A new cloud client with the current token (replacing the previous one); its
  // base address follows the site URL once the core has answered (within 2 s).
  void initCloudlink();

  // {"Authorization": "Token <current token>"}, or an empty map when signed out.
  QMap<QString, QString> httpHeaders() const;
  // The site URL as the core reports it (answered on a later turn unless `owner` is
  // gone). Cloud requests resolve it with mvResolveApiBase, as the cloud client does.
  void siteUrl(QObject* owner, std::function<void(QString)> done) const;
  // An option of the core read as a boolean by its key's family (optionToBool).
  bool optionBool(const QString& key) const;

  // Every visible text: the core's translation and the brand rewrite.
  QString translate(const QString& text) const;

  // The launch arguments of the main window; "--connect" is consumed when used.
  QStringList& bootArgs() { return bootArgs_; }

  // The window whose core is current on this thread; otherwise the main window's
  // shell, or nullptr when there is no window.
  static ShellWindow* current();
  // current() when its engine is the current one, otherwise null.
  static ShellWindow* ofCurrentEngine();

  // Opens a remote-control window for a peer that arrived from outside (an event, a
  // link); anything but a well-formed peer ID is logged and ignored.
  void openRemoteDesktop(const QString& peerId);

  // Opens the connection asked for by "--connect" (a peer ID or a product link).
  void checkArguments();
  // Opens a remote-control window for the peer of a product link, on the next turn.
  void parseMirvanUri(const QString& uri);
  // Closes this window's connection: the connection manager closes the tab of
  // `id` (the selected one without); a sub-window closes itself after its
  // session has ended and tells the main window to hide it.
  void closeConnection(const std::optional<QString>& id = std::nullopt);

  // Rebuilds this window's pages ("language" changes); and every sub-window.
  void reloadCurrentWindow();
  void reloadAllWindows();

 signals:
  void rebuildRequested();

 private:
  void registerEventHandlers();
  void lendKitTranslation();

  WindowHost& host_;
  int windowId_;
  std::unique_ptr<ShellCore> core_;
  Options options_;
  StateGlobal state_;
  MirvanMultiWindowManager manager_;
  SessionWindowSession session_;
  QPointer<CloudClient> cloudlink_;
  MvSecureStore* secureStore_ = nullptr;
  bool secretsHeld_ = false;
  std::shared_ptr<MvAiStores> aiStores_;
  std::unique_ptr<QSettings> preferences_;
  QStringList bootArgs_;
  bool translatesKit_ = false;
};

}  // namespace mirvan
