// The main window's root, home screen and address book over the simulated core on
// a manual clock: the first-run gate, both phases of the own-ID poll and what
// outlives a page, the permission poll and its banner, the recents, the address
// book's dialogs signed out (local favourites) and signed in (the fake cloud), and
// the peer actions.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "bidi_order.h"
#include "cloud_fixture.h"
#include "cm_fixture.h"
#include "common.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "desktop/pages/desktop_onboarding_page.h"
#include "desktop/pages/home_page.h"
#include "desktop/pages/mirvan_address_book.h"
#include "desktop/pages/mirvan_home_content.h"
#include "desktop/peer/peer_actions.h"
#include "desktop/widgets/mv_main_window_shell.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "fake_ab_link.h"
#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/home_models.h"
#include "models/user_model.h"
#include "shell/account_shell.h"
#include "shell/home_shell.h"
#include "utils/window_host.h"

using namespace mirvan;
using namespace mirvan::kit;
using namespace mirvan::testing;

namespace {

class HomeTest : public CmEngineTest {
 protected:
  void SetUp() override {
    ensureGuiApp();
    registerHomeModels();
    registerAccountModels();
    beforeEngine();
    if (HasFatalFailure()) return;
    CmEngineTest::SetUp();
  }
  // Slot factories a fixture replaces for the window's session objects.
  virtual void beforeEngine() {}
  void TearDown() override {
    shell_.reset();
    CmEngineTest::TearDown();
  }

  void setLocalOption(const QString& key, const QString& value) {
    FRB::mainSetLocalOption(key, value);
    settle();
  }

  // The main window's frame with its side bar and root; `onboarded` skips the
  // first-run page, `turn` runs the loop once it is shown.
  HomePage& openMainWindow(bool onboarded = true, bool turn = true,
                           WindowPageContext context = {}) {
    if (onboarded) setLocalOption("mv_onboarding_seen", "Y");
    shell_ = std::make_unique<MvMainWindowShell>(context);
    engine().adopt(shell_.get());
    KitScope::attach(shell_.get());
    auto* holder = new QWidget;
    (new QVBoxLayout(holder))->addWidget(new MirvanSidebar({}, holder));
    shell_->setSideBar(holder);
    auto* page = new HomePage(*shell_, &engine(), nullptr);
    shell_->resize(1100, 820);
    shell_->show();
    if (turn) settle();
    return *page;
  }

  MirvanHomeContent* home() const { return shell_->findChild<MirvanHomeContent*>(); }

  // The user's click on a row of the side bar, and the turn that follows it.
  void clickNav(const QString& label) {
    auto* row = shell_->sideBar()->findChild<QWidget*>("navRow:" + label);
    ASSERT_NE(row, nullptr) << label.toStdString();
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
  }

  QString shownText(const char* objectName) const {
    auto* t = shell_->findChild<MvText*>(objectName);
    return t ? t->shownText() : QString();
  }

  // The texts a widget shows, itself and everything inside it.
  static QStringList textsIn(QWidget* root) {
    QStringList out;
    for (auto* t : root->findChildren<MvText*>())
      if (t->isVisible()) out << t->shownText();
    return out;
  }

