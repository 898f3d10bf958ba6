// Which page each window kind shows. Features register a factory for their window
// kind at start-up; a kind without a factory shows a plain placeholder. The
// registrations are made in one place, registerWindowPages() (page_registrations.cpp):
// add one call there for your feature.
#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>

class QWidget;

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

// Builds the page; may throw, in which case a sub-window shows its error screen.
using WindowPageFactory = std::function<QWidget*(const WindowPageContext&)>;

void registerWindowPage(WindowKind kind, WindowPageFactory factory);
bool hasWindowPage(WindowKind kind);
// The registered page, or a placeholder naming the window kind and peer.
QWidget* buildWindowPage(const WindowPageContext& context);

// Makes every feature's registration; called once by main before any window starts.
void registerWindowPages();

QString windowKindName(WindowKind kind);

}  // namespace mirvan
