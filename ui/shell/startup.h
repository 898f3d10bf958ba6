// Pieces of window start-up that do not need a core: the route chosen from the
// launch arguments, the sub-window argument, the start-up and sub-window logs, the
// per-window global state, and the error screen of a sub-window that failed.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "utils/multi_window_manager.h"

class QWidget;

namespace mirvan {

enum class AppRoute { main, subWindow, connectionManager, quick };

// No arguments: main; "multi_window": a sub-window; "--cm": the connection manager;
// "--quick": quick support; anything else: main ("--connect" is read later).
AppRoute routeForArgs(const QStringList& args);

// A sub-window's arguments ("multi_window", window ID, argument JSON).
struct SubWindowArgs {
  int windowId = 0;  // 0 when missing or not a number
  WindowType type = WindowType::remoteDesktop;
  QString peerId;
  bool isRdp = false;
  QJsonObject argument;
};

// Parses a sub-window's arguments. A third argument that is not a JSON object, or a
// "type" that is not an integer, is an error (returned as none with `error` set).
std::optional<SubWindowArgs> parseSubWindowArgs(const QStringList& args, QString* error);

// The start-up log "mirvan-startup.log": emptied by every engine, then one line per
// step with the milliseconds since the engine's first step. Writes never fail the
// start-up. The file sits in TMPDIR, else TEMP, else /tmp (in a private per-user
// folder when that directory is shared).
class BootLog {
 public:
  using Clock = std::function<qint64()>;  // milliseconds, any origin
  // `env` reads an environment variable (injectable for tests).
  explicit BootLog(Clock clock = {}, std::function<QString(const char*)> env = {});

  static QString directoryFor(const std::function<QString(const char*)>& env);
  QString path() const { return path_; }

  // Empties the file and writes "=== mirvan boot ===".
  void begin();
  // Appends "+<ms>ms  <text>"; also writes it to the debug log.
  void step(const QString& text);

 private:
  Clock clock_;
  QString path_;
  std::optional<qint64> start_;
};

// The sub-window log "mirvan-subwindow.log" in TEMP, else the current directory:
// "<local ISO time> <message>" per line, appended; also to the debug log.
class SubWindowLog {
 public:
  explicit SubWindowLog(std::function<QString(const char*)> env = {});
  QString path() const { return path_; }
  void write(const QString& message);

 private:
  QString path_;
};

// Per-window global state: window ID, full screen and the values derived from it.
class StateGlobal : public QObject {
  Q_OBJECT
 public:
  explicit StateGlobal(QObject* parent = nullptr) : QObject(parent) {}

  int windowId() const { return windowId_; }
  void setWindowId(int id) { windowId_ = id; }
  bool fullscreen() const { return fullscreen_; }
  // True unless full screen (the remote page shows its chrome when true).
  bool showChrome() const { return showChrome_; }
  double resizeEdgeSize() const { return resizeEdgeSize_; }
  int windowBorderWidth() const { return fullscreen_ ? 0 : 1; }
  int tabBarHeight() const { return fullscreen_ ? 0 : 28; }

  // Switches full screen; `apply` asks the window host to change the window.
  void setFullscreen(bool on);
  void setApply(std::function<void(bool)> apply) { apply_ = std::move(apply); }

 signals:
  void fullscreenChanged(bool on);

 private:
  int windowId_ = -1;
  bool fullscreen_ = false;
  bool showChrome_ = true;
  double resizeEdgeSize_ = 8.0;
  std::function<void(bool)> apply_;
};

// The page shown instead of a sub-window that failed to start.
QWidget* mvSubWindowErrorScreen(const QString& error, const QString& trace);

}  // namespace mirvan
