// The connection-manager window over the simulated core's controllers: the
// waiting state, tabs and cards by connection state, the prompts behind the
// click guard, the close confirmation, chat with the red dot, the AI-activity
// banner, and the password field of forms.

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "bidi_order.h"
#include "cm_fixture.h"
#include "common/ai_guardian.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "models/ai/mirvan_agentd.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/password_form_field.h"
#include "desktop/cm/cm_window.h"
#include "desktop/cm/connection_card.h"
#include "desktop/cm/server_page.h"
#include "desktop/cm/tab_bar_widget.h"
#include "desktop/widgets/chat_page.h"
#include "generated/frb.h"
#include "models/chat_model.h"
#include "models/desktop_tab_controller.h"
#include "models/ffi.h"
#include "models/server_model.h"

namespace mirvan::testing {
namespace {

struct FakeWindow : CmWindow {
  int minimized = 0;
  int closed = 0;
  // The widget a close closes, as the host closes its window; none: nothing.
  QWidget* closes = nullptr;
  int fronted = 0;
  QRect place{100, 80, 420, 640};
  QRect screen{0, 0, 1600, 1000};
  int placed = 0;
  void minimize() override { ++minimized; }
  void close() override {
    ++closed;
    if (closes) closes->close();
  }
  void toFront() override { ++fronted; }
  std::optional<QRect> frame() const override { return place; }
  void setFrame(const QRect& frame) override {
    place = frame;
    ++placed;
  }
  QRect screenArea() const override { return screen; }
  void startDragging() override {}
};

class CmPageTest : public CmEngineTest {
 protected:
  void SetUp() override {
    CmEngineTest::SetUp();
    if (HasFatalFailure()) return;
    auto window = std::make_unique<FakeWindow>();
    window_ = window.get();
    host_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = new DesktopServerPage(&engine(), std::move(window));
    layout->addWidget(page_);
    host_->resize(420, 640);
    host_->show();
    QApplication::setActiveWindow(host_.get());
    settle();
  }
  void TearDown() override {
    host_.reset();
    CmEngineTest::TearDown();
  }