  std::unique_ptr<MvMainWindowShell> shell_;
};

// Replaces a field's text as the user does: select all, erase, type.
void typeInto(QWidget* root, const char* field, const QString& text) {
  auto* edit = root->findChild<QLineEdit*>(field);
  ASSERT_NE(edit, nullptr) << field;
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

}  // namespace

// Enter in the connect field replaces the page while Qt is still inside that
// field's key press.
TEST_F(HomeTest, FirstRunPageUntilEnterThenTheShell) {
  HomePage& root = openMainWindow(false);
  EXPECT_FALSE(root.onboarded());
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(shell_->titleBar()->isVisible());
  EXPECT_FALSE(shell_->sideBar()->isVisible());
  EXPECT_EQ(home(), nullptr);

  typeInto(first, "mv-first-run-connect", "   ");
  EXPECT_EQ(first->primaryLabel(), "Continue →");
  typeInto(first, "mv-first-run-connect", "123 456 789");
  EXPECT_EQ(first->primaryLabel(), "Connect →");
  typeInto(first, "mv-first-run-name", "  Work box  ");
  QPointer<QLineEdit> field = first->findChild<QLineEdit*>("mv-first-run-connect");
  QTest::keyClick(field, Qt::Key_Return);
  // Qt's line edit goes on after its returnPressed, so it outlives its own key
  // press (Qt is not instrumented: the sanitizers cannot see a use after free there).
  EXPECT_TRUE(field);
  settle();
  EXPECT_FALSE(field);

  EXPECT_TRUE(root.onboarded());
  EXPECT_EQ(localOption("mv_onboarding_seen"), "Y");
  EXPECT_EQ(localOption("mv_device_name"), "Work box");
  EXPECT_TRUE(shell_->titleBar()->isVisible());
  EXPECT_NE(home(), nullptr);
  EXPECT_EQ(shell_->findChild<DesktopOnboardingPage*>(), nullptr);
  // The side bar's name line and the greeting take the machine name just given.
  EXPECT_EQ(root.accountName(), "Work box");
  EXPECT_TRUE(shownText("mv-greeting").endsWith(", Work"))
      << shownText("mv-greeting").toStdString();
}

// The one-time password's note is the settings page's (one truth: it stays until
// the user asks for a new one).
TEST_F(HomeTest, OneTimePasswordNoteSaysItStaysUntilANewOne) {
  openMainWindow();
  auto* card = shell_->findChild<QWidget*>("mv-password-card");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(textsIn(card).contains("Stays until you ask for a new one"))
      << textsIn(card).join(" | ").toStdString();
}

// The ID is grouped as everywhere else.
TEST_F(HomeTest, FirstRunPageShowsTheIdGrouped) {
  openMainWindow(false);
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  const QString id = FRB::mainGetMyId();
  ASSERT_EQ(id.size(), 9);
  EXPECT_EQ(first->shownId(), id.left(3) + " " + id.mid(3, 3) + " " + id.mid(6));
}

// The first-run page's connect field takes what the connect bar takes: text that
// cannot be an ID, or this computer's own ID, keeps the page with the reason under
// the field; a pasted invitation offers its ID, and Enter then goes on.
TEST_F(HomeTest, FirstRunConnectFieldTakesOnlyAnId) {
  HomePage& root = openMainWindow(false);
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  auto error = [&] {
    auto* t = first->findChild<MvText*>("mv-first-run-connect-error");
    return t && t->isVisible() ? t->shownText() : QString();
  };
  const QString own = FRB::mainGetMyId();
  const struct {
    QString typed;
    QString error;
  } cases[] = {
      {"hello world", "Check the ID. Copy it exactly as the remote computer shows it."},
      {QString(60, QChar('7')), "Check the ID. Copy it exactly as the remote computer shows it."},
      {formatID(own),
       "This is the ID of this computer. Enter the ID of the computer you want to reach."},
      {"Connect to my computer with Mirvan: ID: 184 220 591 One-time password: x4t9wd",
       "Found the ID 184 220 591 in the pasted text. Press Connect to reach it."},
  };
  for (const auto& c : cases) {
    typeInto(first, "mv-first-run-connect", c.typed);
    QTest::keyClick(first->findChild<QLineEdit*>("mv-first-run-connect"), Qt::Key_Return);
    EXPECT_EQ(error(), c.error) << c.typed.toStdString();
    EXPECT_FALSE(root.onboarded()) << c.typed.toStdString();
  }
  EXPECT_EQ(first->findChild<QLineEdit*>("mv-first-run-connect")->text(), "184 220 591");
  QTest::keyClick(first->findChild<QLineEdit*>("mv-first-run-connect"), Qt::Key_Return);
  settle();
  EXPECT_TRUE(root.onboarded());
}

// "Copy" beside the assigned ID copies it and says so, as "Copy ID" on the home
// screen does.
TEST_F(HomeTest, FirstRunCopySaysCopied) {
  openMainWindow(false);
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  QApplication::clipboard()->clear();
  EXPECT_FALSE(textsIn(shell_.get()).contains("Copied"));
  MvTextButton* copy = nullptr;
  for (auto* b : first->findChildren<MvTextButton*>())
    if (b->label() == "Copy") copy = b;
  ASSERT_NE(copy, nullptr);
  QTest::mouseClick(copy, Qt::LeftButton);
  settle();
  EXPECT_EQ(QApplication::clipboard()->text(), FRB::mainGetMyId());
  EXPECT_TRUE(textsIn(shell_.get()).contains("Copied"))
      << textsIn(shell_.get()).join(" | ").toStdString();
}

// The first-run page has no title bar of its own: its window keeps the system's
// frame (to move and close it) whatever it had, and the shell with its own title
// bar comes without it.
TEST_F(HomeTest, FirstRunWindowKeepsTheSystemFrame) {
  for (bool framelessBefore : {true, false}) {
    WindowHost host;
    host.addWindow(0);
    host.setFrameless(0, framelessBefore);
    host.show(0);
    WindowPageContext context;
    context.host = &host;
    context.windowId = 0;
    setLocalOption("mv_onboarding_seen", "");
    openMainWindow(false, true, context);
    auto frameless = [&] {
      return host.window(0)->windowFlags().testFlag(Qt::FramelessWindowHint);
    };
    EXPECT_FALSE(frameless()) << framelessBefore;
    QTest::keyClick(shell_->findChild<QLineEdit*>("mv-first-run-connect"), Qt::Key_Return);
    settle();
    EXPECT_TRUE(frameless()) << framelessBefore;
    EXPECT_TRUE(host.isVisible(0));
    shell_.reset();
  }
}

TEST_F(HomeTest, EnterInAnEmptyConnectFieldContinuesWithoutAConnection) {
  HomePage& root = openMainWindow(false);
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  typeInto(first, "mv-first-run-name", "Studio");
  QPointer<QLineEdit> field = first->findChild<QLineEdit*>("mv-first-run-connect");
  QTest::keyClick(field, Qt::Key_Enter);
  EXPECT_TRUE(field);
  settle();
  EXPECT_TRUE(root.onboarded());
  EXPECT_EQ(localOption("mv_device_name"), "Studio");
  EXPECT_NE(home(), nullptr);
  EXPECT_EQ(shell_->findChild<DesktopOnboardingPage*>(), nullptr);
}

TEST_F(HomeTest, SkipPassesNeitherNameNorConnection) {
  HomePage& root = openMainWindow(false);
  auto* first = shell_->findChild<DesktopOnboardingPage*>();
  ASSERT_NE(first, nullptr);
  typeInto(first, "mv-first-run-name", "Studio");
  typeInto(first, "mv-first-run-connect", "123456789");
  MvBtn* skip = nullptr;
  for (auto* b : first->findChildren<MvBtn*>())
    if (b->label() == "Skip") skip = b;
  ASSERT_NE(skip, nullptr);
  QPointer<MvBtn> pressed(skip);
  QTest::mouseClick(skip, Qt::LeftButton);
  EXPECT_TRUE(pressed);
  settle();
  EXPECT_TRUE(root.onboarded());
  EXPECT_EQ(localOption("mv_onboarding_seen"), "Y");
  EXPECT_EQ(localOption("mv_device_name"), "");
  EXPECT_EQ(shell_->findChild<DesktopOnboardingPage*>(), nullptr);
}

TEST_F(HomeTest, FastIdPollGivesUpAfterThirtyTicksAndNothingOutlivesThePage) {
  ASSERT_TRUE(cmSim().set("id_late_ms", "600000"));
  HomePage& root = openMainWindow();
  root.setActiveNav(MvNavItem::files);
  settle();  // the page left goes on the next turn
  const int withoutHome = clock_.activeCount();

  // Left in its fast phase.
  root.setActiveNav(MvNavItem::home);
  ASSERT_NE(home(), nullptr);
  EXPECT_TRUE(home()->idPollRunning());
  advance(MirvanHomeContent::kFastIdPollMs);
  root.setActiveNav(MvNavItem::files);
  settle();
  EXPECT_EQ(clock_.activeCount(), withoutHome);

  root.setActiveNav(MvNavItem::home);
  for (int tick = 0; tick < MirvanHomeContent::kFastIdPollTicks; ++tick)
    advance(MirvanHomeContent::kFastIdPollMs);
  EXPECT_FALSE(home()->idPollRunning());
  EXPECT_EQ(home()->myId(), "");
  EXPECT_EQ(shownText("mv-own-id"), "Generating ...");
  // An ID that comes later is not seen until the page is built again.
  ASSERT_TRUE(cmSim().set("id_late_ms", "0"));
  advance(MirvanHomeContent::kSlowIdPollMs * 2);
  EXPECT_EQ(home()->myId(), "");
  root.setActiveNav(MvNavItem::files);
  root.setActiveNav(MvNavItem::home);
  advance(MirvanHomeContent::kFastIdPollMs);
  EXPECT_FALSE(home()->myId().isEmpty());
}

TEST_F(HomeTest, SlowIdPollFollowsAReplacedIdAndStopsWithThePage) {
  HomePage& root = openMainWindow();
  root.setActiveNav(MvNavItem::files);
  settle();  // the page left goes on the next turn
  const int withoutHome = clock_.activeCount();
  root.setActiveNav(MvNavItem::home);
  advance(MirvanHomeContent::kFastIdPollMs);
  const QString first = home()->myId();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_TRUE(home()->idPollRunning());
  EXPECT_EQ(home()->replacedId(), "");

  ASSERT_TRUE(cmSim().set("replace_id", R"({"id":"700800900","after_ms":0})"));
  advance(MirvanHomeContent::kSlowIdPollMs);
  EXPECT_EQ(home()->myId(), "700800900");
  EXPECT_EQ(home()->replacedId(), first);
  EXPECT_EQ(shownText("mv-own-id"), "700 800 900");
  EXPECT_NE(shell_->findChild<QWidget*>("mv-replaced-id"), nullptr);

  root.setActiveNav(MvNavItem::files);
  settle();
  EXPECT_EQ(clock_.activeCount(), withoutHome);
}

TEST_F(HomeTest, PermissionPollBannerConfigureAndLater) {
  ASSERT_TRUE(cmSim().set(
      "permissions", R"({"main_is_can_screen_recording":false,"main_is_process_trusted":false})"));
  openMainWindow();
  EXPECT_EQ(home()->missingPermission(), MvMacPermission::screenRecording);
  EXPECT_NE(shell_->findChild<MvMacPermissionBanner*>(), nullptr);

  ASSERT_TRUE(cmSim().set("permissions", R"({"main_is_process_trusted":false})"));
  advance(MirvanHomeContent::kPermissionPollMs);
  EXPECT_EQ(home()->missingPermission(), MvMacPermission::accessibility);
  EXPECT_TRUE(home()->permissionPollRunning());

  // The first Configure asks the core to prompt; the second opens the settings pane.
  QTemporaryDir bin;
  const QString seen = bin.filePath("seen");
  QFile opener(bin.filePath("xdg-open"));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'\n").toUtf8());
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ":" + path);
  home()->configurePermission(MvMacPermission::accessibility);
  settle();
  EXPECT_EQ(cmSim().lastArgs("main_is_process_trusted"), "[true]");
  EXPECT_FALSE(QFile::exists(seen));
  home()->configurePermission(MvMacPermission::accessibility);
  EXPECT_TRUE(pumpUntil([&] { return QFileInfo(seen).size() > 0; }));
  qputenv("PATH", path);
  QFile answer(seen);
  ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
  EXPECT_EQ(answer.readAll(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

  home()->dismissPermissions();
  settle();
  EXPECT_FALSE(home()->permissionPollRunning());
  EXPECT_EQ(shell_->findChild<MvMacPermissionBanner*>(), nullptr);
  EXPECT_EQ(localOption("zolta-mac-permissions-dismissed"), "Y");
}

TEST_F(HomeTest, PermissionPollStopsOnceNothingIsMissingAndNeverRunsWhenDismissed) {
  HomePage& root = openMainWindow();
  EXPECT_EQ(home()->missingPermission(), MvMacPermission::none);
  advance(MirvanHomeContent::kPermissionPollMs);
  EXPECT_FALSE(home()->permissionPollRunning());

  setLocalOption("zolta-mac-permissions-dismissed", "Y");
  root.setActiveNav(MvNavItem::files);
  const int64_t asked = cmSim().callCount("main_is_can_screen_recording");
  root.setActiveNav(MvNavItem::home);
  advance(MirvanHomeContent::kPermissionPollMs * 2);
  EXPECT_EQ(cmSim().callCount("main_is_can_screen_recording"), asked);
  EXPECT_FALSE(home()->permissionPollRunning());
}

TEST_F(HomeTest, RecentsShowThreeChipsFourRowsAndAddToTheLocalBook) {
  openMainWindow();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return home()->recents().size() == 5;
  }));
  int chips = 0, rows = 0;
  for (const Peer& p : home()->recents()) {
    chips += shell_->findChild<QWidget*>("mv-recent-chip-" + p.id) != nullptr;
    rows += shell_->findChild<QWidget*>("mv-recent-row-" + p.id) != nullptr;
  }
  EXPECT_EQ(chips, 3);
  EXPECT_EQ(rows, 4);

  // Already a favourite: nothing is stored.
  const int64_t stored = cmSim().callCount("main_store_fav");
  auto add = [&](const QString& id) {
    auto* row = shell_->findChild<QWidget*>("mv-recent-row-" + id);
    ASSERT_NE(row, nullptr);
    auto* button = row->findChild<QWidget*>("mv-add-to-ab");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  };
  add("123456789");
  EXPECT_EQ(cmSim().callCount("main_store_fav"), stored);
  // A new one is appended under its display name.
  add("987654321");
  EXPECT_EQ(cmSim().callCount("main_store_fav"), stored + 1);
  EXPECT_TRUE(FRB::mainGetFav().contains("987654321"));
  EXPECT_EQ(cmSim().lastArgs("main_set_peer_option"), R"(["987654321","alias","Front desk PC"])");
}

