// The host side as the App's two processes show it, on real windows and engines
// over the simulated core: the --cm window's tabs follow the controllers and the
// shell's closeConnection closes them, and the main window's active-session page
// lists the controllers of its own session object and disconnects them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "cm_fixture.h"
#include "common/custom_alert_dialog.h"
#include "desktop/cm/cm_window.h"
#include "desktop/cm/server_page.h"
#include "desktop/pages/desktop_onboarding_page.h"
#include "desktop/pages/mv_status_pages.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "memory_keychain.h"
#include "models/chat_model.h"
#include "models/engine_shell_core.h"
#include "models/server_model.h"
#include "models/shell_window.h"
#include "shell/app.h"
#include "shell/window_pages.h"

namespace mirvan::testing {
namespace {

class CmShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureGuiApp();
    ASSERT_TRUE(dir_.isValid());
    chmod(dir_.path().toLocal8Bit().constData(), 0700);
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/state/Mirvan"));
    qputenv("MIRVAN_SIM_CONFIG_DIR", (dir_.path() + "/core").toUtf8());
    qputenv("XDG_STATE_HOME", (dir_.path() + "/state").toUtf8());
    cmSim().reset();
    registerWindowPages();
  }
  void TearDown() override {
    app_.reset();
    host_.reset();
    cmSim().drain();
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }

  void start(const QStringList& args) {
    host_ = std::make_unique<WindowHost>();
    MirvanApp::Options o;
    o.makeCore =
        mvEngineShellCoreFactory({"--core-lib=" + qEnvironmentVariable("MIRVAN_CORE_LIB")});
    o.window.preferencesPath = dir_.path() + "/prefs.ini";
    o.window.keychain = [] { return std::make_unique<MemoryKeychain>(); };
    o.env = [this](const char*) { return dir_.path(); };
    o.exit = [](int) {};
    app_ = std::make_unique<MirvanApp>(*host_, o);
    app_->main(args);
  }
  template <class T>
  T* inWindow(const char* name = nullptr) {
    QWidget* w = host_ && host_->hasWindow(0) ? host_->window(0) : nullptr;
    if (!w) return nullptr;
    return name ? w->findChild<T*>(QString::fromLatin1(name)) : w->findChild<T*>();
  }
  void play(const std::string& json) {
    ASSERT_TRUE(cmSim().play(json.c_str())) << json;
    cmSim().drain();
  }

  QTemporaryDir dir_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<MirvanApp> app_;
};

TEST_F(CmShellTest, TheCmWindowFollowsTheControllersAndTheShellClosesItsTabs) {
  start({"--cm"});
  DesktopServerPage* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (page = inWindow<DesktopServerPage>()) != nullptr; }, 10000));
  EXPECT_TRUE(page->showsWaiting());
  // The events arrive on the core's "main" stream, through the page's fallback receiver.
  play(R"({"steps":[)" + arrive(1, "Olga", "612345789") + "," + step("login", 1) + "," +
       arrive(2, "Desk", "417233908") + "," + step("login", 2) + "]}");
  ASSERT_TRUE(pumpUntil([&] { return page->model()->tabController().length() == 2; }, 10000));
  ASSERT_NE(app_->shell(0), nullptr);

  app_->shell(0)->closeConnection(QStringLiteral("1"));
  EXPECT_EQ(page->model()->tabController().indexOf("1"), -1);
  app_->shell(0)->closeConnection(QStringLiteral("9"));
  EXPECT_EQ(page->model()->tabController().length(), 1);
  auto shown = [&] { return host_->hasWindow(0) && host_->isVisible(0); };
  EXPECT_TRUE(shown());
  // Without a key the selected tab goes; with none left the window closes and
  // every connection ends.
  app_->shell(0)->closeConnection();
  ASSERT_TRUE(pumpUntil([&] { return !shown(); }, 10000));
  EXPECT_NE(cmSim().history("cm_close_connection").find("[2]"), std::string::npos);
}

TEST_F(CmShellTest, TheCmWindowHasOneTitleBarAndOpensWhollyOnTheScreen) {
  start({"--cm"});
  DesktopServerPage* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (page = inWindow<DesktopServerPage>()) != nullptr; }, 10000));
  QWidget* window = host_->window(0);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }, 10000));
  // The page's bar (its close button, the drag that moves the window) is the only one.
  EXPECT_NE(inWindow<QWidget>("cmWaitingClose"), nullptr);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint))
      << "a window manager draws its own title bar above the page's";
  ASSERT_NE(window->screen(), nullptr);
  const QRect area = window->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(window->frameGeometry()))
      << "the window opens at (" << window->frameGeometry().x() << ","
      << window->frameGeometry().y() << ") " << window->frameGeometry().width() << "x"
      << window->frameGeometry().height() << ", past a screen of " << area.width() << "x"
      << area.height();

  // Where the screen has room, the window keeps its size in the screen's bottom-right corner.
  struct Case {
    QRect screen;
    QRect frame;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1600, 1000}, {1180, 360, 420, 640}},
      {{0, 30, 1600, 970}, {1180, 360, 420, 640}},  // a bar across the top
      {{0, 0, 1024, 600}, {604, 0, 420, 600}},
      {{200, 0, 300, 500}, {200, 0, 300, 500}},
  };
  for (const Case& c : cases) EXPECT_EQ(mvCmFirstFrame({420, 640}, c.screen), c.frame);
}