  kit::OverlayDialogManager& dialogs() { return *page_->dialogs(); }
  QWidget* dialog(const QString& tag) { return dialogs().dialogWidget(tag); }
  ConnectionCard* card(int id) {
    return page_->tabs() ? qobject_cast<ConnectionCard*>(page_->tabs()->pageOf(QString::number(id)))
                         : nullptr;
  }
  template <class T = QWidget>
  T* find(QWidget* in, const QString& name) {
    return in ? in->findChild<T*>(name) : nullptr;
  }
  // Lets the click guard answer for a click made now.
  void controllerInputBefore(qint64 ms) {
    const qint64 now = clock_.nowUtc().toMSecsSinceEpoch();
    ASSERT_TRUE(cmSim().set("click_time", std::to_string(now - ms).c_str()));
  }
  void passGuard() {
    clock_.advance(ServerModel::kClickGuardMs);
    settle();
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  bool visible(QWidget* w) { return w && w->isVisibleTo(page_); }

  FakeWindow* window_ = nullptr;
  std::unique_ptr<QWidget> host_;
  DesktopServerPage* page_ = nullptr;
};

TEST_F(CmPageTest, WithoutConnectionsItWaitsAndItsCloseButtonClosesTheWindow) {
  EXPECT_TRUE(page_->showsWaiting());
  auto* text = find<kit::MvText>(page_, "cmWaitingText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Waiting");
  EXPECT_TRUE(page_->chat()->inConnectionManager());
  // The shell's closeConnection finds the tabs here.
  EXPECT_EQ(engine().services().get<DesktopTabController>(), &page_->model()->tabController());
  click(find(page_, "cmWaitingClose"));
  EXPECT_EQ(window_->closed, 1);
}

TEST_F(CmPageTest, AFirstTimeControllerWaitsBehindTheAntiScamPanelAndTheGuardedPrompt) {
  play(arrive(1, "Olga", "612345789", R"("id_confirmed":true)"));
  ASSERT_FALSE(page_->showsWaiting());
  ConnectionCard* c = card(1);
  ASSERT_NE(c, nullptr);
  auto* headline = find<kit::MvText>(c, "guardianHeadline");
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(headline->text(), "First-time connection — stay alert!");
  EXPECT_NE(find(c, "cmButton:Accept"), nullptr);
  EXPECT_NE(find(c, "cmButton:Cancel"), nullptr);
  EXPECT_TRUE(visible(find(c, "cmPermissions")));
  EXPECT_FALSE(visible(find(c, "cmChatButton")));
  EXPECT_GE(window_->fronted, 1);

  QWidget* prompt = dialog(getLoginDialogTag(1));
  ASSERT_NE(prompt, nullptr);
  // Enter right after the controller's own input is dropped: the prompt stays.
  controllerInputBefore(0);
  QTest::keyClick(prompt, Qt::Key_Return);
  passGuard();
  EXPECT_NE(dialog(getLoginDialogTag(1)), nullptr);
  EXPECT_EQ(cmSim().callCount("cm_login_res"), 0);
  controllerInputBefore(5000);
  QTest::keyClick(prompt, Qt::Key_Return);
  passGuard();
  EXPECT_EQ(dialog(getLoginDialogTag(1)), nullptr);
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,true]");
  EXPECT_NE(find(card(1), "cmButton:Disconnect"), nullptr);
  EXPECT_TRUE(visible(find(card(1), "cmChatButton")));
}

TEST_F(CmPageTest, TheWarningPanelFollowsTheKnownListAndTheSwitch) {
  // A foreign value reads as no list: everybody is first-time, and it stays as it is.
  FRB::mainSetLocalOption(kGuardianKnownOption, R"(["612345789"])");
  settle();
  {
    LogCapture log;
    play(arrive(9, "Olga", "612345789", R"("id_confirmed":true)"));
    EXPECT_TRUE(log.contains("mirvan-guardian-known holds no list of controllers"));
  }
  EXPECT_EQ(find<kit::MvText>(card(9), "guardianHeadline")->text(),
            "First-time connection — stay alert!");
  EXPECT_EQ(FRB::mainGetLocalOption(kGuardianKnownOption), R"(["612345789"])");

  FRB::mainSetLocalOption(kGuardianKnownOption, R"({"612345789":1700000000})");
  settle();
  play(arrive(1, "Olga", "612345789", R"("id_confirmed":true)"));
  auto* headline = find<kit::MvText>(card(1), "guardianHeadline");
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(headline->text(), "Before you accept, read these safety tips:");
  // The same ID unconfirmed counts as first-time.
  play(arrive(2, "Olga", "612345789"));
  EXPECT_EQ(find<kit::MvText>(card(2), "guardianHeadline")->text(),
            "First-time connection — stay alert!");
  FRB::mainSetLocalOption(kGuardianWarnOption, "N");
  settle();
  play(arrive(3, "Ivan", "417233908"));
  EXPECT_EQ(find(card(3), "guardianPanel"), nullptr);
  EXPECT_NE(find(card(3), "cmButton:Accept"), nullptr);
}

TEST_F(CmPageTest, CardsShowWhatEachConnectionStateAllows) {
  struct Case {
    const char* what;
    std::string steps;
    bool board, chatButton;
    const char* button;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"waiting screen", arrive(1, "A", "1"), true, false, "Accept", "Waiting"},
      {"waiting file transfer", arrive(1, "A", "1", R"("file_transfer":true)"), false, false,
       "Accept", "Waiting"},
      {"running screen", arrive(1, "A", "1") + "," + step("login", 1), true, true, "Disconnect",
       "Connected"},
      {"running file transfer",
       arrive(1, "A", "1", R"("file_transfer":true)") + "," + step("login", 1), false, false,
       "Disconnect", "Connected"},
      {"ended screen", arrive(1, "A", "1") + "," + step("login", 1) + "," + step("leave", 1), false,
       true, "Close", "Disconnected"},
      {"left before accept", arrive(1, "A", "1") + "," + step("leave", 1), false, false, "Close",
       "Disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cmSim().set("clients", "[]");
    page_->model()->updateClientState();
    play(R"({"steps":[)" + c.steps + "]}");
    ConnectionCard* cc = card(1);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(visible(find(cc, "cmPermissions")), c.board);
    EXPECT_EQ(visible(find(cc, "cmChatButton")), c.chatButton);
    auto* button = find(cc, QStringLiteral("cmButton:") + c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(visible(button));
    EXPECT_EQ(find<kit::MvText>(cc, "cmStatus")->text(), c.status);
  }
}

TEST_F(CmPageTest, AWaitingCallerHasNoSessionClockUntilAccepted) {
  play(arrive(1, "Olga", "612345789"));
  clock_.advance(2000);
  EXPECT_EQ(find<kit::MvText>(card(1), "cmStatus")->text(), "Waiting");
  EXPECT_FALSE(visible(find(card(1), "cmClock")));
  EXPECT_EQ(card(1)->seconds(), 0);
  controllerInputBefore(5000);
  click(find(card(1), "cmButton:Accept"));
  passGuard();
  clock_.advance(2000);
  EXPECT_EQ(find<kit::MvText>(card(1), "cmStatus")->text(), "Connected");
  EXPECT_TRUE(visible(find(card(1), "cmClock")));
  EXPECT_EQ(find<kit::MvText>(card(1), "cmClock")->text(), "00:00:02");
}

TEST_F(CmPageTest, AcceptOnTheCardMinimisesAndTheClockStopsWhenTheControllerLeaves) {
  play(arrive(1, "Olga", "612345789"));
  controllerInputBefore(5000);
  click(find(card(1), "cmButton:Accept"));
  passGuard();
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,true]");
  EXPECT_EQ(window_->minimized, 1);
  clock_.advance(3000);
  EXPECT_EQ(card(1)->seconds(), 3);
  play(step("leave", 1));
  clock_.advance(3000);
  EXPECT_EQ(card(1)->seconds(), 3);
  EXPECT_EQ(find<kit::MvText>(card(1), "cmClock")->text(), "00:00:03");
}

TEST_F(CmPageTest, InANarrowWindowTheStatusLineShrinksAndTheChatButtonStaysInView) {
  // The width the window takes when the chat pane closes.
  host_->resize(300, 400);
  play(R"({"steps":[)" + arrive(1, "Support Desk", "417233908") + "," + step("login", 1) + "," +
       step("leave", 1) + "]}");
  ConnectionCard* cc = card(1);
  ASSERT_NE(cc, nullptr);
  QWidget* chatButton = find(cc, "cmChatButton");
  ASSERT_TRUE(visible(chatButton));
  const QRect button(chatButton->mapTo(cc, QPoint()), chatButton->size());
  EXPECT_TRUE(cc->rect().contains(button)) << "the chat button is cut at the card's edge";
  auto* clock = find<kit::MvText>(cc, "cmClock");
  ASSERT_NE(clock, nullptr);
  const QRect clockRect(clock->mapTo(cc, QPoint()), clock->size());
  EXPECT_LE(clockRect.right(), button.left()) << "the clock runs under the chat button";
  EXPECT_LT(clock->style().size, 14) << "the status line is drawn smaller, not cut";
}

TEST_F(CmPageTest, AReloadOfTheListKeepsEachCardAndItsClock) {
  play(R"({"steps":[)" + arrive(1, "A", "1") + "," + step("login", 1) + "]}");
  ConnectionCard* before = card(1);
  clock_.advance(3000);
  page_->model()->updateClientState();
  settle();
  EXPECT_EQ(card(1), before);
  EXPECT_EQ(card(1)->seconds(), 3);
}

TEST_F(CmPageTest, CloseOnTheLastEndedCardClosesTheWindow) {
  play(R"({"steps":[)" + arrive(1, "A", "1") + "," + step("login", 1) + "," + step("leave", 1) +
       "," + arrive(2, "B", "2") + "]}");
  click(find(card(1), "cmButton:Close"));
  EXPECT_EQ(cmSim().lastArgs("cm_remove_disconnected_connection"), "[1]");
  EXPECT_EQ(window_->closed, 0) << "another connection is still listed";
  play(step("leave", 2));
  click(find(card(2), "cmButton:Close"));
  EXPECT_EQ(window_->closed, 1);
}

TEST_F(CmPageTest, RefusingTheLastConnectionClosesTheWindow) {
  play(arrive(1, "Olga", "612345789"));
  click(find(dialog(getLoginDialogTag(1)), "dialogButton:Dismiss"));
  settle();
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,false]");
  EXPECT_EQ(window_->closed, 1);
}

TEST_F(CmPageTest, ClosingWithSeveralTabsAsksFirst) {
  play(R"({"steps":[)" + arrive(1, "A", "1") + "," + step("login", 1) + "," + arrive(2, "B", "2") +
       "," + step("login", 2) + "]}");
  std::optional<bool> answer;
  page_->handleWindowCloseButton([&](bool yes) { answer = yes; });
  QString tag = dialogs().openTags().value(0);
  ASSERT_FALSE(tag.isEmpty());
  QTest::keyClick(dialog(tag), Qt::Key_Escape);
  EXPECT_EQ(answer, false);
  EXPECT_TRUE(FRB::mainGetOption("enable-confirm-closing-tabs").isEmpty());

  answer.reset();
  page_->handleWindowCloseButton([&](bool yes) { answer = yes; });
  tag = dialogs().openTags().value(0);
  find<QCheckBox>(dialog(tag), "confirmClosingTabs")->setChecked(false);
  click(find(dialog(tag), "dialogButton:OK"));
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(FRB::mainGetOption("enable-confirm-closing-tabs"), "N");

  // Once unticked, later closes skip the question.
  answer.reset();
  page_->handleWindowCloseButton([&](bool yes) { answer = yes; });
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(dialogs().openTags().isEmpty());
}

TEST_F(CmPageTest, ClosingWithOneTabAsksNothing) {
  play(arrive(1, "A", "1"));
  dialogs().dismissAll();
  std::optional<bool> answer;
  page_->handleWindowCloseButton([&](bool yes) { answer = yes; });
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(dialogs().openTags().isEmpty());
}

TEST_F(CmPageTest, ScrollArrowsComeWithTheSecondConnection) {
  play(arrive(1, "A", "1"));
  EXPECT_FALSE(visible(find(page_, "cmScrollJumper")));
  play(arrive(2, "B", "2"));
  EXPECT_TRUE(visible(find(page_, "cmScrollJumper")));
  FRB::cmCloseConnection(2);
  settle();
  EXPECT_FALSE(visible(find(page_, "cmScrollJumper")));
}

TEST_F(CmPageTest, AMessageForAnotherTabWhileTypingShowsTheRedDot) {
  play(R"({"steps":[)" + arrive(1, "A", "111") + "," + step("login", 1) + "," +
       arrive(2, "B", "222") + "," + step("login", 2) + "]}");
  dialogs().dismissAll();
  play(step("chat", 2, R"("text":"Hi from B")"));
  ASSERT_TRUE(page_->chat()->isShowCMChatPage());
  auto* pane = find<ChatPage>(page_, "chatPage");
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->shownTexts(), QStringList{"Hi from B"});
  EXPECT_EQ(pane->headerText(), "B   222");
  pane->input()->setFocus();
  ASSERT_TRUE(pumpUntil([&] { return pane->input()->hasFocus(); }));