// A recent peer with a long alias: its chip cuts the name short, and the chips of
// the other recent peers stay in sight beside it.
TEST_F(HomeTest, ALongAliasLeavesRoomForTheOtherRecentChips) {
  FRB::mainSetPeerOption("123456789", "alias",
                         "Design iMac in the studio upstairs, second desk from the window, "
                         "the one with the broken stand and the sticker on the lid");
  openMainWindow();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return home()->recents().size() == 5 &&
           home()->recents()[0].alias.startsWith("Design iMac in the studio");
  }));
  settle();
  auto* first = shell_->findChild<QWidget*>("mv-recent-chip-123456789");
  ASSERT_NE(first, nullptr);
  auto* viewport = first->parentWidget()->parentWidget();  // the chips' scrolled view
  ASSERT_NE(viewport, nullptr);
  for (const Peer& p : home()->recents().mid(0, 3)) {
    auto* chip = shell_->findChild<QWidget*>("mv-recent-chip-" + p.id);
    ASSERT_NE(chip, nullptr) << p.id.toStdString();
    const QRect at(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
    EXPECT_TRUE(viewport->rect().contains(at)) << p.id.toStdString() << " at " << at.x() << "+"
                                               << at.width() << " of " << viewport->width();
  }
  // Cut, with the ellipsis, not dropped.
  auto* name = first->findChildren<MvText*>().value(0);
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->paintedLine().startsWith("Design iMac")) << name->paintedLine().toStdString();
  EXPECT_TRUE(name->paintedLine().endsWith(QChar(0x2026))) << name->paintedLine().toStdString();
}