TEST_F(CmShellTest, TheWindowManagersCloseAsksBeforeItEndsTheConnections) {
  start({"--cm"});
  DesktopServerPage* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (page = inWindow<DesktopServerPage>()) != nullptr; }, 10000));
  play(R"({"steps":[)" + arrive(1, "Olga", "612345789") + "," + step("login", 1) + "," +
       arrive(2, "Desk", "417233908") + "]}");
  ASSERT_TRUE(pumpUntil([&] { return page->model()->tabController().length() == 2; }, 10000));
  QWidget* window = host_->window(0);
  auto question = [&]() -> kit::CustomAlertDialog* {
    QWidget* top = host_->window(0);
    if (!top) return nullptr;
    QCheckBox* box = nullptr;
    for (auto* b : top->findChildren<QCheckBox*>("confirmClosingTabs"))
      if (b->isVisible()) box = b;
    for (QWidget* w = box; w; w = w->parentWidget())
      if (auto* d = qobject_cast<kit::CustomAlertDialog*>(w)) return d;
    return nullptr;
  };
  // What the window manager's X and `wmctrl -c` do.
  window->close();
  ASSERT_TRUE(pumpUntil([&] { return question() != nullptr; }, 10000));
  EXPECT_TRUE(host_->isVisible(0));
  EXPECT_EQ(cmSim().callCount("cm_close_connection"), 0);
  QTest::keyClick(question(), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return question() == nullptr; }, 10000));
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(host_->isVisible(0));
  EXPECT_EQ(page->model()->tabController().length(), 2);
  EXPECT_EQ(cmSim().callCount("cm_close_connection"), 0);

  window->close();
  ASSERT_TRUE(pumpUntil([&] { return question() != nullptr; }, 10000));
  QWidget* ok = question()->findChild<QWidget*>("dialogButton:OK");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
  ASSERT_TRUE(pumpUntil([&] { return !host_->hasWindow(0) || !host_->isVisible(0); }, 10000));
  cmSim().drain();
  const std::string closed = cmSim().history("cm_close_connection");
  EXPECT_NE(closed.find("[1]"), std::string::npos) << closed;
  EXPECT_NE(closed.find("[2]"), std::string::npos) << closed;
}

TEST_F(CmShellTest, TheChatOpensWhereTheCmWindowStandsAndClosesBackToItsSize) {
  start({"--cm"});
  DesktopServerPage* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (page = inWindow<DesktopServerPage>()) != nullptr; }, 10000));
  play(R"({"steps":[)" + arrive(1, "Desk", "417233908") + "," + step("login", 1) + "]}");
  QWidget* chatButton = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    chatButton = inWindow<QWidget>("cmChatButton");
    return chatButton && chatButton->isVisible();
  }, 10000));
  const QRect placed(40, 30, 420, 640);
  host_->setFrame(0, placed);
  // The controller's last input lies well before the user's clicks.
  auto click = [&] {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(cmSim().set("click_time", std::to_string(now - 5000).c_str()));
    QTest::mouseClick(chatButton, Qt::LeftButton, {}, chatButton->rect().center());
  };
  click();
  ASSERT_TRUE(pumpUntil([&] { return page->chat()->isShowCMChatPage(); }, 10000));
  EXPECT_EQ(host_->frame(0), QRect(40, 30, 600, 640));
  click();
  ASSERT_TRUE(pumpUntil([&] { return !page->chat()->isShowCMChatPage(); }, 10000));
  EXPECT_EQ(host_->frame(0), placed);
}

TEST_F(CmShellTest, TheMainWindowListsItsControllersAndDisconnectsThem) {
  start({});
  // A fresh configuration starts on the first-run page; the user skips it.
  DesktopOnboardingPage* firstRun = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (firstRun = inWindow<DesktopOnboardingPage>()) != nullptr; },
                        10000));
  firstRun->skip();
  // The user opens the page from the side bar.
  kit::MirvanSidebar* sidebar = nullptr;
  ASSERT_TRUE(
      pumpUntil([&] { return (sidebar = inWindow<kit::MirvanSidebar>()) != nullptr; }, 10000));
  ASSERT_TRUE(sidebar->props().onSelect);
  sidebar->props().onSelect(kit::MvNavItem::session);
  kit::MirvanActiveSession* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (page = inWindow<kit::MirvanActiveSession>()) != nullptr; }));
  auto rows = [&] { return page->findChildren<QWidget*>("sessionRow").size(); };
  EXPECT_EQ(rows(), 0);
  // The main window's model learns of them from its poll of the core's list.
  play(R"({"steps":[)" + arrive(1, "Olga", "612345789") + "," + step("login", 1) + "," +
       arrive(2, "Desk", "417233908", R"("file_transfer":true)") + "," + step("login", 2) + "]}");
  ASSERT_TRUE(pumpUntil([&] { return rows() == 2; }, 10000));

  QWidget* disconnect = page->findChild<QWidget*>("disconnect:1");
  ASSERT_NE(disconnect, nullptr);
  QTest::mouseClick(disconnect, Qt::LeftButton, {}, disconnect->rect().center());
  cmSim().drain();
  EXPECT_EQ(cmSim().lastArgs("cm_close_connection"), "[1]");
  ASSERT_TRUE(pumpUntil([&] { return rows() == 1; }, 10000));
  EXPECT_NE(page->findChild<QWidget*>("disconnect:2"), nullptr);
}

}  // namespace
}  // namespace mirvan::testing