  play(step("chat", 1, R"("text":"Hi from A")"));
  EXPECT_TRUE(page_->model()->clientById(1)->unreadChat->get());
  EXPECT_EQ(page_->chat()->currentID(), 2) << "the shown conversation stays";
  QWidget* tab1 = find(page_, "cmTab:1");
  EXPECT_TRUE(visible(find(tab1, "cmUnreadDot")));
  EXPECT_FALSE(visible(find(find(page_, "cmTab:2"), "cmUnreadDot")));

  click(tab1);
  settle();
  EXPECT_FALSE(page_->model()->clientById(1)->unreadChat->get());
  EXPECT_FALSE(visible(find(find(page_, "cmTab:1"), "cmUnreadDot")));
  EXPECT_EQ(page_->chat()->currentID(), 1);
  EXPECT_EQ(pane->shownTexts(), QStringList{"Hi from A"});

  pane->input()->setPlainText("Welcome");
  pane->sendInput();
  EXPECT_EQ(cmSim().lastArgs("cm_send_chat"), R"([1,"Welcome"])");
  EXPECT_EQ(pane->shownTexts(), (QStringList{"Hi from A", "Welcome"}));
}

TEST_F(CmPageTest, TheChatOpensWhereTheWindowIsAndGrowsItOnlyAsFarAsThePaneNeeds) {
  struct Case {
    const char* what;
    QRect before;
    QRect withChat;
    bool userResizes;  // while the chat shows
    QRect afterChat;
  };
  const std::vector<Case> cases = {
      {"grown to the right", {100, 80, 420, 640}, {100, 80, 600, 640}, false, {100, 80, 420, 640}},
      {"wide enough already", {100, 80, 900, 700}, {100, 80, 900, 700}, false, {100, 80, 900, 700}},
      {"short and narrow", {100, 80, 300, 300}, {100, 80, 600, 400}, false, {100, 80, 300, 300}},
      {"at the screen's right edge", {1180, 80, 420, 640}, {1000, 80, 600, 640}, false,
       {1180, 80, 420, 640}},
      {"sized by the user meanwhile", {100, 80, 420, 640}, {100, 80, 600, 640}, true,
       {50, 50, 700, 700}},
  };
  play(R"({"steps":[)" + arrive(1, "A", "111") + "," + step("login", 1) + "]}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_->place = c.before;
    controllerInputBefore(5000);
    click(find(card(1), "cmChatButton"));
    passGuard();
    ASSERT_TRUE(page_->chat()->isShowCMChatPage());
    EXPECT_EQ(window_->place, c.withChat);
    if (c.userResizes) window_->place = c.afterChat;
    controllerInputBefore(5000);
    click(find(card(1), "cmChatButton"));
    passGuard();
    ASSERT_FALSE(page_->chat()->isShowCMChatPage());
    EXPECT_EQ(window_->place, c.afterChat);
  }
}