// The empty list's text waits for the core's answer: before it the home screen
// does not know there are none.
TEST_F(HomeTest, RecentsSayNoneOnlyOnceTheCoreAnswered) {
  ASSERT_TRUE(cmSim().set("recent_peers", "[]"));
  openMainWindow(true, /*turn=*/false);
  auto saysNone = [&] {
    for (const QString& t : textsIn(shell_.get()))
      if (t.startsWith("No recent peers")) return true;
    return false;
  };
  auto* card = shell_->findChild<QWidget*>("mv-recents");
  ASSERT_NE(card, nullptr);
  const int height = card->sizeHint().height();
  EXPECT_FALSE(saysNone());
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return saysNone();
  }));
  // The text's room was kept: the page does not move when it appears.
  auto* shown = shell_->findChild<QWidget*>("mv-recents");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->sizeHint().height(), height);
}

namespace {

// A wheel turn down over `target`, as the mouse sends it.
void wheelDown(QWidget* target, int notches) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &wheel);
}

// What an online-status answer brings: the recents and the favourites again.
void onlineAnswer() { FRB::queryOnlines({}); }

}  // namespace

// Every online-status answer sends the recents again. The user typing an ID or
// having scrolled the page keeps the field, its text and focus and the place; the
// row of a peer that went offline changes where it stands, the others stay.
TEST_F(HomeTest, OnlineAnswersKeepTypingScrollAndRows) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  openMainWindow();
  shell_->resize(1100, 520);  // the page scrolls
  shell_->activateWindow();
  onlineAnswer();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return home()->recents().size() == 5 && home()->recents()[1].online;
  }));
  QPointer<QLineEdit> field = home()->findChild<MvInput*>("mv-connect-input")->field();
  field->setFocus();
  field->clear();
  QTest::keyClicks(field, "123");
  auto* scroll = home()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  wheelDown(scroll->viewport(), 2);
  const int place = scroll->verticalScrollBar()->value();
  ASSERT_GT(place, 0);
  QPointer<QWidget> kept = shell_->findChild<QWidget*>("mv-recent-row-123456789");
  QPointer<QWidget> wentOffline = shell_->findChild<QWidget*>("mv-recent-row-987654321");
  ASSERT_TRUE(kept && wentOffline);

  ASSERT_TRUE(cmSim().set("presence", R"({"123456789":true,"987654321":false,
      "246813579":true,"135792468":false,"864209753":false})"));
  for (int answer = 0; answer < 3; ++answer) {
    onlineAnswer();
    settle();
    ASSERT_TRUE(field) << "answer " << answer;
    QTest::keyClicks(field, QString::number(4 + answer));
  }
  EXPECT_EQ(field->text(), "123456");
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(home()->findChild<QScrollArea*>()->verticalScrollBar()->value(), place);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(wentOffline);
  auto* now = shell_->findChild<QWidget*>("mv-recent-row-987654321");
  ASSERT_NE(now, nullptr);
  EXPECT_TRUE(textsIn(now).contains("Offline"));
}

// A peer names itself: its host name shows in the recents beside its ID, and
// an override in it or a right-to-left script turns nothing round.
TEST_F(HomeTest, APeersOwnNameCannotTurnItsIdRoundInTheRecents) {
  const std::vector<std::pair<const char*, const char*>> names = {
      {"a right-to-left override", R"(Lima Desk \u202e)"},
      {"a name in Arabic", R"(\u0645\u0643\u062a\u0628 \u0627\u0644\u062f\u0639\u0645)"},
  };
  bool opened = false;
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    const std::string peers = R"({"123456789":{"id":"123456789","username":"","hostname":")" +
                              std::string(name) + R"(","platform":"Mac OS","alias":"","tags":[]}})";
    ASSERT_TRUE(cmSim().set("peers", peers.c_str()));
    if (!opened) openMainWindow();
    opened = true;
    onlineAnswer();
    QWidget* chip = nullptr;
    QWidget* row = nullptr;
    QString expected;
    ASSERT_TRUE(pumpUntil([&] {
      settle();
      chip = shell_->findChild<QWidget*>("mv-recent-chip-123456789");
      row = shell_->findChild<QWidget*>("mv-recent-row-123456789");
      for (const Peer& p : home()->recents())
        if (p.id == "123456789") expected = p.hostname;
      return chip && row && !expected.isEmpty() &&
             chip->findChildren<MvText*>().value(0)->text().contains(expected.left(4));
    }));
    for (QWidget* place : {chip, row}) {
      const QString shown = place->findChildren<MvText*>().value(0)->text();
      EXPECT_TRUE(mvIdStaysInOrderAfter(shown, "123456789"))
          << place->objectName().toStdString() << ": " << shown.toStdString() << " reads "
          << mvVisualOrder(shown + "   123456789").toStdString();
    }
  }
}

