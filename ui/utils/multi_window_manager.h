// Opens and tracks the session sub-windows of one engine (remote control, file
// transfer, port forward), sends methods to windows by kind, and closes a session
// window after its session has ended (waiting at most 2 seconds for that).
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "common.h"
#include "utils/window_host.h"

namespace mirvan {

// The kind of a sub-window; its index is the "type" of the sub-window argument.
enum class WindowType {
  main = 0,
  remoteDesktop = 1,
  fileTransfer = 2,
  portForward = 3,
  unknown = 4
};

// `WindowType` of a "type" value: 0..3 as listed, anything else unknown.
WindowType windowTypeFromIndex(qint64 index);

// The outcome of opening a window: the ID, or the error that stopped it.
struct OpenResult {
  bool ok = false;
  int windowId = -1;
  QString error;
};
using OpenDone = std::function<void(const OpenResult&)>;

class MirvanMultiWindowManager : public QObject {
  Q_OBJECT
 public:
  // `ownWindowId` is the calling engine's window ID (0 main, >0 a sub-window).
  MirvanMultiWindowManager(WindowHost& host, std::function<int()> ownWindowId,
                           QObject* parent = nullptr);

  // Window titles are visible texts: the engine's translation shows them (as given
  // until one is set).
  void setTitleTranslator(std::function<QString(const QString&)> translate) {
    translateTitle_ = std::move(translate);
  }

  // A remote-control window for the peer. When a live remote-control window opened
  // by this manager already shows the peer, it is brought forward; otherwise a new
  // window opens (so a second session to another peer always gets its window).
  void newRemoteDesktop(const QString& peerId, OpenDone done = {});
  // A file-transfer window for the peer; an open one of the same peer comes forward.
  void newFileTransfer(const QString& peerId, OpenDone done = {});
  // A port-forward window, as newRemoteDesktop.
  void newPortForward(const QString& peerId, bool isRdp, OpenDone done = {});

  // Sends `method` to the window of the kind (0 for main, the stored window for the
  // others). `reply` gets none when no window of the kind is stored.
  void call(WindowType type, const QString& method, const QJsonValue& argument,
            std::function<void(std::optional<MethodResult>)> reply);

  // Closes every tracked file-transfer window and forgets them.
  void closeFileTransferWindows();

  // The record of active windows and its listeners.
  void registerActiveWindow(int windowId);
  void unregisterActiveWindow();
  void addActiveWindowListener(std::function<void()> listener);
  // Records the main window as active; it neither raises nor focuses a window.
  void windowOnTop() { registerActiveWindow(0); }
  const QList<int>& activeWindows() const { return active_; }

  // The process's other windows: the main one and every session sub-window,
  // whichever window opened it (each with its own engine).
  QList<QWidget*> otherWindows() const;

  std::optional<int> remoteDesktopWindow() const { return remoteDesktop_; }
  std::optional<int> fileTransferWindow() const { return fileTransfer_; }
  std::optional<int> portForwardWindow() const { return portForward_; }
  const QMap<QString, int>& fileTransferWindowsByPeer() const { return fileTransferByPeer_; }

 private:
  using PeerWindows = QMap<QString, int>;
  void openSession(WindowType type, const QString& peerId, const QJsonObject& argument,
                   PeerWindows& byPeer, std::optional<int>& stored, OpenDone done);
  void prune(PeerWindows& byPeer, std::optional<int>& stored);
  QRect frameFor(double share) const;

  WindowHost& host_;
  std::function<int()> ownWindowId_;
  std::function<QString(const QString&)> translateTitle_;
  QList<int> active_;
  QList<std::function<void()>> listeners_;
  std::optional<int> remoteDesktop_;
  std::optional<int> fileTransfer_;
  std::optional<int> portForward_;
  PeerWindows fileTransferByPeer_;
  PeerWindows remoteDesktopByPeer_;
  PeerWindows portForwardByPeer_;
};

// The end of a sub-window's session: an action attached once by the session's page,
// run at most once per attachment, however often the window asks for it.
class SessionWindowSession {
 public:
  // Ends the session; calls `done` with an empty text, or with the failure.
  using EndAction = std::function<void(std::function<void(const QString& error)> done)>;

  void attach(EndAction action);
  // Runs the end action (once); `done` runs when it has finished, failures included
  // (they are logged). Without an action `done` runs at once.
  void end(std::function<void()> done);

 private:
  EndAction action_;
  bool running_ = false;
  bool finished_ = false;
  QList<std::function<void()>> waiters_;
};

// Closes sub-window `windowId`: waits for the session's end (at most 2 seconds on
// `delay`), runs `hide`, lifts the close prevention and closes the window. A failing
// step does not stop the next one. `done` runs after the close.
void closeSessionWindow(WindowHost& host, int windowId, SessionWindowSession& session,
                        std::function<void()> hide, const MvDelay& delay,
                        std::function<void()> done = {});

// Installs a sub-window's method handler: every method fails with
// "session sub-window: no handler for " and the method name.
void installSubWindowEventDispatch(WindowHost& host, int windowId);

// The main window's method handler: "get_window_info" is answered with the JSON text
// of the screen that holds the main window (or the empty text without one); any
// other method fails.
void installMainWindowMethodHandler(WindowHost& host);

// The answer of "get_window_info" for a screen.
QString windowInfoJson(const std::optional<ScreenInfo>& screen);

}  // namespace mirvan
