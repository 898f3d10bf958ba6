// Chat, voice calls and the update of the remote computer on the real remote
// page and the simulated peer: the toolbar's chat button and the peer's
// answers, the peer's greeting, a voice call the other user ends, and the
// update flow from the control menu through the install's reconnect, with
// each outcome. Both clocks (the session's and the peer's) run by hand.
#include <QPlainTextEdit>
#include <QToolTip>
#include <QTemporaryDir>
#include <QtTest>

#include "common/mv_text.h"
#include "common/mv_timers.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/chat_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "manual_session_clock.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"
#include "remote_sim_support.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::click;
using mirvan::testing::SimControls;
using mirvan::testing::textsOf;

namespace {

const QString kFeaturesPeer = QStringLiteral("777000222");

const char* kUpdatingPeer = R"({"remembered":true,"platform":"Windows","username":"pat",
  "remote_update":{"supported":true,"allowed":true,"version":"1.4.0","step_ms":500,
                   "offline_ms":12000}})";

}  // namespace

class RemoteSessionFeaturesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void chatButtonOpensTheChatAndThePeerAnswers();
  void peerGreetingOpensTheChat();
  void aPeersChatBurstStaysBoundedAndDisconnectStillAnswers();
  void sendSaysWhyItWaitsAndThatTipGoesOnceItCanSend();
  void voiceCallEndedByTheOtherUser();
  void chatDemoPeerPlaysAsTheReadmeSays();
  void updateMenuEntryFollowsThePeer_data();
  void updateMenuEntryFollowsThePeer();
  void updateInstallsAndWaitsForThePeer();
  void updateOutcomes_data();
  void updateOutcomes();
  void cancelledConfirmationSendsNothing();
  void unsolicitedOfferIsIgnored();

 private:
  // The page on `peer`; an empty scenario leaves the peer the simulated core's own.
  void start(const QString& scenario, const QString& peer = kFeaturesPeer);
  void pump(int turns = 8) {
    sim_.drain();
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
  }
  void runPeer(int ms) {
    sim_.advance(ms);
    pump();
  }
  QWidget* barButton(const char* name) const {
    for (QWidget* w : page_->toolbar()->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(page_->toolbar())) return w;
    return nullptr;
  }
  void expand() {
    if (!page_->toolbarExpanded()) click(page_->toolbar()->findChild<QWidget*>("toolbarHandle"));
  }
  ChatPage* chatPage() const {
    return page_->chatWindow() ? page_->chatWindow()->findChild<ChatPage*>() : nullptr;
  }
  QWidget* visible(const char* name) const {
    for (QWidget* w : page_->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QStringList pageTexts() const { return textsOf(page_.get()); }
  // The control menu's labels while it is open; then it is closed again.
  QStringList controlMenu();
  void chooseUpdate();
  MvOfflineWaitController& offlineWait() {
    return page_->ffi()->ffiModel().recovery().offlineWait();
  }

  SimControls sim_;
  QTemporaryDir config_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
  mirvan::testing::ManualSchedule schedule_;
  std::unique_ptr<RemotePage> page_;
};

void RemoteSessionFeaturesTest::initTestCase() {
  qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
  QVERIFY(sim_.load(MIRVAN_SIM_LIBRARY));
  engine_ = std::make_unique<WindowEngine>(QStringLiteral(MIRVAN_SIM_LIBRARY));
  engine_->initBridge();
  engine_->setGlobalSession(std::make_shared<FFI>());
  scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  registerKitSessionServices();
  registerConnectionPromptServices();
  schedule_.install();
  sessionServices().closeConnection = [](FFI&) {};
  sessionServices().showToast = [](const QString&, int) {};
}

void RemoteSessionFeaturesTest::init() {
  char* path = sim_.optionsPath();
  QFile::remove(QString::fromUtf8(path));
  free(path);
  sim_.reset();
  sim_.manualClock(true);
}

void RemoteSessionFeaturesTest::cleanup() {
  page_.reset();
  if (auto* global = engine_->globalSessionAs<FFI>()) global->dialogManager().dismissAll();
  pump();
}

void RemoteSessionFeaturesTest::start(const QString& scenario, const QString& peer) {
  if (!scenario.isEmpty())
    sim_.scenario(peer.toUtf8().constData(), scenario.toUtf8().constData());
  RemotePageEnv env;
  bool fullscreen = false;
  env.isFullscreen = [fullscreen] { return fullscreen; };
  env.setFullscreen = [](bool) {};
  env.showToast = [](const QString&) {};
  env.toolbar.windowInfo = [](QObject*, std::function<void(const QString&)>) {};
  page_ = std::make_unique<RemotePage>(peer, env);
  page_->resize(1280, 800);
  page_->show();
  QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  page_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page_.get()));
  pump();
  QTRY_VERIFY(page_->ffi()->ffiModel().peerInfoReceived());
}