// A new set of peers builds the page again, and still keeps what the user does.
TEST_F(HomeTest, ANewPeerKeepsTypingAndScroll) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  openMainWindow();
  shell_->resize(1100, 520);
  shell_->activateWindow();
  onlineAnswer();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return home()->recents().size() == 5;
  }));
  home()->findChild<MvInput*>("mv-connect-input")->field()->setFocus();
  home()->findChild<MvInput*>("mv-connect-input")->field()->clear();
  QTest::keyClicks(home()->findChild<MvInput*>("mv-connect-input")->field(), "4445");
  home()->findChild<MvInput*>("mv-connect-input")->field()->setCursorPosition(2);
  auto* scroll = home()->findChild<QScrollArea*>();
  wheelDown(scroll->viewport(), 2);
  const int place = scroll->verticalScrollBar()->value();
  ASSERT_GT(place, 0);

  ASSERT_TRUE(cmSim().set("recent_peers", R"(["111222333","123456789","987654321"])"));
  onlineAnswer();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return shell_->findChild<QWidget*>("mv-recent-row-111222333") != nullptr;
  }));
  QLineEdit* field = home()->findChild<MvInput*>("mv-connect-input")->field();
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, "x");
  EXPECT_EQ(field->text(), "44x45");
  EXPECT_EQ(home()->findChild<QScrollArea*>()->verticalScrollBar()->value(), place);
}

// A click on the side bar's row of the page already shown builds that page again
// while the old one is still there: the new one goes on hearing the core.
TEST_F(HomeTest, HomeClickedAgainStillHearsTheCore) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  openMainWindow();
  QPointer<MirvanHomeContent> first = home();
  clickNav("Home");
  ASSERT_FALSE(first);
  ASSERT_NE(home(), nullptr);
  onlineAnswer();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return home()->recents().size() == 5 && home()->recents()[1].online;
  })) << "the recents never reached the page built again";

  ASSERT_TRUE(cmSim().set("presence", R"({"987654321":false})"));
  onlineAnswer();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    auto* row = shell_->findChild<QWidget*>("mv-recent-row-987654321");
    return row && textsIn(row).contains("Offline");
  })) << "the online dots stopped following the core";
}

// ---------------------------------------------------------------- address book

namespace {

constexpr const char* kHomeAnna = "anna@example.test";

class AddressBookTest : public HomeTest {
 protected:
  void beforeEngine() override {
    ASSERT_TRUE(cloud_.start());
    cloud_.account.addUser({kHomeAnna, "pw", "Anna", "anna", {}, {}});
    cloud_.account.setAddressBook(kHomeAnna, {abRecord("700100200", "Lab Mac", "online", {"WORK"})},
                                  {"WORK"});
    link_ = std::make_shared<FakeAbLink>(&cloud_);
    link_->token = cloud_.account.issueToken(kHomeAnna);
    auto link = link_;
    FFI::setSlotFactory(FFI::Slot::ab, [link](FFI&) -> std::unique_ptr<QObject> {
      return std::make_unique<AbModel>(link);
    });
  }

  UserModel& user() { return *mvUserModelOf(&global()); }
  AbModel& ab() { return *mvAbModelOf(&global()); }

  // The account as the core caches it (the model's first refresh, without a token,
  // signed out first).
  void signIn() {
    settle();
    setLocalOption("user_info", R"({"username":"anna"})");
    user().getUserName();
    ASSERT_EQ(user().userName(), "anna");
  }

  MirvanAddressBook& openBook() {
    openMainWindow().setActiveNav(MvNavItem::addressBook);
    settle();
    return *shell_->findChild<MirvanAddressBook*>();
  }

  bool waitForRow(MirvanAddressBook& book, const QString& id, bool present = true) {
    return pumpUntil([&] {
      settle();
      book.rebuildNow();
      bool found = false;
      for (const MvAbRow& r : book.rows()) found = found || r.peer.id == id;
      return found == present && (!mvAbModelOf(&global()) || ab().queuedRequests() == 0);
    });
  }

  // The open dialog of that name (a closed one may linger hidden for a moment).
  QWidget* dialog(const char* name) const {
    for (QWidget* d : shell_->findChildren<QWidget*>(name))
      if (d->isVisible()) return d;
    return nullptr;
  }
  bool isOpen(const char* name) const { return dialog(name) != nullptr; }

  // Types into the dialog's fields in order and presses one of its buttons.
  void fillAndPress(const char* name, const QStringList& texts, const QString& button) {
    QWidget* content = dialog(name);
    ASSERT_NE(content, nullptr) << name;
    const auto inputs = content->findChildren<MvInput*>();
    ASSERT_EQ(inputs.size(), texts.size()) << name;
    for (int i = 0; i < texts.size(); ++i) inputs[i]->setText(texts[i]);
    QWidget* box = content;
    while (box && !qobject_cast<CustomAlertDialog*>(box)) box = box->parentWidget();
    ASSERT_NE(box, nullptr);
    for (MvBtn* b : box->findChildren<MvBtn*>()) {
      if (b->label() != button && b->objectName() != button) continue;
      QTest::mouseClick(b, Qt::LeftButton);
      settle();
      return;
    }
    FAIL() << "no button " << button.toStdString();
  }

  QJsonObject cloudEntry(const QString& id) const {
    for (const QJsonValue& v : cloud_.account.addressBook(kHomeAnna))
      if (v["id"].toString() == id) return v.toObject();
    return {};
  }

  CloudFixture cloud_;
  std::shared_ptr<FakeAbLink> link_;
};

}  // namespace

// The greeting's name is the signed-in user's, also when the sign-in comes
// while the home screen is shown.
TEST_F(AddressBookTest, GreetingTakesTheSignedInName) {
  setLocalOption("mv_device_name", "Studio box");
  openMainWindow();
  EXPECT_TRUE(shownText("mv-greeting").endsWith(", Studio"))
      << shownText("mv-greeting").toStdString();
  signIn();
  EXPECT_TRUE(shownText("mv-greeting").endsWith(", Anna"))
      << shownText("mv-greeting").toStdString();
}