TEST_F(CmPageTest, ATranslatedMessageGoesToTheClientItWasWrittenTo) {
  play(R"({"steps":[)" + arrive(1, "A", "111") + "," + step("login", 1) + "," +
       arrive(2, "B", "222") + "," + step("login", 2) + "]}");
  FRB::mainSetLocalOption("mirvan-ai-translate", "Y");
  // The translation answers when the test says so, as a provider does after a while.
  std::function<void(QString)> answer;
  page_->chat()->setTranslator(
      [&](const QString&, std::function<void(QString)> done) { answer = std::move(done); });
  click(find(page_, "cmTab:1"));
  controllerInputBefore(5000);
  click(find(card(1), "cmChatButton"));
  passGuard();
  auto* pane = find<ChatPage>(page_, "chatPage");
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->headerText(), "A   111");
  QTest::keyClicks(pane->input(), "Hello");
  QTest::keyClick(pane->input(), Qt::Key_Return);
  ASSERT_TRUE(answer);
  // The user turns to the other client before the translation is back.
  click(find(page_, "cmTab:2"));
  ASSERT_EQ(page_->chat()->currentID(), 2);
  answer(QStringLiteral("Привет"));
  EXPECT_EQ(cmSim().history("cm_send_chat"), R"([[1,"Привет"]])");
  EXPECT_EQ(page_->chat()->conversation(1)->items.size(), 1u);
  EXPECT_TRUE(page_->chat()->conversation(2)->items.empty());
}