QStringList RemoteSessionFeaturesTest::controlMenu() {
  expand();
  click(barButton("toolbarControl"));
  QStringList labels;
  for (auto* route : page_->findChildren<kit::MvMenuRoute*>()) {
    if (route->isClosed()) continue;
    for (auto* t : route->surface()->findChildren<kit::MvText*>()) labels << t->text();
    route->close();
  }
  QCoreApplication::processEvents();
  return labels;
}

void RemoteSessionFeaturesTest::chooseUpdate() {
  expand();
  click(barButton("toolbarControl"));
  for (auto* route : page_->findChildren<kit::MvMenuRoute*>()) {
    if (route->isClosed()) continue;
    for (auto* t : route->surface()->findChildren<kit::MvText*>())
      if (t->text() == QLatin1String("Update this computer")) return click(t);
  }
  QFAIL("no \"Update this computer\" in the control menu");
}

// ---- Chat -------------------------------------------------------------------------

void RemoteSessionFeaturesTest::chatButtonOpensTheChatAndThePeerAnswers() {
  start(R"({"remembered":true,"username":"pat","chat_reply":"Got it: {text}",
            "chat_reply_ms":800})");
  QVERIFY(!page_->chatWindow());
  expand();
  click(barButton("toolbarChat"));
  QVERIFY(page_->chatWindow());
  QCOMPARE(page_->chatWindow()->geometry(), QRect(20, 80, 250, 350));
  auto* input = page_->chatWindow()->findChild<QPlainTextEdit*>("chatInput");
  QCOMPARE(input->placeholderText(), QStringLiteral("Write a message..."));

  QVERIFY(input->hasFocus());
  QTest::keyClicks(input, "Is the printer on?");
  QTest::keyClick(input, Qt::Key_Return);
  QCOMPARE(input->toPlainText(), QString());
  QCOMPARE(sim_.calls("session_send_chat"),
           QStringList{QStringLiteral(R"(["777000222","Is the printer on?"])")});
  QCOMPARE(chatPage()->shownTexts(), QStringList{"Is the printer on?"});
  runPeer(800);
  QTRY_COMPARE(chatPage()->shownTexts(),
               (QStringList{"Is the printer on?", "Got it: Is the printer on?"}));
  ChatModel* chat = mvChatModelOf(*page_->ffi());
  QCOMPARE(chat->conversation(-1)->items.front().author.name, QStringLiteral("pat"));
  // Peer text is plain text, and no bubble is wider than 70 % of the panel.
  for (auto* text : chatPage()->findChildren<kit::MvText*>("chatMessage"))
    QVERIFY(text->parentWidget()->width() <= chatPage()->width() * 0.7 + 1);

  // An input grows up to five lines.
  const int oneLine = input->height();
  QTest::keyClicks(input, "a");
  for (int i = 0; i < 7; ++i) QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
  QVERIFY(input->height() > oneLine);
  const int fiveLines = input->height();
  QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
  QCOMPARE(input->height(), fiveLines);

  click(page_->chatWindow()->findChild<QWidget*>("chatClose"));
  QTRY_VERIFY(!page_->chatWindow());
  click(barButton("toolbarChat"));
  QVERIFY(page_->chatWindow());
  QCOMPARE(chatPage()->shownTexts().size(), 2);  // the conversation stays
  // Its bubbles, made before the reopened panel had its width, take that width.
  for (auto* text : chatPage()->findChildren<kit::MvText*>("chatMessage")) {
    QTRY_VERIFY(text->parentWidget()->width() > 80);
    QVERIFY(text->parentWidget()->width() <= chatPage()->width() * 0.7 + 1);
  }
  click(barButton("toolbarChat"));
  QTRY_VERIFY(!page_->chatWindow());
}