TEST_F(AddressBookTest, SignedOutTheDialogsKeepLocalFavourites) {
  link_->token.clear();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "555123987"));
  EXPECT_EQ(cloud_.server.requests().size(), 0);

  book.openAddDialog();
  fillAndPress("mv-ab-add-dialog", {"12x", "", ""}, "Save");
  EXPECT_TRUE(textsIn(dialog("mv-ab-add-dialog"))
                  .contains("Check the ID. Copy it exactly as the remote computer shows it."));
  fillAndPress("mv-ab-add-dialog", {"555 123 987", "", ""}, "Save");
  EXPECT_TRUE(textsIn(dialog("mv-ab-add-dialog")).contains("Already in your address book."));
  fillAndPress("mv-ab-add-dialog", {"400 500 600", "Studio", "home"}, "Save");
  EXPECT_TRUE(pumpUntil([&] { return !isOpen("mv-ab-add-dialog"); }));
  ASSERT_TRUE(waitForRow(book, "400500600"));
  EXPECT_TRUE(FRB::mainGetFav().contains("400500600"));
  EXPECT_EQ(FRB::mainGetPeerOptionSync("400500600"), "HOME");

  MvAbRow added;
  for (const MvAbRow& r : book.rows())
    if (r.peer.id == "400500600") added = r;
  EXPECT_EQ(added.name, "Studio");
  book.openEditDialog(added);
  fillAndPress("mv-ab-edit-dialog", {"Studio Mac", "WORK"}, "Save");
  EXPECT_EQ(FRB::mainGetPeerOptionSync("400500600"), "WORK");
  EXPECT_EQ(cmSim().lastArgs("main_set_peer_option"), R"(["400500600","tags","WORK"])");

  book.openEditDialog(added);
  fillAndPress("mv-ab-edit-dialog", {"Studio Mac", "WORK"}, "mv-ab-remove");
  ASSERT_TRUE(waitForRow(book, "400500600", false));
  EXPECT_FALSE(FRB::mainGetFav().contains("400500600"));
  EXPECT_EQ(cloud_.server.requests().size(), 0);
}

// "Add machine" stores only what can be an ID under the core's rules: the groups
// of digits a peer shows are joined, words never are.
TEST_F(AddressBookTest, AddMachineRefusesWhatCannotBeAnId) {
  link_->token.clear();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "555123987"));
  const QString refused = "Check the ID. Copy it exactly as the remote computer shows it.";
  struct Case {
    QString typed;
    QString stored;  // empty: refused
  } cases[] = {
      {"hello world", {}},
      {QString(60, QChar('7')), {}},
      {"ID: 184 220 591", {}},
      {"184 220 591 x", {}},
      {"184 220 591", "184220591"},
      {"  246 813 57  ", "24681357"},
      {"Studio_mac1", "Studio_mac1"},
  };
  for (const Case& c : cases) {
    const QStringList before = FRB::mainGetFav();
    book.openAddDialog();
    fillAndPress("mv-ab-add-dialog", {c.typed, "", ""}, "Save");
    if (c.stored.isEmpty()) {
      ASSERT_TRUE(isOpen("mv-ab-add-dialog")) << c.typed.toStdString();
      EXPECT_TRUE(textsIn(dialog("mv-ab-add-dialog")).contains(refused)) << c.typed.toStdString();
      EXPECT_EQ(FRB::mainGetFav(), before) << c.typed.toStdString();
      fillAndPress("mv-ab-add-dialog", {c.typed, "", ""}, "Cancel");
    } else {
      ASSERT_TRUE(waitForRow(book, c.stored)) << c.typed.toStdString();
      EXPECT_TRUE(FRB::mainGetFav().contains(c.stored)) << c.typed.toStdString();
    }
    EXPECT_TRUE(pumpUntil([&] { return !isOpen("mv-ab-add-dialog"); })) << c.typed.toStdString();
  }
  EXPECT_FALSE(FRB::mainGetFav().contains("helloworld"));
}

// Machines the user adds by hand take the core's online answer: a peer the
// simulated core plays answers as it plays it (online, or offline for good), and
// one it cannot answer for is unknown, not offline: its Connect stays offered.
TEST_F(AddressBookTest, HandAddedMachinesTakeTheCoresOnlineAnswer) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  link_->token.clear();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "555123987"));
  struct Case {
    const char* typed;
    const char* id;
    bool connectable;
    const char* status;  // the row's status text
  } cases[] = {
      {"111 222 333", "111222333", true, "Online"},          // waits for the person at the peer
      {"222 333 444", "222333444", true, "Online"},          // two-factor
      {"444 555 777", "444555777", false, ""},               // offline for ever
      {"400 500 600", "400500600", true, "Status unknown"},  // no peer plays it
  };
  for (const Case& c : cases) {
    book.openAddDialog();
    fillAndPress("mv-ab-add-dialog", {c.typed, "", ""}, "Save");
    ASSERT_TRUE(waitForRow(book, c.id)) << c.id;
  }
  onlineAnswer();
  for (const Case& c : cases) {
    MvBtn* connect = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      settle();
      book.rebuildNow();
      QWidget* row = book.findChild<QWidget*>(QString("mv-ab-row-") + c.id);
      connect = row ? row->findChild<MvBtn*>("mv-ab-connect") : nullptr;
      return connect && connect->isEnabled() == c.connectable;
    })) << c.id;
    QWidget* row = book.findChild<QWidget*>(QString("mv-ab-row-") + c.id);
    const QStringList texts = textsIn(row);
    if (*c.status) {
      EXPECT_TRUE(texts.contains(c.status)) << c.id << texts.join(" | ").toStdString();
    }
    EXPECT_EQ(row->findChild<QWidget*>("mv-ab-files")->isEnabled(), c.connectable) << c.id;
  }
}

TEST_F(AddressBookTest, SignedInTheDialogsChangeTheCloudBook) {
  signIn();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "700100200"));

  book.openAddDialog();
  fillAndPress("mv-ab-add-dialog", {"700 100 200", "", ""}, "Save");
  EXPECT_TRUE(textsIn(dialog("mv-ab-add-dialog")).contains("Already in your address book."));
  fillAndPress("mv-ab-add-dialog", {"555 000 111", "Studio", "home"}, "Save");
  ASSERT_TRUE(waitForRow(book, "555000111"));
  EXPECT_TRUE(pumpUntil([&] { return !isOpen("mv-ab-add-dialog"); }));
  EXPECT_EQ(cloudEntry("555000111")["alias"].toString(), "Studio");
  EXPECT_EQ(cloudEntry("555000111")["tags"].toArray(), QJsonArray{"HOME"});
  EXPECT_TRUE(cloud_.account.addressBookTags(kHomeAnna).contains("HOME"));
  // Nothing of it went to the local favourites.
  EXPECT_FALSE(FRB::mainGetFav().contains("555000111"));

  MvAbRow lab;
  for (const MvAbRow& r : book.rows())
    if (r.peer.id == "700100200") lab = r;
  book.openEditDialog(lab);
  fillAndPress("mv-ab-edit-dialog", {"Lab iMac", "FAMILY"}, "Save");
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return ab().queuedRequests() == 0 && cloudEntry("700100200")["alias"] == "Lab iMac";
  }));
  EXPECT_EQ(cloudEntry("700100200")["tags"].toArray(), QJsonArray{"FAMILY"});

  book.openEditDialog(lab);
  fillAndPress("mv-ab-edit-dialog", {"Lab iMac", "FAMILY"}, "mv-ab-remove");
  ASSERT_TRUE(waitForRow(book, "700100200", false));
  EXPECT_TRUE(cloudEntry("700100200").isEmpty());
}

