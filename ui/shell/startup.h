// Pieces of window start-up that do not need a core: the route chosen from the
// launch arguments, the sub-window argument and the error screen of a sub-window
// that failed.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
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

// The file name of a log that each process keeps for itself: `base` with ".log" for
// the main process (the main window and the session windows it opens), "-cm.log"
// and "-quick.log" for the connection manager and quick support, which run as
// processes of their own.
QString mvProcessLogName(AppRoute route, const QString& base);

// The page shown instead of a sub-window that failed to start.
QWidget* mvSubWindowErrorScreen(const QString& error, const QString& trace);

}  // namespace mirvan
