// Pictures of the remote-control window's toolbar, prompts, reconnection,
// chat, voice call, voice question, system monitor and the update of the remote
// computer, taken from the App's real windows on the simulated core's demo peers. The
// session clock runs by hand here, so the offline wait's minute passes at once.
#include "screenshots_remote.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>

#include "common/atoms.h"
#include "common/mv_hover_tap_area.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "desktop/ai/mirvan_remote_ai.h"
#include "desktop/ai/mv_ai_screen_help.h"
#include "desktop/dialogs/system_monitor_dialog.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/chat_page.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/voice_mic_button.h"
#include "fake_agentd.h"
#include "fake_cloud_server.h"
#include "memory_keychain.h"
#include "models/engine_shell_core.h"
#include "manual_session_clock.h"
#include "models/session_services.h"
#include "models/shell_window.h"
#include "models/sys_monitor.h"
#include "models/voice_question.h"
#include "generated/frb.h"
#include "models/window_engine.h"
#include "private_pulse.h"
#include "shell/app.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

namespace mirvan {

namespace {

// The session clock, moved along with the real one and on demand.
using Clock = testing::ManualSchedule;
Clock clock;

void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  qint64 last = 0;
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 now = t.elapsed();
    clock.advance(now - last);
    last = now;
  }
}

void tap(QWidget* w) {
  if (!w) return;
  if (auto* area = qobject_cast<kit::MvHoverTapArea*>(w)) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &press);
    QApplication::sendEvent(area, &release);
  }
  runFor(150);
}