TEST_F(CmPageTest, ACallersPromptShowsOnlyOnItsOwnTab) {
  play(arrive(1, "Olga Smirnova", "612345789"));
  QWidget* prompt = dialog(getLoginDialogTag(1));
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(visible(prompt));
  EXPECT_TRUE(card(1)->isAncestorOf(prompt)) << "the prompt lies over its caller's card";
  // Another caller comes in and its tab is selected: Olga's prompt stays on hers.
  play(R"({"steps":[)" + arrive(2, "Support Desk", "417233908") + "," + step("login", 2) + "]}");
  advance(DesktopTabController::kSyncDelayMs);
  ASSERT_EQ(page_->tabs()->currentPageKey(), "2");
  EXPECT_FALSE(visible(dialog(getLoginDialogTag(1))));
  // A reload of the list keeps it there.
  page_->model()->updateClientState();
  advance(DesktopTabController::kSyncDelayMs);
  prompt = dialog(getLoginDialogTag(1));
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(card(1)->isAncestorOf(prompt));
  EXPECT_FALSE(visible(prompt));
  // The AI's question about the support desk shows on the desk's card.
  play(step("ai_exec_request", 2));
  QWidget* aiPrompt = dialog(getAiExecDialogTag(2));
  ASSERT_NE(aiPrompt, nullptr);
  EXPECT_TRUE(card(2)->isAncestorOf(aiPrompt));
  EXPECT_TRUE(visible(aiPrompt));

  // Back on Olga's tab her prompt shows, the desk's does not, and Enter answers hers.
  click(find(page_, "cmTab:1"));
  advance(DesktopTabController::kSyncDelayMs);
  EXPECT_TRUE(visible(prompt));
  EXPECT_FALSE(visible(aiPrompt));
  controllerInputBefore(5000);
  QTest::keyClick(prompt, Qt::Key_Return);
  passGuard();
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,true]");
  EXPECT_EQ(cmSim().callCount("cm_switch_permission"), 0);
}

TEST_F(CmPageTest, TheAiPromptIsGuardedAndGoesWithItsController) {
  play(arrive(1, "A", "1") + "");
  play(step("login", 1));
  dialogs().dismissAll();
  play(step("ai_exec_request", 1));
  QWidget* prompt = dialog(getAiExecDialogTag(1));
  ASSERT_NE(prompt, nullptr);
  controllerInputBefore(60);
  QTest::keyClick(prompt, Qt::Key_Return);
  passGuard();
  EXPECT_NE(dialog(getAiExecDialogTag(1)), nullptr) << "a dropped Allow leaves the prompt open";
  EXPECT_EQ(cmSim().callCount("cm_switch_permission"), 0);
  controllerInputBefore(5000);
  click(find(prompt, "dialogButton:Allow"));
  passGuard();
  EXPECT_EQ(dialog(getAiExecDialogTag(1)), nullptr);
  EXPECT_EQ(cmSim().lastArgs("cm_switch_permission"), R"([1,"ai_exec",true])");
  auto* aiButton = find(card(1), "permission:ai_exec");
  ASSERT_NE(aiButton, nullptr);

  // Deny tells the core nothing; a leaving controller takes its prompt along.
  FRB::cmSwitchPermission(1, "ai_exec", false);
  page_->model()->updateClientState();
  dialogs().dismissAll();
  play(step("ai_exec_request", 1));
  click(find(dialog(getAiExecDialogTag(1)), "dialogButton:Deny"));
  EXPECT_EQ(cmSim().callCount("cm_switch_permission"), 2);
  play(step("ai_exec_request", 1));
  ASSERT_NE(dialog(getAiExecDialogTag(1)), nullptr);
  play(step("leave", 1));
  EXPECT_EQ(dialog(getAiExecDialogTag(1)), nullptr);
}

TEST_F(CmPageTest, PermissionButtonsSwitchThroughTheGuard) {
  play(arrive(1, "A", "1"));
  play(step("login", 1));
  controllerInputBefore(5000);
  click(find(card(1), "permission:clipboard"));
  passGuard();
  EXPECT_EQ(cmSim().lastArgs("cm_switch_permission"), R"([1,"clipboard",false])");
  EXPECT_FALSE(page_->model()->clientById(1)->clipboard);
}