void RemoteSessionFeaturesTest::peerGreetingOpensTheChat() {
  start(R"({"remembered":true,"chat_greeting":"Hi, I'm here","chat_greeting_ms":1000,
            "chat_reply":""})");
  runPeer(999);
  QVERIFY(!page_->chatWindow());
  runPeer(1);
  QTRY_VERIFY(page_->chatWindow());
  QCOMPARE(chatPage()->shownTexts(), QStringList{"Hi, I'm here"});
  // A peer that does not answer: the message stays alone.
  auto* input = page_->chatWindow()->findChild<QPlainTextEdit*>("chatInput");
  QTest::keyClicks(input, "ok");
  QTest::keyClick(input, Qt::Key_Enter);
  runPeer(2000);
  QCOMPARE(chatPage()->shownTexts(), (QStringList{"Hi, I'm here", "ok"}));
}

// 1500 lines from the peer, 1 ms apart, and one far too long: the floating chat
// shows them bounded and in order once the display frame ends, and Disconnect
// still asks and closes.
void RemoteSessionFeaturesTest::aPeersChatBurstStaysBoundedAndDisconnectStillAnswers() {
  kit::ManualTimerSource frames;
  engine_->setTimers(&frames);
  struct Restore {
    WindowEngine* engine;
    ~Restore() { engine->setTimers(nullptr); }
  } restore{engine_.get()};
  constexpr int kLines = 1500;
  QString timeline;
  for (int i = 1; i <= kLines; ++i)
    timeline += QStringLiteral(R"({"at_ms":%1,"event":{"name":"chat_client_mode","text":"line %2"}},)")
                    .arg(1000 + i)
                    .arg(i);
  timeline += QStringLiteral(R"({"at_ms":2600,"event":{"name":"chat_client_mode","text":"%1"}})")
                  .arg(QString(5000, 'x'));
  start(R"({"remembered":true,"chat_reply":"","timeline":[)" + timeline + "]}");
  runPeer(3000);
  QVERIFY(page_->chatWindow());
  QVERIFY2(chatPage()->bubbleCount() <= 2, "the rest of the burst waits for the frame's end");

  // Disconnect asks and closes while the burst waits to be shown.
  int closeAsked = 0;
  auto closeConnection = std::exchange(sessionServices().closeConnection,
                                       [&closeAsked](FFI&) { ++closeAsked; });
  click(page_->controlDock()->findChild<QWidget*>("dockDisconnect"));
  QWidget* ok = nullptr;
  for (auto* w : page_->findChildren<QWidget*>("msgBoxButton:OK"))
    if (w->isVisible()) ok = w;
  QVERIFY(ok);
  click(ok);
  sessionServices().closeConnection = closeConnection;
  QCOMPARE(closeAsked, 1);

  frames.advance(ChatPage::kFrameMs);
  pump();

  const QStringList shown = chatPage()->shownTexts();
  QCOMPARE(shown.size(), qsizetype(MessageBody::kMaxMessages));
  QCOMPARE(chatPage()->bubbleCount(), int(shown.size()));
  const int first = kLines + 2 - int(MessageBody::kMaxMessages);
  for (int i = 0; i < shown.size() - 1; ++i) QCOMPARE(shown[i], QString("line %1").arg(first + i));
  QCOMPARE(shown.last().size(), qsizetype(ChatModel::kMaxMessageChars));
  QVERIFY(chatPage()->olderMessagesNoteShown());
}