// Each online-status answer sends the favourites again: the search the user is
// typing and the place in a scrolled list stay, and so do the rows.
TEST_F(AddressBookTest, OnlineAnswersKeepSearchAndPlace) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  QStringList many;
  for (int i = 0; i < 30; ++i) many << QString("\"1000000%1\"").arg(i, 2, 10, QChar('0'));
  ASSERT_TRUE(cmSim().set("favourites", ("[" + many.join(',') + "]").toUtf8().constData()));
  link_->token.clear();
  MirvanAddressBook& book = openBook();
  shell_->resize(1100, 700);
  shell_->activateWindow();
  ASSERT_TRUE(waitForRow(book, "100000029"));
  settle();
  QPointer<QLineEdit> search = book.findChild<MvInput*>("mv-ab-search")->field();
  search->setFocus();
  QTest::keyClicks(search, "1000");
  settle();
  auto* list = book.findChild<QAbstractScrollArea*>("mv-ab-rows");
  ASSERT_NE(list, nullptr);
  wheelDown(list->viewport(), 4);
  const int place = list->verticalScrollBar()->value();
  ASSERT_GT(place, 0);
  QPointer<QWidget> row = book.findChild<QWidget*>("mv-ab-row-100000010");
  ASSERT_TRUE(row);

  for (int answer = 0; answer < 3; ++answer) {
    onlineAnswer();
    settle();
    ASSERT_TRUE(search) << "answer " << answer;
    QTest::keyClicks(search, QString::number(answer));
    search->backspace();
    settle();
  }
  EXPECT_EQ(search->text(), "1000");
  EXPECT_TRUE(search->hasFocus());
  EXPECT_EQ(book.findChild<QAbstractScrollArea*>("mv-ab-rows")->verticalScrollBar()->value(),
            place);
  EXPECT_TRUE(row);
  EXPECT_EQ(book.findChild<MvText*>("mv-ab-count")->shownText(), "30 machines");
}

// The cloud's book holds the alias another member of the account gave a
// machine: an override in it turns nothing round.
TEST_F(AddressBookTest, AnAliasFromTheCloudCannotTurnAnIdRound) {
  cloud_.account.setAddressBook(
      kHomeAnna, {abRecord("700100200", QString::fromUtf8("Lab Mac \u202e"), "online", {"WORK"})},
      {"WORK"});
  signIn();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "700100200"));
  QWidget* row = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    row = book.findChild<QWidget*>("mv-ab-row-700100200");
    if (!row) row = book.findChild<QWidget*>("mv-ab-card-700 100 200");
    return row != nullptr;
  }));
  const QString shown = row->findChildren<MvText*>().value(0)->text();
  EXPECT_TRUE(shown.startsWith("Lab Mac")) << shown.toStdString();
  EXPECT_TRUE(mvIdStaysInOrderAfter(shown, "700100200"))
      << shown.toStdString() << " reads " << mvVisualOrder(shown + "   700100200").toStdString();
}

// The address book clicked again while shown: the new page still gets the
// favourites and their online state, and the online poll still asks for the
// cloud book's machines.
TEST_F(AddressBookTest, AddressBookClickedAgainStillHearsTheCore) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  signIn();
  QPointer<MirvanAddressBook> first = &openBook();
  ASSERT_TRUE(waitForRow(*first, "555123987"));
  clickNav("Address book");
  ASSERT_FALSE(first);
  MirvanAddressBook* book = shell_->findChild<MirvanAddressBook*>();
  ASSERT_NE(book, nullptr);
  auto favourite = [&](bool online) {
    return pumpUntil([&] {
      settle();
      book->rebuildNow();
      for (const MvAbRow& r : book->rows())
        if (r.peer.id == "555123987") return r.online == online;
      return false;
    });
  };
  onlineAnswer();
  EXPECT_TRUE(favourite(true)) << "the favourites never reached the page built again";
  ASSERT_TRUE(cmSim().set("presence", R"({"555123987":false})"));
  onlineAnswer();
  EXPECT_TRUE(favourite(false)) << "the online dots stopped following the core";

  advance(MvOnlinePoller::kPeriodMs);
  EXPECT_NE(cmSim().lastArgs("query_onlines").find("700100200"), std::string::npos)
      << cmSim().lastArgs("query_onlines");
}

// A signed-in user's tag change ends on the row and in the cloud, to a tag the
// book has, a new one or none; an edit of the name alone keeps it there.
TEST_F(AddressBookTest, SignedInTagChangesEndOnTheRowAndInTheCloud) {
  signIn();
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "700100200"));
  auto lab = [&] {
    for (const MvAbRow& r : book.rows())
      if (r.peer.id == "700100200") return r;
    return MvAbRow{};
  };
  auto settled = [&] {
    return pumpUntil([&] {
      settle();
      book.rebuildNow();
      return ab().queuedRequests() == 0;
    });
  };
  for (const QString tag : {"", "WORK", "HOME", "WORK"}) {
    book.openEditDialog(lab());
    fillAndPress("mv-ab-edit-dialog", {"Lab Mac", tag}, "Save");
    ASSERT_TRUE(settled()) << tag.toStdString();
    EXPECT_EQ(lab().tag, tag) << tag.toStdString();
    EXPECT_EQ(cloudEntry("700100200")["tags"].toArray(),
              tag.isEmpty() ? QJsonArray() : QJsonArray{tag})
        << tag.toStdString();
  }
  book.openEditDialog(lab());
  fillAndPress("mv-ab-edit-dialog", {"Lab iMac", "WORK"}, "Save");
  ASSERT_TRUE(settled());
  EXPECT_EQ(cloudEntry("700100200")["alias"].toString(), "Lab iMac");
  EXPECT_EQ(cloudEntry("700100200")["tags"].toArray(), QJsonArray{"WORK"});
  EXPECT_EQ(lab().tag, "WORK");
}