// The shown widget of that name (a rebuilt bar or menu leaves hidden ones
// behind until they are deleted).
QWidget* shown(QWidget* parent, const QString& name) {
  for (QWidget* w : parent->findChildren<QWidget*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

void closeMenus(QWidget* window) {
  for (auto* route : window->findChildren<kit::MvMenuRoute*>()) route->close();
  runFor(100);
}

void typeInto(QWidget* window, const char* name, const QString& text) {
  if (auto* holder = window->findChild<QWidget*>(QString::fromLatin1(name))) {
    if (auto* edit = holder->findChild<QLineEdit*>()) edit->setText(text);
    if (auto* edit = qobject_cast<QLineEdit*>(holder)) edit->setText(text);
  }
}

struct Shots {
  WindowHost& host;
  ShellWindow& shell;
  std::function<void(QWidget*, const QString&)> save;

  // Opens a remote window for `peer` and answers its window and page.
  std::pair<QWidget*, RemotePage*> open(const QString& peer, int settleMs = 1500) {
    const QList<int> before = host.subWindowIds();
    shell.windows().newRemoteDesktop(peer);
    runFor(settleMs);
    for (int id : host.subWindowIds()) {
      if (before.contains(id)) continue;
      QWidget* w = host.window(id);
      w->resize(1280, 800);
      runFor(300);
      return {w, w->findChild<RemotePage*>()};
    }
    return {nullptr, nullptr};
  }
  void close(QWidget* window) {
    if (window) window->close();
    runFor(300);
  }
  void shot(QWidget* window, const QString& name) {
    runFor(200);
    save(window, name);
  }
};

void toolbarShots(Shots& s) {
  auto [w, page] = s.open(QStringLiteral("123456789"), 2500);
  if (!page) return;
  tap(shown(page->toolbar(), QStringLiteral("toolbarHandle")));
  s.shot(w, "remote-toolbar-expanded");
  for (const auto& [button, name] :
       {std::pair{"toolbarMonitor", "remote-toolbar-monitor-menu"},
        std::pair{"toolbarControl", "remote-toolbar-control-menu"},
        std::pair{"toolbarDisplay", "remote-toolbar-display-menu"},
        std::pair{"toolbarKeyboard", "remote-toolbar-keyboard-menu"}}) {
    tap(shown(page->toolbar(), QString::fromLatin1(button)));
    s.shot(w, name);
    closeMenus(w);
  }
  tap(shown(page->toolbar(), QStringLiteral("toolbarDisplay")));
  tap(shown(w, QStringLiteral("menuRadio:custom")));
  runFor(300);
  s.shot(w, "dialog-custom-image-quality");
  page->ffi()->dialogManager().dismissAll();
  tap(shown(page->toolbar(), QStringLiteral("toolbarControl")));
  tap(shown(w, QStringLiteral("menuButton")));
  typeInto(w, "osPasswordField", QStringLiteral("secret"));
  s.shot(w, "dialog-os-password");
  page->ffi()->dialogManager().dismissAll();
  s.close(w);

  auto [windows, winPage] = s.open(QStringLiteral("987654321"), 2500);
  if (winPage) {
    tap(shown(winPage->toolbar(), QStringLiteral("toolbarHandle")));
    tap(shown(winPage->toolbar(), QStringLiteral("toolbarControl")));
    s.shot(windows, "remote-toolbar-control-menu-windows");
    closeMenus(windows);
    tap(shown(winPage->toolbar(), QStringLiteral("toolbarDisplay")));
    s.shot(windows, "remote-toolbar-display-menu-windows");
    closeMenus(windows);
  }
  s.close(windows);
}

void promptShots(Shots& s) {
  auto [w, page] = s.open(QStringLiteral("222333444"));
  if (page) {
    s.shot(w, "dialog-password");
    typeInto(w, "passwordField", QStringLiteral("wrong"));
    tap(shown(w, QStringLiteral("passwordOk")));
    runFor(500);
    s.shot(w, "dialog-wrong-password");
    tap(shown(w, QStringLiteral("wrongPasswordRetry")));
    typeInto(w, "passwordField", QStringLiteral("mirvan"));
    tap(shown(w, QStringLiteral("passwordOk")));
    runFor(500);
    s.shot(w, "dialog-two-factor");
    typeInto(w, "tfaCode", QStringLiteral("999 999"));
    tap(shown(w, QStringLiteral("tfaOk")));
    runFor(500);
    s.shot(w, "dialog-two-factor-wrong-code");
  }
  s.close(w);

  auto [waiting, waitingPage] = s.open(QStringLiteral("111222333"));
  if (waitingPage) s.shot(waiting, "dialog-password-waiting-for-accept");
  s.close(waiting);

  auto [users, usersPage] = s.open(QStringLiteral("777888999"));
  if (usersPage) s.shot(users, "dialog-select-user-session");
  s.close(users);
}

// The entry of an open menu whose label is `label`.
QWidget* menuEntry(QWidget* window, const QString& label) {
  for (auto* route : window->findChildren<kit::MvMenuRoute*>()) {
    if (route->isClosed()) continue;
    for (auto* area : route->surface()->findChildren<kit::MvHoverTapArea*>())
      for (auto* text : area->findChildren<kit::MvText*>())
        if (text->text() == label) return area;
  }
  return nullptr;
}

void chooseRemoteUpdate(RemotePage* page, QWidget* window) {
  tap(shown(page->toolbar(), QStringLiteral("toolbarHandle")));
  tap(shown(page->toolbar(), QStringLiteral("toolbarControl")));
  tap(menuEntry(window, kit::mvKitTr(QStringLiteral("Update this computer"))));
}

void sessionFeatureShots(Shots& s) {
  auto [chat, chatPage] = s.open(QStringLiteral("888999000"), 2500);
  if (chatPage) {
    if (!chatPage->chatWindow()) {
      tap(shown(chatPage->toolbar(), QStringLiteral("toolbarHandle")));
      tap(shown(chatPage->toolbar(), QStringLiteral("toolbarChat")));
    }
    if (auto* panel = chat->findChild<ChatPage*>()) {
      for (const QString& text : {QStringLiteral("Is the printer on?"),
                                  QStringLiteral("Please restart it once the job is done.")}) {
        panel->input()->setPlainText(text);
        panel->sendInput();
        runFor(1200);
      }
    }
    s.shot(chat, "remote-chat");
  }
  s.close(chat);

  auto [call, callPage] = s.open(QStringLiteral("555000111"), 2500);
  if (callPage) s.shot(call, "dialog-voice-call");
  s.close(call);

  auto [update, updatePage] = s.open(QStringLiteral("987654321"), 2500);
  if (updatePage) {
    chooseRemoteUpdate(updatePage, update);
    runFor(1500);
    s.shot(update, "dialog-remote-update-confirm");
    updatePage->ffi()->dialogManager().dismissAll();
  }
  s.close(update);

  auto [busy, busyPage] = s.open(QStringLiteral("555000222"), 2500);
  if (busyPage) {
    chooseRemoteUpdate(busyPage, busy);
    runFor(1000);
    s.shot(busy, "dialog-remote-update-outcome");
  }
  s.close(busy);
}

// The monitor's list as a device reports it, for the picture.
class PictureProcesses : public SysMonSource {
 public:
  void list(const QString&,
            std::function<void(std::optional<ProcSnapshot>, QString)> done) override {
    ProcSnapshot s;
    const struct {
      qint64 pid;
      const char* name;
      double cpu;
      qint64 mb;
    } rows[] = {{4211, "Google Chrome Helper (Renderer)", 23.4, 612}, {88, "WindowServer", 11.2, 402},
                {1290, "backupd", 6.8, 155},  {5120, "Microsoft Teams", 4.1, 930},
                {1, "launchd", 0.3, 22},      {731, "Finder", 0.2, 118},
                {3302, "Spotlight", 0.1, 64}};
    for (const auto& r : rows)
      s.processes << ProcRow{r.pid, QString::fromUtf8(r.name), r.cpu, r.mb * 1048576, 0};
    s.cpu = 46;
    s.memUsed = 11800LL * 1048576;
    s.memTotal = 16384LL * 1048576;
    s.procCount = 412;
    done(s, {});
  }
  void terminate(const QString&, const ProcRow&, std::function<void(QString)> done) override {
    done(QStringLiteral("SysMonGrantException(SysMonError.notSignedIn)"));
  }
};

void systemMonitorShots(Shots& s) {
  auto [w, page] = s.open(QStringLiteral("888999000"), 2500);
  if (page) {
    // The dock as the window opens: the voice button (no key: grey) and the monitor.
    s.shot(w, "remote-dock-voice-and-monitor");
    showSystemMonitorDialog(page->ffi()->dialogManager(), page->id(),
                            std::make_shared<PictureProcesses>(), kit::TimerSource::system());
    s.shot(w, "dialog-system-monitor");
    // Closed as the user closes it: prompts of the session leave the monitor open.
    if (auto* monitor = page->findChild<SystemMonitorDialog*>()) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(monitor, &escape);
    }
    runFor(200);
    // The real monitor of the peer: its daemon is not reachable from here.
    if (auto* button = page->controlDock()->button(QStringLiteral("System monitor"))) {
      button->click();
      runFor(1500);
      s.shot(w, "dialog-system-monitor-error");
    }
    page->ffi()->dialogManager().dismissAll();
  }
  s.close(w);
}

// The whole window at 900 wide and as narrow as it goes: the dock keeps every
// control, leaving out labels instead.
void narrowWindowShots(Shots& s) {
  auto [w, page] = s.open(QStringLiteral("888999000"), 2500);
  if (page) {
    for (const auto& [width, name] :
         {std::pair{900, "remote-window-900"}, std::pair{0, "remote-window-narrowest"}}) {
      w->resize(width, 800);
      s.shot(w, name);
    }
  }
  s.close(w);
}

// The dock while the session is recorded and chat translation is on.
void dockStateShots(Shots& s) {
  auto [w, page] = s.open(QStringLiteral("123456789"), 2500);
  if (page) {
    // The recording goes to a folder of its own, not the user's documents.
    QTemporaryDir videos;
    WindowEngine::Scope scope(WindowEngine::of(page));
    FRB::mainSetOption("video-save-directory", videos.path());
    // Clicked as the user would: the window's own core answers.
    const QStringList toggles = {QStringLiteral("Record"), QStringLiteral("Translate")};
    for (const QString& label : toggles) tap(page->controlDock()->button(label));
    runFor(300);
    s.shot(page->controlDock(), "remote-dock-recording-translating");
    for (const QString& label : toggles) tap(page->controlDock()->button(label));
    runFor(300);
    FRB::mainSetOption("video-save-directory", "");
  }
  s.close(w);
}

#ifdef MIRVAN_TEST_HOOKS  // only there do provider requests go to the stand-in
// Runs the events until `done` holds or `ms` have passed.
bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    runFor(50);
  }
  return true;
}