// A message longer than the chat carries: Send waits and its tooltip says why;
// once the text is short enough that tooltip goes, also when it is up.
void RemoteSessionFeaturesTest::sendSaysWhyItWaitsAndThatTipGoesOnceItCanSend() {
  start(R"({"remembered":true,"chat_reply":""})");
  expand();
  click(barButton("toolbarChat"));
  QVERIFY(chatPage());
  auto* input = chatPage()->input();
  auto* send = chatPage()->findChild<QWidget*>("chatSend");
  QVERIFY(send->isEnabled());
  QCOMPARE(send->toolTip(), QStringLiteral("Send"));

  input->setPlainText(QString(ChatModel::kMaxMessageChars, 'a'));
  input->moveCursor(QTextCursor::End);
  QTest::keyClicks(input, "b");
  QVERIFY(!send->isEnabled());
  QCOMPARE(send->toolTip(), QStringLiteral("The message is too long (2000)"));
  QTest::keyClick(input, Qt::Key_Return);
  QCOMPARE(sim_.calls("session_send_chat"), QStringList());
  QCOMPARE(input->toPlainText().size(), ChatModel::kMaxMessageChars + 1);
  // The pointer rests on the button: the tip is up.
  QHelpEvent help(QEvent::ToolTip, send->rect().center(), send->mapToGlobal(send->rect().center()));
  QCoreApplication::sendEvent(send, &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), send->toolTip());

  QTest::keyClick(input, Qt::Key_Backspace);
  QVERIFY(send->isEnabled());
  QCOMPARE(send->toolTip(), QStringLiteral("Send"));
  QVERIFY(!QToolTip::isVisible() || QToolTip::text() != QStringLiteral("The message is too long (2000)"));
  QTest::keyClick(input, Qt::Key_Return);
  QCOMPARE(sim_.calls("session_send_chat").size(), 1);
}

// ---- Voice calls ------------------------------------------------------------------

void RemoteSessionFeaturesTest::voiceCallEndedByTheOtherUser() {
  start(R"({"remembered":true,"timeline":[
      {"at_ms":1000,"event":{"name":"update_voice_call_state",
                             "value":"{\"incoming_voice_call\":true,\"in_voice_call\":false}"}},
      {"at_ms":2000,"event":{"name":"on_voice_call_started"}},
      {"at_ms":3000,"event":{"name":"on_voice_call_closed","reason":"closed manually"}}]})");
  const FfiModel& m = page_->ffi()->ffiModel();
  runPeer(1000);
  QTRY_VERIFY(m.incomingVoiceCall());
  QVERIFY(!m.inVoiceCall());
  runPeer(1000);
  QTRY_VERIFY(m.inVoiceCall());
  QCOMPARE(sim_.calls("start_audio_service").size(), 1);
  runPeer(1000);
  QTRY_VERIFY(!m.inVoiceCall());
  QCOMPARE(m.voiceCallStatus(), QString());
  QTRY_VERIFY(visible("voiceCallEnded"));
  const QStringList texts = pageTexts();
  QVERIFY2(texts.contains("Voice call"), qPrintable(texts.join(" | ")));
  QVERIFY(texts.contains("The user has ended the voice call"));
  click(visible("dialogButton:OK"));
  QTRY_VERIFY(!visible("voiceCallEnded"));
}

