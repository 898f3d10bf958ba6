// The process's start: the route from the arguments, the core link of each window,
// and the start-up sequence of each window kind (main window, sub-windows, the
// connection manager and quick support). Every window gets its own ShellWindow.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/log_files.h"
#include "common/mv_timers.h"
#include "models/shell_window.h"
#include "shell/startup.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

namespace mirvan {

class MirvanApp : public QObject {
  Q_OBJECT
 public:
  struct Options {
    ShellCoreFactory makeCore;                // opens the core for one window
    ShellWindow::Options window;              // passed to every window
    BootLog::Clock bootClock;                 // default: a monotonic stopwatch
    std::function<QString(const char*)> env;  // default: the process environment
    // Ends the process with a code (after the event loop has started).
    std::function<void(int code)> exit;
    // The main window's AI broker and agent daemon. The App's entry turns them on;
    // elsewhere (the tests) they stay off unless asked for, and `brokerPort` moves
    // the broker off its stored port (0: any free one) so that several can run.
    struct Ai {
      bool start = false;
      std::optional<int> brokerPort;
    } ai;
    // Makes text drawable (the fonts and the theme that names them), once, before
    // the first widget that measures or draws text. The main window's boot up to
    // its first page draws none, so the entry lets it run while the system's font
    // configuration is still being read. Unset: ready already.
    std::function<void()> prepareText;
    // The start's own bounds (how long it waits for the main window's first
    // paint). Unset: Qt timers.
    kit::TimerSource* timers = nullptr;
  };

  MirvanApp(WindowHost& host, Options options, QObject* parent = nullptr);
  ~MirvanApp() override;

  // The entry of every engine: the process's arguments for the first one, the
  // sub-window arguments for the others (WindowHost's entry).
  void main(const QStringList& args);

  // The window's shell (nullptr when its start failed before it had one).
  ShellWindow* shell(int windowId) const;

 private:
  using Log = std::shared_ptr<BootLog>;
  void runMobileApp(Log log, std::unique_ptr<ShellCore> core, int windowId,
                    const QStringList& args);
  void runMultiWindow(Log log, std::unique_ptr<ShellCore> core, const SubWindowArgs& args);
  void runConnectionManagerApp(Log log, std::unique_ptr<ShellCore> core);
  void runQuickApp(Log log, std::unique_ptr<ShellCore> core);
  ShellWindow* hostShell(int hostId, std::shared_ptr<ShellWindow> shell);
  ShellWindow* makeShell(int windowId, std::unique_ptr<ShellCore> core);
  ShellWindow* makeShellForOwnProcess(std::unique_ptr<ShellCore> core);
  void showCoreError(int windowId, const QString& error);
  void prepareText();
  // Shows the page of a window that has a process of its own; false (with the error
  // shown) when the page could not be built.
  bool showOnlyWindow(WindowKind kind, ShellWindow* shell, const QSize& size);

  WindowHost& host_;
  Options options_;
  std::map<int, QPointer<ShellWindow>> shells_;
};

// The start-up splash of the main window.
QWidget* mvBootSplash();
// The main window's page when its core could not be opened.
QWidget* mvCoreErrorPage(const QString& error);

}  // namespace mirvan