// "Unremember Password" goes once the password is forgotten.
TEST_F(AddressBookTest, ForgetPasswordLeavesTheEditDialog) {
  link_->token.clear();
  FRB::mainSetPeerOption("555123987", "password-remembered", "Y");
  MirvanAddressBook& book = openBook();
  ASSERT_TRUE(waitForRow(book, "555123987"));
  for (const MvAbRow& r : book.rows())
    if (r.peer.id == "555123987") book.openEditDialog(r);
  settle();
  QWidget* content = dialog("mv-ab-edit-dialog");
  ASSERT_NE(content, nullptr);
  QWidget* box = content;
  while (box && !qobject_cast<CustomAlertDialog*>(box)) box = box->parentWidget();
  ASSERT_NE(box, nullptr);
  auto* forget = box->findChild<QWidget*>("mv-forget-password");
  ASSERT_NE(forget, nullptr);
  ASSERT_TRUE(forget->isVisible());
  QTest::mouseClick(forget, Qt::LeftButton);
  settle();
  EXPECT_FALSE(FRB::mainPeerHasPassword("555123987"));
  EXPECT_FALSE(forget->isVisible());
  EXPECT_TRUE(isOpen("mv-ab-edit-dialog"));
}

TEST_F(AddressBookTest, OnlineRowsOfferTheSystemMonitorOnceRegistered) {
  ASSERT_TRUE(cmSim().set("presence_delay_ms", "0"));
  QStringList shown;
  mvSetSystemMonitorHook({[](const QString& platform) { return platform == "macOS"; },
                          [&shown](QWidget*, const QString& id) { shown << id; }});
  struct Unhook {
    ~Unhook() { mvSetSystemMonitorHook({}); }
  } unhook;
  MirvanAddressBook& book = openBook();
  auto action = [&](const QString& id, const char* name) -> QWidget* {
    auto* row = shell_->findChild<QWidget*>("mv-ab-row-" + id);
    return row ? row->findChild<QWidget*>(name) : nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    book.rebuildNow();
    return action("123456789", "mv-ab-monitor") && action("135792468", "mv-wol");
  }));
  // Offline: Wake-on-LAN instead; online on another platform: nothing.
  EXPECT_EQ(action("135792468", "mv-ab-monitor"), nullptr);
  EXPECT_EQ(action("555123987", "mv-ab-monitor"), nullptr);
  QTest::mouseClick(action("123456789", "mv-ab-monitor"), Qt::LeftButton);
  EXPECT_EQ(shown, QStringList{"123456789"});
}

// ---------------------------------------------------------------- peer actions

namespace {

struct ActionLog {
  QStringList calls;
  PeerActionDeps deps(bool canAdd, bool saveRecent) {
    PeerActionDeps d;
    d.canAddToAb = [canAdd] { return canAdd; };
    d.saveRecentToAb = [this, saveRecent] {
      calls << "option";
      return saveRecent;
    };
    d.addToAb = [this](const QString& id) { calls << "ab " + id; };
    d.openRemoteDesktop = [this](const QString& id) { calls << "remote " + id; };
    d.openFileTransfer = [this](const QString& id) { calls << "files " + id; };
    d.openPortForward = [this](const QString& id, bool rdp) {
      calls << QString("forward %1%2").arg(id, rdp ? " rdp" : "");
    };
    d.updateLanPeers = [this] { calls << "lan refresh"; };
    d.lanPeers = [] {
      return QMap<QString, QJsonObject>{
          {"135792468",
           {{"192.0.2.20", "3c:22:fb:10:aa:01"}, {"192.0.2.21", "3c:22:fb:10:aa:02"}}}};
    };
    d.localIpv4 = [] { return QStringList{"192.0.2.5"}; };
    d.wol = [this](const QString& id, const QStringList& ips) {
      calls << "wol " + id + " " + ips.join(",");
    };
    d.showWolNote = [this] { calls << "note"; };
    d.toast = [this](const QString& text) { calls << "toast " + text; };
    d.translate = [](const QString& t) { return t == "android_sending_wol" ? "Sending: " : t; };
    return d;
  }
};

}  // namespace

TEST(PeerActionsTest, ConnectOpensTheWindowOfItsKindForTheIdWithoutSpaces) {
  struct Case {
    const char* id;
    PeerConnectFlags flags;
    bool canAdd, saveRecent;
    QStringList expected;
  } cases[] = {
      // Without the permission the option is not even read.
      {"123 456 789", {}, false, true, {"remote 123456789"}},
      {"a_123456789", {.isFileTransfer = true}, false, false, {"files a_123456789"}},
      {"42", {.isFileTransfer = true, .isRDP = true}, false, false, {"files 42"}},
      {"42", {.isTcpTunneling = true}, false, false, {"forward 42"}},
      {"42", {.isRDP = true}, false, false, {"forward 42 rdp"}},
      // Only spaces go: a tab stays in the ID.
      {"1 2\t3", {}, true, true, {"option", "ab 12\t3", "remote 12\t3"}},
      {"12", {}, true, false, {"option", "remote 12"}},
      {"", {}, true, true, {}},
  };
  for (const Case& c : cases) {
    ActionLog log;
    PeerActions::connect(log.deps(c.canAdd, c.saveRecent), nullptr, c.id, c.flags);
    EXPECT_EQ(log.calls, c.expected) << c.id;
  }
}

TEST(PeerActionsTest, WakeOnLanNeedsALanEntry) {
  ActionLog known;
  PeerActions::wakeOnLan(known.deps(false, false), "135792468");
  EXPECT_EQ(known.calls,
            (QStringList{
                "lan refresh", "wol 135792468 192.0.2.5",
                "toast Sending: 192.0.2.20 (3c:22:fb:10:aa:01),192.0.2.21 (3c:22:fb:10:aa:02)"}));
  ActionLog unknown;
  PeerActions::wakeOnLan(unknown.deps(false, false), "987654321");
  EXPECT_EQ(unknown.calls, (QStringList{"lan refresh", "note"}));
}