// The README's chat peer, second by second: what the window shows of each
// thing the peer does, the voice call included (only its end is shown).
void RemoteSessionFeaturesTest::chatDemoPeerPlaysAsTheReadmeSays() {
  start(QString(), QStringLiteral("888999000"));
  expand();
  auto* dock = page_->findChild<MirvanControlDock*>();
  QVERIFY(dock);
  // What the user can see or reach of the peer's permissions and events.
  auto shown = [&] {
    QStringList out;
    if (!page_->imageView()->keyboardEnabled()) out << "not-allowed cursor";
    if (barButton("toolbarKeyboard")) out << "keyboard menu";
    if (barButton("toolbarRecording")) out << "toolbar Record";
    if (dock->button(QStringLiteral("Record"))) out << "dock Record";
    if (controlMenu().contains(QStringLiteral("Paste"))) out << "Paste";
    if (pageTexts().contains(QStringLiteral("Remote control is paused"))) out << "paused banner";
    if (visible("voiceCallEnded")) out << "voice call box";
    return out;
  };
  const QStringList allowed = {"keyboard menu", "toolbar Record", "dock Record", "Paste"};
  const QStringList recordingOff = {"keyboard menu"};
  struct Moment {
    int atMs;
    QStringList shows;
  };
  const Moment moments[] = {
      {4900, allowed},
      {5000, {"not-allowed cursor", "toolbar Record", "dock Record"}},
      {12000, allowed},
      {15000, allowed + QStringList{"paused banner"}},
      {22000, allowed},
      {25000, recordingOff},
      {32000, recordingOff},  // the call starts: nothing of it is on screen
      {45000, recordingOff + QStringList{"voice call box"}},
  };
  int now = 0;
  for (const Moment& m : moments) {
    runPeer(m.atMs - now);
    now = m.atMs;
    QCOMPARE(shown(), m.shows);
    if (m.atMs == 32000) {
      QVERIFY(page_->ffi()->ffiModel().inVoiceCall());
      QCOMPARE(sim_.calls("start_audio_service").size(), 1);
    }
  }
  QVERIFY(pageTexts().contains(QStringLiteral("The user has ended the voice call")));
}

// ---- Update of the remote computer -------------------------------------------------

void RemoteSessionFeaturesTest::updateMenuEntryFollowsThePeer_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<bool>("entry");
  QTest::newRow("windows, allowed") << QString(kUpdatingPeer) << true;
  QTest::newRow("windows, not allowed")
      << R"({"remembered":true,"platform":"Windows","remote_update":{"supported":true}})" << false;
  QTest::newRow("mac, allowed")
      << R"({"remembered":true,"remote_update":{"supported":true,"allowed":true}})" << false;
  QTest::newRow("windows, not supported") << R"({"remembered":true,"platform":"Windows"})" << false;
}

void RemoteSessionFeaturesTest::updateMenuEntryFollowsThePeer() {
  QFETCH(QString, scenario);
  QFETCH(bool, entry);
  start(scenario);
  QCOMPARE(controlMenu().contains("Update this computer"), entry);
}

void RemoteSessionFeaturesTest::updateInstallsAndWaitsForThePeer() {
  start(kUpdatingPeer);
  chooseUpdate();
  QTRY_VERIFY(pageTexts().contains("Checking the remote computer for updates..."));
  QCOMPARE(sim_.calls("session_remote_update"),
           QStringList{QStringLiteral(R"(["777000222","check"])")});
  runPeer(500);
  QTRY_VERIFY(visible("remoteUpdateText"));
  QVERIFY(!pageTexts().contains("Checking the remote computer for updates..."));
  QCOMPARE(static_cast<QLabel*>(visible("remoteUpdateText"))->text(),
           QStringLiteral("The remote computer will update to version 1.4.0. The connection "
                          "will drop for about a minute, then reconnect."));
  QVERIFY(pageTexts().contains("Update this computer"));
  click(visible("remoteUpdateNow"));
  QTRY_VERIFY(pageTexts().contains("Downloading update"));
  QCOMPARE(sim_.calls("session_remote_update").last(),
           QStringLiteral(R"(["777000222","install"])"));

  runPeer(1000);  // two download reports: the loading dialog again, once
  QTRY_VERIFY(pageTexts().contains("Downloading update"));
  QCOMPARE(pageTexts().count("Downloading update"), 1);
  QCOMPARE(offlineWait().wait().windowMs(), MvOfflineWait::kNormalWindowMs);
  runPeer(500);  // installing
  QTRY_COMPARE(offlineWait().wait().windowMs(), MvOfflineWait::kHostUpdateWindowMs);
  QVERIFY(pageTexts().contains("Downloading update"));
  runPeer(500);  // the connection drops, the peer is offline
  QTRY_VERIFY(visible("offlineWaitText"));
  // The time the update announced, not the wait's far limit.
  QCOMPARE(static_cast<QLabel*>(visible("offlineWaitText"))->text(),
           QStringLiteral("The remote computer is installing an update and will be back in about "
                          "a minute. Retrying automatically."));
  for (int i = 0; i < 5 && page_->ffi()->ffiModel().pi().version != "1.4.0"; ++i) {
    schedule_.advance(5000);
    runPeer(5000);
  }
  // Back with the new version: the next wait has its normal window again.
  QTRY_COMPARE(page_->ffi()->ffiModel().pi().version, QStringLiteral("1.4.0"));
  QCOMPARE(offlineWait().wait().windowMs(), MvOfflineWait::kNormalWindowMs);
  QTRY_VERIFY(!visible("offlineWaitText"));
  // The peer announced itself again; a new check finds nothing to install.
  QVERIFY(page_->ffi()->ffiModel().remoteUpdate().supported()->get());
  chooseUpdate();
  runPeer(500);
  QTRY_VERIFY(visible("msgBoxText"));
  QCOMPARE(static_cast<QLabel*>(visible("msgBoxText"))->text(),
           QStringLiteral("The remote computer is already on the latest version"));
}