// The voice button's states on a window whose keychain holds a provider key: the
// microphone is a private sound server's sine wave, and the provider the stand-in,
// which takes the recording and answers nothing until it goes away.
void voiceShots(Shots& s, testing::MemoryKeychain::Items& keychain,
                testing::FakeCloudServer& provider) {
  testing::PrivatePulseAudio pulse;
  if (!pulse.start()) {
    std::fprintf(stderr, "no pictures of the voice question: %s\n", qPrintable(pulse.error()));
    return;
  }
  keychain.insert(QStringLiteral("mirvan-ai-key-openrouter"), QStringLiteral("sk-picture"));
  testing::FakeRoute silent;
  silent.delayMs = 3'600'000;
  provider.setRoute("POST", "/openrouter.ai/api/v1/audio/transcriptions", silent);
  auto [w, page] = s.open(QStringLiteral("123456789"), 2500);
  auto* voice = page ? page->findChild<VoiceMicButton*>() : nullptr;
  if (voice && !voice->gated()) {
    auto* input = mvVoiceInputOf(WindowEngine::of(page));
    auto* mic = input ? dynamic_cast<MvWavRecorder*>(&input->recorder()) : nullptr;
    voice->press();
    runUntil([&] { return mic && mic->recordedBytes() > 0; }, 10000);
    runFor(300);  // the pulse halfway
    s.shot(page->controlDock(), "remote-dock-voice-recording");
    voice->release();
    runUntil([&] { return !provider.requests().isEmpty(); }, 10000);
    s.shot(page->controlDock(), "remote-dock-voice-transcribing");
    provider.stop();
    runUntil([&] { return voice->state() == VoiceMicButton::MicState::noSpeech; }, 10000);
    s.shot(page->controlDock(), "remote-dock-voice-no-speech");
  }
  s.close(w);
}