TEST_F(CmPageTest, TheBannerShowsWhileTheDaemonsMarkerIsAtMostEightSecondsOld) {
  constexpr qint64 t = 1'700'000'000;
  MirvanAgentd& agentd = mvAgentdOf(engine());
  qint64 now = t * 1'000'000;
  agentd.setClock([&] { return now; });
  EXPECT_FALSE(page_->banner()->isActive());
  clock_.advance(MirvanAgentd::kMonitorPeriodMs);
  EXPECT_FALSE(page_->banner()->isActive()) << "no marker";

  QFile marker(stateDir() + "/" + MirvanAgentd::kActivityMarker);
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write("1700000000\n");
  marker.close();
  now = (t + 8) * 1'000'000;
  clock_.advance(MirvanAgentd::kMonitorPeriodMs);
  EXPECT_TRUE(page_->banner()->isActive());
  EXPECT_TRUE(visible(page_->banner()));
  now += 1;
  clock_.advance(MirvanAgentd::kMonitorPeriodMs);
  EXPECT_FALSE(page_->banner()->isActive());
  EXPECT_FALSE(visible(page_->banner()));

  // A marker that is no whole number shows nothing and is logged once.
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write("soon");
  marker.close();
  now = t * 1'000'000;
  LogCapture log;
  clock_.advance(2 * MirvanAgentd::kMonitorPeriodMs);
  EXPECT_FALSE(page_->banner()->isActive());
  EXPECT_EQ(log.lines().filter("agentd-activity holds no whole number").size(), 1);
}