void RemoteSessionFeaturesTest::updateOutcomes_data() {
  QTest::addColumn<QString>("check");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("text");
  QTest::newRow("up to date") << "up_to_date"
                              << ""
                              << "The remote computer is already on the latest version";
  QTest::newRow("denied") << "denied"
                          << ""
                          << "This session may not update the remote computer: it needs "
                             "control and permission to restart it";
  QTest::newRow("busy") << "busy"
                        << ""
                        << "Someone else is connected to the remote computer. The update "
                           "would end their session.";
  QTest::newRow("failure") << "no_space"
                           << "not enough disk space"
                           << "The remote computer could not update: not enough disk space";
  QTest::newRow("failure without detail") << "error"
                                          << ""
                                          << "The remote computer could not update";
}

void RemoteSessionFeaturesTest::updateOutcomes() {
  QFETCH(QString, check);
  QFETCH(QString, message);
  QFETCH(QString, text);
  start(QStringLiteral(R"({"remembered":true,"platform":"Windows","remote_update":{
      "supported":true,"allowed":true,"check":"%1","message":"%2","step_ms":500}})")
            .arg(check, message));
  chooseUpdate();
  runPeer(500);
  QTRY_VERIFY(visible("msgBoxText"));
  QCOMPARE(static_cast<QLabel*>(visible("msgBoxText"))->text(), text);
  QVERIFY(pageTexts().contains("Update this computer"));
  QVERIFY(!pageTexts().contains("Checking the remote computer for updates..."));
  QCOMPARE(sim_.calls("session_remote_update").size(), 1);
}

void RemoteSessionFeaturesTest::cancelledConfirmationSendsNothing() {
  start(kUpdatingPeer);
  chooseUpdate();
  runPeer(500);
  QTRY_VERIFY(visible("remoteUpdateCancel"));
  click(visible("remoteUpdateCancel"));
  QTRY_VERIFY(!visible("remoteUpdateText"));
  runPeer(5000);
  QCOMPARE(sim_.calls("session_remote_update").size(), 1);  // the check only
  QVERIFY(!page_->ffi()->dialogManager().hasDialogs());
}

void RemoteSessionFeaturesTest::unsolicitedOfferIsIgnored() {
  start(R"({"remembered":true,"platform":"Windows",
            "remote_update":{"supported":true,"allowed":true},
            "timeline":[{"at_ms":1000,"event":{"name":"remote_update_status",
                                               "state":"available","version":"9.9"}}]})");
  runPeer(1000);
  pump();
  QVERIFY(!visible("remoteUpdateText"));
  QVERIFY(!page_->ffi()->ffiModel().remoteUpdate().checkRequested());
}

MV_QTEST_MAIN(RemoteSessionFeaturesTest)
#include "remote_session_features_test.moc"