// The stand-ins behind the AI panels' pictures: the peer's daemon (a full disk
// and many pending updates) and the provider's answers (the analysis and the
// report), given by the window's provider stand-in while the pictures are taken.
struct AiPictures {
  testing::FakeCloudServer daemon;

  static QByteArray completion(const QString& text) {
    const QJsonObject message{{"content", text}};
    const QJsonObject choice{{"message", message}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson();
  }
  bool start() {
    if (!daemon.start()) return false;
    QJsonObject report = QJsonDocument::fromJson(testing::agentd_reports::diskAt(98.2)).object();
    report["pending_updates"] = QJsonObject{{"items", QJsonArray{}}, {"os_count", 14}};
    const QJsonObject answer{{"ok", true}, {"result", report}};
    daemon.setRoute("POST", "/rpc",
                    testing::FakeRoute{200, QJsonDocument(answer).toJson(QJsonDocument::Compact)});
    return true;
  }
  static void answerAs(testing::FakeCloudServer& provider) {
    const QByteArray triage = completion(QStringLiteral(
        R"({"summary":"The startup disk is almost full, which slows the Mac down and can stop updates.",)"
        R"("issues":[{"title":"Startup disk almost full","why":"Less than 2% free leaves no room for swap and updates.",)"
        R"("fix_steps":["Empty the Trash","Clear large caches in ~/Library/Caches"],"severity":"high","confidence":0.9}],)"
        R"("notes":""})"));
    const QByteArray written = completion(QStringLiteral(
        "## Summary\nThe startup disk of ai-mac was almost full (98%), which slowed the machine "
        "down. Old caches were cleared with the user.\n\n## Actions\n- Cleared the browser "
        "caches\n- Scheduled the 14 pending updates for tonight\n\n## Follow-up\n- Check the "
        "free space next week"));
    provider.setHandler(
        [triage, written](const testing::RecordedRequest& r) -> std::optional<testing::FakeRoute> {
          if (!r.path.endsWith("/chat/completions")) return std::nullopt;
          return testing::FakeRoute{200, r.body.contains("SESSION CONTEXT") ? written : triage};
        });
  }
};

void aiPanelShots(Shots& s, testing::MemoryKeychain::Items& keychain,
                  testing::FakeCloudServer& provider) {
  const QString key = QStringLiteral("mirvan-ai-key-openrouter");
  AiPictures::answerAs(provider);
  keychain.insert(key, QStringLiteral("sk-picture"));
  auto [w, page] = s.open(QStringLiteral("555000333"), 2500);
  keychain.remove(key);  // read by this window only
  auto* ai = page ? page->findChild<MirvanRemoteAi*>() : nullptr;
  if (ai) {
    for (const char* label : {"Health", "Report"})
      if (auto* button = page->controlDock()->button(QString::fromLatin1(label))) button->click();
    runUntil(
        [ai] {
          return ai->aiState() && ai->aiState()->kind != AiKind::loading && ai->reportState() &&
                 ai->reportState()->kind != ReportKind::loading;
        },
        30000);
    s.shot(w, "remote-ai-cards");
    if (auto* button = page->controlDock()->button(QStringLiteral("Ask AI"))) button->click();
    runFor(300);
    if (auto* panel = w->findChild<MirvanAskScreenPanel*>()) {
      panel->field()->setText(QStringLiteral("Why is this Mac so slow?"));
      s.shot(w, "dialog-ask-screen");
    }
    page->ffi()->dialogManager().dismissAll();
  }
  s.close(w);
  provider.setHandler({});
}
#endif

void reconnectShots(Shots& s) {
  auto [lost, lostPage] = s.open(QStringLiteral("333444555"), 2500);
  if (lostPage) s.shot(lost, "remote-reconnect-banner");
  s.close(lost);

  auto [offline, offlinePage] = s.open(QStringLiteral("444555777"));
  if (offlinePage) {
    clock.advance(20'000);
    s.shot(offline, "dialog-offline-waiting");
    clock.advance(40'000);
    runFor(300);
    s.shot(offline, "dialog-offline-final");
  }
  s.close(offline);
}

}  // namespace

void remoteScreenshots(const QString& coreLib, std::function<void(QWidget*, const QString&)> save) {
#ifdef MIRVAN_TEST_HOOKS
  auto ai = std::make_unique<AiPictures>();
  const QByteArray aiPort = ai->start() ? QByteArray::number(ai->daemon.port()) : "0";
#else
  const QByteArray aiPort = "0";
#endif
  // The drop of the demo peer comes at once here, not after ten seconds.
  QTemporaryDir scenarios;
  QFile file(scenarios.filePath("sessions.json"));
  if (file.open(QIODevice::WriteOnly)) {
    file.write(R"({"peers": {"555000333": {"remembered": true, "hostname": "ai-mac",
        "ports": {"21118": )" + aiPort + R"(}},
      "333444555": {"remembered": true, "outcome": "lost",
        "lost_after_ms": 200, "lost_reconnects": 100, "hostname": "flaky-mac"},
      "555000111": {"remembered": true, "hostname": "call-mac", "timeline": [
        {"at_ms": 300, "event": {"name": "on_voice_call_started"}},
        {"at_ms": 600, "event": {"name": "on_voice_call_closed", "reason": "closed manually"}}]},
      "555000222": {"remembered": true, "platform": "Windows", "hostname": "busy-pc",
        "remote_update": {"supported": true, "allowed": true, "check": "busy",
                          "step_ms": 300}}}})");
    file.close();
    qputenv("MIRVAN_SIM_SESSIONS", file.fileName().toUtf8());
  }
  // Provider requests (the voice question's) go to a stand-in on this machine.
  testing::FakeCloudServer provider;
  provider.start();
  qputenv("MIRVAN_AI_TEST_PROVIDER_BASE", provider.baseUrl().toUtf8());
  QTemporaryDir prefs;
  registerWindowPages();
  clock.install();
  WindowHost host;
  MirvanApp::Options options;
  options.makeCore = mvEngineShellCoreFactory({"--core-lib=" + coreLib});
  options.window.preferencesPath = prefs.filePath("preferences.ini");
  // One keychain in memory for every window, as they share the system's.
  auto keychain = std::make_shared<testing::MemoryKeychain::Items>();
  options.window.keychain = [keychain] {
    return std::make_unique<testing::MemoryKeychain>(keychain);
  };
  options.exit = [](int) {};
  MirvanApp app(host, options);
  app.main({});
  runFor(1500);
  ShellWindow* shell = ShellWindow::current();
  if (!shell) return;
  Shots shots{host, *shell, std::move(save)};
#ifdef MIRVAN_TEST_HOOKS
  // First, so that the stand-in daemon's thread is long gone when the process ends.
  aiPanelShots(shots, *keychain, provider);
  ai.reset();
#endif
  toolbarShots(shots);
  promptShots(shots);
  reconnectShots(shots);
  sessionFeatureShots(shots);
  systemMonitorShots(shots);
  narrowWindowShots(shots);
  dockStateShots(shots);
#ifdef MIRVAN_TEST_HOOKS
  voiceShots(shots, *keychain, provider);
#endif
}

}  // namespace mirvan
