// The pages of file-transfer and port-forward windows.
#include "shell/file_window_registration.h"

#include "common/display_keep_awake.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/files/mirvan_file_window_frame.h"
#include "desktop/files/port_forward_page.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "models/window_engine.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "shell/window_pages.h"

namespace mirvan {

namespace {

// A frameless sub-window with the file window's title bar around `page`.
QWidget* framed(const WindowPageContext& ctx, WindowEngine* engine, QWidget* page,
                const QString& titleKey) {
  QWidget* window = ctx.host ? ctx.host->window(ctx.windowId) : nullptr;
  auto* control = window ? new kit::QtWindowControl(window) : nullptr;
  QPointer<kit::QtWindowControl> c(control);
  MvFileWindowFrame::Actions actions;
  actions.startDrag = [c] { if (c) c->startDragging(); };
  actions.minimize = [c] { if (c) c->minimize(); };
  actions.toggleMaximize = [c] {
    if (!c) return;
    c->isMaximized([c](bool maximized) {
      if (!c) return;
      maximized ? c->unmaximize() : c->maximize();
    });
  };
  actions.close = [c] { if (c) c->close(); };
  auto* frame = new MvFileWindowFrame(ctx.peerId, std::move(actions), page, nullptr, titleKey);
  if (control) control->setParent(frame);
  if (ctx.host) {
    ctx.host->setFrameless(ctx.windowId, true);
    ctx.host->setTitle(ctx.windowId, frame->title());
  }
  if (engine) engine->adopt(frame);
  return frame;
}

}  // namespace

void registerFileWindowPages() {
  registerWindowPage(WindowKind::fileTransfer, [](const WindowPageContext& ctx) -> QWidget* {
    ShellWindow* shell = ctx.shell;
    WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
    WindowEngine::Scope scope(engine);
    QPointer<ShellWindow> guard(shell);
    auto* page = new FileManagerPage(ctx.peerId, [guard] {
      if (guard) guard->closeConnection();
    });
    return framed(ctx, engine, page, QStringLiteral("File transfer"));
  });
  registerWindowPage(WindowKind::portForward, [](const WindowPageContext& ctx) -> QWidget* {
    WindowEngine* engine = ctx.shell ? mvEngineOf(ctx.shell->core()) : nullptr;
    WindowEngine::Scope scope(engine);
    auto* page = new PortForwardPage(ctx.peerId, ctx.isRdp);
    return framed(ctx, engine, page, PortForwardPage::titleKey(ctx.isRdp));
  });
}

}  // namespace mirvan
