// Below the pages so that the shell's page registry and the pages built from it
// share one description of the window.
#pragma once

#include <QJsonObject>
#include <QString>

namespace mirvan {

class WindowHost;
class ShellWindow;

enum class WindowKind { main, remoteDesktop, fileTransfer, portForward, connectionManager, quick };

// What a page factory gets to know about its window.
struct WindowPageContext {
  WindowKind kind = WindowKind::main;
  int windowId = 0;              // 0 main, >0 a sub-window, -1 a separate process window
  QString peerId;                // the sub-window's "id"
  bool isRdp = false;            // port forward only
  QJsonObject argument;          // the whole sub-window argument
  WindowHost* host = nullptr;    // the process's windows
  ShellWindow* shell = nullptr;  // this window's shell services (engine, cloud, secrets...)
};

}  // namespace mirvan