TEST_F(CmPageTest, TheWindowManagersCloseAsksBeforeItEndsEveryConnectionAndTheSession) {
  // One caller accepted, one waiting for Accept.
  play(R"({"steps":[)" + arrive(1, "A", "1") + "," + step("login", 1) + "," + arrive(2, "B", "2") +
       "]}");
  window_->closes = host_.get();
  auto question = [&]() -> QWidget* {
    for (const QString& tag : dialogs().openTags()) {
      QWidget* d = dialog(tag);
      if (find(d, "confirmClosingTabs")) return d;
    }
    return nullptr;
  };
  auto questions = [&] {
    int n = 0;
    for (const QString& tag : dialogs().openTags())
      n += find(dialog(tag), "confirmClosingTabs") != nullptr;
    return n;
  };
  auto nothingEnded = [&] {
    EXPECT_EQ(cmSim().callCount("cm_close_connection"), 0);
    EXPECT_EQ(page_->model()->clients().size(), 2u);
    EXPECT_FALSE(global().isClosed());
  };

  // The title bar's X of the window manager: the question, and the connections stay.
  QCloseEvent close;
  QApplication::sendEvent(host_.get(), &close);
  settle();
  EXPECT_FALSE(close.isAccepted());
  ASSERT_NE(question(), nullptr);
  nothingEnded();
  // Asked again while the question is open: still one question.
  host_->close();
  settle();
  EXPECT_EQ(questions(), 1);
  QTest::keyClick(question(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(host_->isVisible());
  nothingEnded();

  // Another program's close: the same question; OK ends both and the session.
  host_->close();
  settle();
  ASSERT_NE(question(), nullptr);
  nothingEnded();
  click(find(question(), "dialogButton:OK"));
  settle();
  EXPECT_EQ(window_->closed, 1);
  EXPECT_FALSE(host_->isVisible());
  EXPECT_EQ(cmSim().history("cm_close_connection"), "[[1],[2]]");
  EXPECT_TRUE(global().isClosed());
  EXPECT_TRUE(page_->model()->clients().empty());
}

TEST_F(CmPageTest, WithOneConnectionTheWindowManagersCloseEndsItAtOnce) {
  play(R"({"steps":[)" + arrive(1, "A", "1") + "," + step("login", 1) + "]}");
  QCloseEvent close;
  QApplication::sendEvent(host_.get(), &close);
  EXPECT_TRUE(close.isAccepted());
  EXPECT_EQ(cmSim().history("cm_close_connection"), "[[1]]");
  EXPECT_TRUE(global().isClosed());
}

TEST_F(CmPageTest, ACallersNameCannotTurnItsIdRoundWhereverTheWindowShowsIt) {
  struct Case {
    const char* what;
    std::string name;  // as the controller script writes it
  };
  const std::vector<Case> cases = {
      {"a right-to-left override", "Lima Desk \\u202e"},
      {"a name in Arabic", "\\u0645\\u0643\\u062a\\u0628 \\u0627\\u0644\\u062f\\u0639\\u0645"},
      {"a pop that would close an isolate early", "Lima \\u2069\\u202e Desk"},
      {"an override inside its own isolate", "\\u2067Lima \\u202e"},
  };
  const QString id = QStringLiteral("564738291");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmSim().set("clients", "[]");
    page_->model()->updateClientState();
    dialogs().dismissAll();
    settle();
    // A connection of its own each: the chat keeps a conversation's partner.
    const int conn = ++n;
    play(arrive(conn, c.name, id.toStdString(), R"("id_confirmed":true)"));
    struct Place {
      const char* where;
      QString shown;
    };
    std::vector<Place> places;
    QWidget* info = find(dialog(getLoginDialogTag(conn)), "clientInfo");
    ASSERT_NE(info, nullptr);
    const auto infoTexts = info->findChildren<kit::MvText*>();
    ASSERT_EQ(infoTexts.size(), 2);
    places.push_back({"the Accept prompt's name", infoTexts[0]->text()});
    places.push_back({"the Accept prompt's ID", infoTexts[1]->text()});
    places.push_back({"the card's name", find<kit::MvText>(card(conn), "cmName")->text()});
    places.push_back({"the card's ID", find<kit::MvText>(card(conn), "cmPeerId")->text()});
    QWidget* tab = find(page_, QStringLiteral("cmTab:") + QString::number(conn));
    places.push_back({"the tab", find<kit::MvText>(tab, "cmTabLabel")->text()});
    for (const Place& place : places) {
      SCOPED_TRACE(place.where);
      EXPECT_TRUE(mvIdStaysInOrderAfter(place.shown, id))
          << place.shown.toStdString() << " reads "
          << mvVisualOrder(place.shown + "   " + id).toStdString();
    }
    // The card's ID reads as it is.
    EXPECT_TRUE(mvVisualOrder(places[3].shown).contains(id));

    // The caller writes; the chat shows its name and ID on one line.
    play(R"({"steps":[)" + step("login", conn) + "," + step("chat", conn, R"("text":"Hello")") +
         "]}");
    auto* pane = find<ChatPage>(page_, "chatPage");
    ASSERT_NE(pane, nullptr);
    const QString header = pane->headerText();
    EXPECT_TRUE(mvVisualOrder(header).endsWith(id))
        << header.toStdString() << " reads " << mvVisualOrder(header).toStdString();
  }
}

TEST_F(CmPageTest, AnUnconfirmedIdIsSaidSoInThePromptAndOnTheCardGuestOrNot) {
  struct Case {
    const char* what;
    bool guest, confirmed;
    QStringList notes;
  };
  const QString unconfirmed = QStringLiteral("This ID is not confirmed by the server");
  const QString guest = QStringLiteral("Guest without an account");
  const std::vector<Case> cases = {
      {"a guest with somebody else's ID", true, false, {unconfirmed, guest}},
      {"a guest with a confirmed ID", true, true, {guest}},
      {"signed in, ID unconfirmed", false, false, {unconfirmed}},
      {"signed in, ID confirmed", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmSim().set("clients", "[]");
    page_->model()->updateClientState();
    dialogs().dismissAll();
    settle();
    play(R"({"step":"arrive","id":1,"name":"Support Desk","peer_id":"417233908","guest":)" +
         std::string(c.guest ? "true" : "false") + R"(,"id_confirmed":)" +
         std::string(c.confirmed ? "true" : "false") + "}");
    QStringList onCard;
    for (auto* t : card(1)->findChildren<kit::MvText*>("cmNote"))
      if (t->text() == unconfirmed || t->text() == guest) onCard << t->text();
    EXPECT_EQ(onCard, c.notes);
    QWidget* prompt = dialog(getLoginDialogTag(1));
    ASSERT_NE(prompt, nullptr);
    QStringList inPrompt;
    for (auto* t : prompt->findChildren<kit::MvText*>())
      if (t->text() == unconfirmed || t->text() == guest) inPrompt << t->text();
    EXPECT_EQ(inPrompt, c.notes);
  }
}

// A caller who writes before anyone accepted opens the chat pane beside the
// card, which then has half the window: the tips still show whole.
TEST_F(CmPageTest, TheSafetyTipsCanBeReadWholeWhileThePromptAsks) {
  struct Case {
    const char* what;
    bool chats;
  };
  const std::vector<Case> cases = {
      {"the prompt alone", false},
      {"the waiting caller writes", true},
  };
  play(arrive(1, "Olga Smirnova", "612345789", R"("id_confirmed":true)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chats) {
      play(step("chat", 1, R"("text":"hi")"));
      ASSERT_TRUE(page_->chat()->isShowCMChatPage());
      // The window grows for the pane as the real one does.
      host_->resize(window_->place.size());
      settle();
    }
    QWidget* prompt = dialog(getLoginDialogTag(1));
    ASSERT_TRUE(visible(prompt));
    if (!c.chats) {
      EXPECT_EQ(prompt->x(), kit::CustomAlertDialog::kInset.left())
          << "the window's usual width shows the prompt as the other dialogs";
    }
    const QRect promptRect(prompt->mapTo(host_.get(), QPoint()), prompt->size());
    auto readable = [&](QWidget* panel) {
      if (!visible(panel)) return false;
      const QRect r(panel->mapTo(host_.get(), QPoint()), panel->size());
      if (!host_->rect().contains(r)) return false;
      if (prompt->isAncestorOf(panel)) {
        // Inside the prompt: whole in its view, not scrolled away or cut.
        for (QWidget* p = panel->parentWidget(); p && p != prompt; p = p->parentWidget()) {
          if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
            const QRect view(scroll->viewport()->mapTo(host_.get(), QPoint()),
                             scroll->viewport()->size());
            if (!view.contains(r)) return false;
          }
        }
        return true;
      }
      // Elsewhere: not under the prompt.
      return !promptRect.intersects(r);
    };
    bool whole = false;
    for (QWidget* panel : page_->findChildren<QWidget*>("guardianPanel")) {
      if (!readable(panel)) continue;
      whole = true;
      EXPECT_EQ(find<kit::MvText>(panel, "guardianHeadline")->text(),
                "First-time connection — stay alert!");
      EXPECT_EQ(panel->findChildren<kit::MvText*>("guardianTip").size(), 4);
    }
    EXPECT_TRUE(whole) << "the prompt covers the safety tips";
  }
}

// A chatty caller: 1500 short lines and one long one arrive at once. The pane
// shows the first at once and the rest together when the display frame ends, as
// the newest MessageBody::kMaxMessages bubbles in order under a note that older
// lines went; the long line is cut. Meanwhile the host still answers the caller.
TEST_F(CmPageTest, AChatBurstStaysBoundedInOrderAndTheHostCanStillAnswer) {
  struct Case {
    const char* what;
    int id;
    bool accepted;
    const char* answer;  // the button the host presses during the burst
  };
  const std::vector<Case> cases = {
      {"a caller nobody accepted", 1, false, "dialogButton:Dismiss"},
      {"an accepted controller", 2, true, "cmButton:Disconnect"},
  };
  constexpr int kLines = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Caller " + std::to_string(c.id);
    std::string script = R"({"steps":[)" + arrive(c.id, name, std::to_string(600 + c.id));
    if (c.accepted) script += "," + step("login", c.id);
    script += "]}";
    play(script);
    if (c.accepted) dialogs().dismissAll();

    std::string burst = R"({"steps":[)";
    for (int i = 1; i <= kLines; ++i)
      burst += step("chat", c.id, R"("after_ms":1,"text":"line )" + std::to_string(i) + "\"") + ",";
    burst += step("chat", c.id, R"("text":")" + std::string(5000, 'x') + "\"") + "]}";
    ASSERT_TRUE(cmSim().play(burst.c_str()));
    auto* pane = find<ChatPage>(page_, "chatPage");
    ASSERT_NE(pane, nullptr);
    settle();
    EXPECT_LE(pane->bubbleCount(), 2) << "the rest of the burst waits for the frame's end";
    advance(ChatPage::kFrameMs);

    const QStringList shown = pane->shownTexts();
    ASSERT_EQ(shown.size(), static_cast<qsizetype>(MessageBody::kMaxMessages));
    EXPECT_EQ(pane->bubbleCount(), shown.size());
    const int first = kLines + 2 - static_cast<int>(MessageBody::kMaxMessages);
    for (int i = 0; i < shown.size() - 1; ++i)
      ASSERT_EQ(shown[i], QString("line %1").arg(first + i)) << "in the order they came";
    EXPECT_EQ(shown.last().size(), ChatModel::kMaxMessageChars);
    EXPECT_TRUE(shown.last().endsWith(QChar(0x2026)));
    EXPECT_TRUE(pane->olderMessagesNoteShown());
    auto* note = find<kit::MvText>(pane, "chatOlderRemoved");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Older messages were removed");

    // More lines later append to what shows.
    play(step("chat", c.id, R"("text":"one more")"));
    advance(ChatPage::kFrameMs);
    EXPECT_EQ(pane->shownTexts().last(), "one more");
    EXPECT_EQ(pane->bubbleCount(), static_cast<int>(MessageBody::kMaxMessages));

    // The host answers while another burst comes in.
    QWidget* answer = c.accepted ? find(card(c.id), c.answer)
                                 : find(dialog(getLoginDialogTag(c.id)), c.answer);
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(cmSim().play(burst.c_str()));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    controllerInputBefore(5000);
    click(answer);
    passGuard();
    if (c.accepted) {
      EXPECT_EQ(cmSim().lastArgs("cm_close_connection"), "[" + std::to_string(c.id) + "]");
    } else {
      EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[" + std::to_string(c.id) + ",false]");
    }
  }
}

TEST(PasswordFormFieldTest, TheEyeShowsAndHidesTheTextItKeeps) {
  ensureGuiApp();
  kit::PasswordFormField field;
  EXPECT_FALSE(field.showText());
  EXPECT_EQ(field.controller()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field.glyph(), kit::PasswordFormField::kGlyphHidden);
  QTest::keyClicks(field.controller(), "s3cret");
  QTest::mouseClick(field.findChild<QWidget*>("passwordEye"), Qt::LeftButton);
  EXPECT_TRUE(field.showText());
  EXPECT_EQ(field.controller()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(field.glyph(), kit::PasswordFormField::kGlyphShown);
  EXPECT_EQ(field.text(), "s3cret");
  field.toggleShowText();
  EXPECT_FALSE(field.showText());
  EXPECT_EQ(field.text(), "s3cret");
}

}  // namespace
}  // namespace mirvan::testing
