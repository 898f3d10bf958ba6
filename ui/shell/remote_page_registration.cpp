#include "shell/remote_page_registration.h"

#include "desktop/ai/mirvan_remote_ai.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/dialogs/system_monitor_dialog.h"
#include "desktop/pages/remote_page.h"
#include "desktop/peer/peer_actions.h"
#include "desktop/widgets/voice_mic_button.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "models/state_global.h"
#include "models/sys_monitor.h"
#include "models/window_engine.h"
#include "shell/window_pages.h"
#include "utils/multi_window_manager.h"

namespace mirvan {

void registerRemotePage() {
  // The address book's device actions open the monitor over the window they are in.
  mvSetSystemMonitorHook({[](const QString& platform) { return mvSysMonAvailableFor(platform); },
                          [](QWidget* context, const QString& id) {
                            WindowEngine* engine = WindowEngine::of(context);
                            WindowEngine::Scope scope(engine);
                            FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
                            kit::OverlayDialogManager* dialogs =
                                global ? mvDialogManagerFor(*global) : nullptr;
                            if (dialogs) showSystemMonitorDialog(*dialogs, id);
                          }});
  registerWindowPage(WindowKind::remoteDesktop, [](const WindowPageContext& ctx) -> QWidget* {
    RemotePageEnv env;
    env.makeMicButton = [](FFI& session) { return mvMakeVoiceMicButton(session); };
    env.systemMonitorAvailable = [](const QString& platform) {
      return mvSysMonAvailableFor(platform);
    };
    // The page is made below; the dock's button needs it only once it stands.
    auto pageRef = std::make_shared<QPointer<RemotePage>>();
    env.showSystemMonitor = [pageRef](const QString& id) {
      RemotePage* page = *pageRef;
      if (page && page->ffi()) showSystemMonitorDialog(page->ffi()->dialogManager(), id);
    };
    ShellWindow* shell = ctx.shell;
    // The page talks to the core from its constructor on: build it, and run its
    // events, with this window's engine current.
    WindowEngine* engine = shell ? mvEngineOf(shell->core()) : nullptr;
    MirvanRemoteAi::Reach ai;
    ai.engine = engine;
    mvAttachRemoteAi(env, ctx.peerId, std::move(ai));
    if (shell) {
      env.isFullscreen = [shell] { return shell->state().fullscreen(); };
      env.setFullscreen = [shell](bool on) { shell->state().setFullscreen(on); };
      env.sessionWindowSession = &shell->sessionWindowSession();
      env.closeFileTransferWindows = [shell] { shell->windows().closeFileTransferWindows(); };
      env.openFileTransfer = [shell](const QString& id) { shell->windows().newFileTransfer(id); };
      env.toolbar.openTcpTunneling = [shell](const QString& id) {
        shell->windows().newPortForward(id, false);
      };
      QPointer<ShellWindow> guard(shell);
      env.toolbar.windowInfo = [guard](QObject* owner, std::function<void(const QString&)> reply) {
        if (!guard) return;
        QPointer<QObject> alive(owner);
        guard->host().invokeMethod(0, QStringLiteral("get_window_info"), QString(),
                                   [alive, reply](const MethodResult& r) {
                                     // A failed request keeps what the bar knew.
                                     if (alive && r.ok) reply(r.value.toString());
                                   });
      };
      const int windowId = shell->windowId();
      env.toolbar.windowFrame = [guard, windowId]() -> std::optional<QRect> {
        return guard ? guard->host().frame(windowId) : std::nullopt;
      };
      env.toolbar.setWindowFrame = [guard, windowId](const QRect& frame) {
        if (guard) guard->host().setFrame(windowId, frame);
      };
      env.toolbar.globalDialogs = [guard]() -> kit::OverlayDialogManager* {
        WindowEngine* engine = guard ? mvEngineOf(guard->core()) : nullptr;
        FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
        return global ? mvDialogManagerFor(*global) : nullptr;
      };
    }
    WindowEngine::Scope scope(engine);
    auto* page = new RemotePage(ctx.peerId, env);
    *pageRef = page;
    if (engine) engine->adopt(page);
    if (shell) {
      QObject::connect(&shell->state(), &StateGlobal::fullscreenChanged, page,
                       &RemotePage::onFullscreenChanged);
    }
    return page;
  });
}

}  // namespace mirvan
