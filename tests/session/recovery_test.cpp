// The session's prompts and how it comes back by itself: which prompt opens
// which dialog, the auto-reconnect and message-box retry delays, Cancel
// withdrawing an armed reconnect, and the offline wait's window, reports,
// pause, resume and give-up, all on a manual clock.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <QDateTime>
#include <atomic>

#include "common/dialog_widgets.h"
#include "models/ffi.h"
#include "session_fakes.h"

// The wall clock of this test program, moved by WallClockJump: every reader of
// the time of day (Qt's and the C library's) sees the jump; the monotonic
// clock does not move.
namespace {
std::atomic<long long> gWallOffsetMs{0};

void shiftByWallJump(timespec* ts) {
  const long long offset = gWallOffsetMs.load();
  if (!ts || offset == 0) return;
  long long ns = ts->tv_nsec + (offset % 1000) * 1'000'000;
  ts->tv_sec += offset / 1000 + ns / 1'000'000'000;
  ns %= 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --ts->tv_sec;
  }
  ts->tv_nsec = ns;
}
}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) noexcept {
  const int rc = static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
  if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) shiftByWallJump(ts);
  return rc;
}

extern "C" int gettimeofday(timeval* __restrict tv, void* __restrict) noexcept {
  timespec ts{};
  const int rc = clock_gettime(CLOCK_REALTIME, &ts);
  if (rc == 0) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return rc;
}

extern "C" time_t time(time_t* out) noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

namespace mirvan::testing {
namespace {

std::string box(const char* type, const char* title, const char* text, const char* extra = "") {
  return std::string(R"({"name":"msgbox","type":")") + type + R"(","title":")" + title +
         R"(","text":")" + text + R"(","link":"")" + extra + "}";
}
const std::string kLost = box("connecting", "Connection Error", "Connection lost. Reconnecting...");
const std::string kOffline = R"({"name":"msgbox","isOffline":true})";
const std::string kRetryBox = box("error", "Connection Error", "Timeout", R"(,"hasRetry":true)");
const std::string kPlainBox = box("error", "Connection Error", "Refused");
const std::string kPeerInfo =
    R"({"name":"peer_info","version":"1","username":"u","hostname":"h","platform":"Linux",
        "sas_enabled":"false","current_display":"0",
        "displays":"[{\"x\":0,\"y\":0,\"width\":800,\"height\":600}]"})";

// Moves this program's wall clock by `ms` while it lives.
class WallClockJump {
 public:
  explicit WallClockJump(long long ms) { gWallOffsetMs = ms; }
  ~WallClockJump() { gWallOffsetMs = 0; }
};

class RecoveryTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override { start(false); }
  void start(bool fileTransfer) {
    ffi = std::make_unique<FFI>();
    ffi->start("123", fileTransfer);
    serviceCalls.clear();
    core.calls.clear();
  }
  SessionRecovery& recovery() { return ffi->ffiModel().recovery(); }
  // The times (on the manual clock) at which the session asked to reconnect.
  std::vector<long long> reconnectTimes;
  void advanceRecording(int ms) {
    const long long end = schedule.now() + ms;
    while (schedule.now() < end) {
      const int before = core.count("session_reconnect");
      schedule.advance(1);
      if (core.count("session_reconnect") > before) reconnectTimes.push_back(schedule.now());
    }
  }
  std::unique_ptr<FFI> ffi;
};

// ---- The prompt table -----------------------------------------------------------

struct PromptCase {
  const char* name;
  bool afterPeerInfo;
  std::string event;
  QStringList expected;  // service calls, in order
};

TEST_F(RecoveryTest, EachPromptOpensItsDialog) {
  const PromptCase cases[] = {
      {"offline prompt without other keys", false, kOffline, {"dismissAll", "showOfflineWaiting"}},
      {"lost connection of a remote session", false, kLost, {"dismissAll"}},
      {"connecting with another text",
       false,
       box("connecting", "Connecting", "Please wait"),
       {"msgBox(connecting: Please wait)"}},
      {"relay handshake under an error type",
       false,
       box("error-x", "Oops", "bad HTTP Format here"),
       {"msgBox(error-x: Could not establish a secure connection to the relay server. Please "
        "check your network and try again.)"}},
      {"relay handshake under a Connection title",
       false,
       box("info", "Connection Error", "http format"),
       {"msgBox(info: Could not establish a secure connection to the relay server. Please check "
        "your network and try again.)"}},
      {"http format elsewhere is shown as it is",
       false,
       box("info", "Note", "http format"),
       {"msgBox(info: http format)"}},
      {"password before the session",
       false,
       box("input-password", "Password Required", ""),
       {"showPasswordDialog(123)"}},
      {"password waiting for accept",
       false,
       box("input-password-waiting", "Password Required", ""),
       {"showPasswordDialog(123, waiting)"}},
      {"password after the session", true, box("input-password", "Password Required", ""), {}},
      {"wrong password",
       true,
       box("re-input-password", "Wrong Password", "again?"),
       {"showWrongPasswordDialog"}},
      {"two-factor, wrong code",
       false,
       box("input-2fa", "2FA", "Wrong 2FA Code"),
       {"showTfaDialog(1)"}},
      {"two-factor, code used",
       false,
       box("input-2fa", "2FA", "This code was already used, wait for the next one"),
       {"showTfaDialog(2)"}},
      {"two-factor, clock off",
       false,
       box("input-2fa", "2FA",
           "The clock on this computer is off, the code can't be checked. Fix the time on this "
           "computer."),
       {"showTfaDialog(3)"}},
      {"two-factor, first ask", false, box("input-2fa", "2FA", ""), {"showTfaDialog(0)"}},
      {"restarting", true, box("restarting", "Restarting", "wait"), {"msgBox(restarting: wait)"}},
      {"host notice",
       true,
       box("on-mac-input", "Permission", "grant"),
       {"msgBox(on-mac-input: grant)"}},
      {"missing title", false, R"({"name":"msgbox","type":"error","text":"x","link":""})", {}},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    if (c.afterPeerInfo) {
      send(*ffi, kPeerInfo);
      serviceCalls.clear();
    }
    lastMsgBox.reset();
    send(*ffi, c.event);
    EXPECT_EQ(serviceCalls, c.expected) << serviceCalls.join("; ").toStdString();
  }
}

TEST_F(RecoveryTest, MessageBoxOptionsFollowTheType) {
  send(*ffi, box("restarting", "Restarting", "wait"));
  ASSERT_TRUE(lastMsgBox);
  EXPECT_EQ(lastMsgBox->hasCancel, false);
  EXPECT_TRUE(lastMsgBox->tag.isEmpty());
  send(*ffi, box("on-mac-screen-input", "Permission", "grant"));
  EXPECT_EQ(lastMsgBox->tag, "mv-host-notice");
  EXPECT_EQ(lastMsgBox->hasCancel, std::nullopt);
  send(*ffi, box("notmac-screen", "Permission", "grant"));
  EXPECT_TRUE(lastMsgBox->tag.isEmpty());
}

TEST_F(RecoveryTest, QuietSessionIgnoresItsPrompts) {
  ffi->setQuiet(true);
  for (const std::string& ev : {kOffline, kLost, kRetryBox, box("input-password", "P", "")})
    send(*ffi, ev);
  EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join("; ").toStdString();
  schedule.advance(120'000);
  EXPECT_EQ(core.count("session_reconnect"), 0);
}

// ---- Auto-reconnect ----------------------------------------------------------------

TEST_F(RecoveryTest, LostConnectionReconnectsAfterGrowingDelaysUnderTheBanner) {
  for (int i = 0; i < 6; ++i) {
    send(*ffi, kLost);
    EXPECT_TRUE(recovery().autoReconnect().active());
    advanceRecording(15'000);
  }
  ASSERT_EQ(reconnectTimes.size(), 6u);
  std::vector<long long> delays;
  long long reported = 0;
  for (long long t : reconnectTimes) {
    delays.push_back(t - reported);
    reported += 15'000;
  }
  EXPECT_EQ(delays, (std::vector<long long>{1000, 2000, 4000, 8000, 15000, 15000}));
  EXPECT_FALSE(serviceCalls.filter("msgBox").size());
  // The peer is back: the banner goes, and the next outage starts over.
  send(*ffi, kPeerInfo);
  EXPECT_FALSE(recovery().autoReconnect().active());
  reconnectTimes.clear();
  send(*ffi, kLost);
  advanceRecording(1000);
  EXPECT_EQ(reconnectTimes.size(), 1u);
}

TEST_F(RecoveryTest, LostFileTransferShowsTheBoxAndReconnectsThroughLoading) {
  start(true);
  send(*ffi, kLost);
  EXPECT_EQ(serviceCalls, QStringList{"msgBox(connecting: Connection lost. Reconnecting...)"});
  schedule.advance(999);
  EXPECT_EQ(core.count("session_reconnect"), 0);
  schedule.advance(1);
  EXPECT_TRUE(core.calls.contains("session_reconnect(ft_123)"));
  EXPECT_TRUE(serviceCalls.contains("showLoading(Connecting...)"));
}

TEST_F(RecoveryTest, PasswordPromptOfAnEstablishedSessionLeavesTheReconnect) {
  send(*ffi, kPeerInfo);
  send(*ffi, kLost);
  send(*ffi, box("input-password", "Password Required", ""));
  EXPECT_TRUE(recovery().autoReconnect().active());
  EXPECT_TRUE(recovery().reconnectPending());
  send(*ffi, box("re-input-password", "Wrong Password", "again?"));
  EXPECT_FALSE(recovery().autoReconnect().active());
  EXPECT_FALSE(recovery().reconnectPending());
}

// ---- Message-box retry -----------------------------------------------------------------

TEST_F(RecoveryTest, RetryableBoxesDoubleTheirWaitUpToAnHour) {
  std::vector<long long> delays;
  for (int i = 0; i < 14; ++i) {
    const long long shown = schedule.now();
    send(*ffi, kRetryBox);
    const int before = core.count("session_reconnect");
    while (core.count("session_reconnect") == before) schedule.advance(1000);
    delays.push_back((schedule.now() - shown) / 1000);
    if (i == 4) {
      send(*ffi, kPlainBox);  // one box without retry starts over
      EXPECT_EQ(recovery().reconnectCount(), 1);
    }
  }
  EXPECT_EQ(delays, (std::vector<long long>{1, 2, 4, 8, 16, 1, 2, 4, 8, 16, 32, 64, 128, 256}));
  for (int i = 0; i < 6; ++i) send(*ffi, kRetryBox);
  EXPECT_EQ(recovery().reconnectCount(), 3600);
  send(*ffi, kRetryBox);
  EXPECT_EQ(recovery().reconnectCount(), 3600);
  const int before = core.count("session_reconnect");
  schedule.advance(3600 * 1000 - 1);
  EXPECT_EQ(core.count("session_reconnect"), before);
  schedule.advance(1);
  EXPECT_EQ(core.count("session_reconnect"), before + 1);
}

// Cancel is pressed only on a box that shows it: a retryable box of a type
// with Cancel, and the lost connection of a file transfer ("connecting").
TEST_F(RecoveryTest, CancelWithdrawsTheArmedReconnect) {
  struct Case {
    const char* name;
    bool fileTransfer;
    std::string prompt;
  };
  const Case cases[] = {{"retryable box", false,
                         box("connecting", "Connecting", "Relay busy", R"(,"hasRetry":true)")},
                        {"lost file transfer", true, kLost}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.fileTransfer);
    send(*ffi, kRetryBox);
    send(*ffi, kRetryBox);
    send(*ffi, c.prompt);
    ASSERT_TRUE(lastMsgBox && lastMsgBox->onCancel);
    ASSERT_TRUE(kit::msgBoxButtonLabels(lastMsgBox->type, lastMsgBox->link, lastMsgBox->hasCancel)
                    .contains("Cancel"));
    ASSERT_TRUE(recovery().reconnectPending());
    lastMsgBox->onCancel();
    EXPECT_FALSE(recovery().reconnectPending());
    EXPECT_EQ(recovery().reconnectCount(), 1);
    schedule.advance(60'000);
    EXPECT_EQ(core.count("session_reconnect"), 0);
  }
}

// A retryable "error" box has no Cancel: its only answer is OK, and until the
// user gives it the armed reconnect runs at its time.
TEST_F(RecoveryTest, ARetryableErrorBoxOffersOnlyOk) {
  send(*ffi, kRetryBox);
  ASSERT_TRUE(lastMsgBox);
  EXPECT_EQ(kit::msgBoxButtonLabels(lastMsgBox->type, lastMsgBox->link, lastMsgBox->hasCancel),
            QStringList{"OK"});
  schedule.advance(1000);
  EXPECT_EQ(core.count("session_reconnect"), 1);
}

// ---- Offline wait ------------------------------------------------------------------------

TEST_F(RecoveryTest, OfflineWaitRetriesEveryFiveSecondsThenGivesUpAtSixty) {
  send(*ffi, kOffline);
  ASSERT_TRUE(offlineCountdown);
  EXPECT_EQ(offlineCountdown->get(), 60);
  // The peer stays offline: every reconnect brings another report.
  std::vector<long long> reconnects;
  for (int ms = 0; ms < 60'000; ms += 100) {
    const int before = core.count("session_reconnect");
    schedule.advance(100);
    if (core.count("session_reconnect") > before) {
      reconnects.push_back(schedule.now());
      send(*ffi, kOffline);
    }
    if (schedule.now() == 20'000) {
      EXPECT_EQ(offlineCountdown->get(), 40);
    }
  }
  // Reports at 0, 5, ... 50 s retry; the one at 55 s has 5 s left and the
  // twelfth report retries no more.
  EXPECT_EQ(reconnects.size(), 11u);
  EXPECT_EQ(reconnects.back(), 55'000);
  EXPECT_EQ(recovery().offlineWait().wait().attempts(), 12);
  EXPECT_EQ(serviceCalls.filter("showOfflineWaiting").size(), 1);
  EXPECT_EQ(serviceCalls.last(),
            "msgBox(error: The remote computer is offline. Make sure it is turned on, connected "
            "to the internet and running Zolta.)");
  EXPECT_EQ(lastMsgBox->title, "Connection Error");
  EXPECT_EQ(offlineCountdown->get(), 0);
  // Later reports show the final box again, without the waiting dialog.
  serviceCalls.clear();
  send(*ffi, kOffline);
  EXPECT_EQ(serviceCalls.size(), 1);
  EXPECT_TRUE(serviceCalls[0].startsWith("msgBox(error"));
}

TEST_F(RecoveryTest, OfflineWaitEndsAtItsDeadlineWithoutFurtherReports) {
  send(*ffi, kOffline);
  schedule.advance(59'999);
  EXPECT_TRUE(serviceCalls.filter("msgBox").isEmpty());
  EXPECT_EQ(offlineCountdown->get(), 1);
  schedule.advance(1);
  EXPECT_EQ(serviceCalls.filter("msgBox").size(), 1);
}

TEST_F(RecoveryTest, CountdownRoundsUpToWholeSeconds) {
  send(*ffi, kOffline);
  const MvOfflineWait& wait = recovery().offlineWait().wait();
  schedule.advance(999);  // 59.001 s left
  EXPECT_EQ(wait.secondsLeft(), 60);
  schedule.advance(1);  // 59 s
  EXPECT_EQ(wait.secondsLeft(), 59);
  schedule.advance(59'000);
  EXPECT_EQ(wait.secondsLeft(), 0);
}

TEST_F(RecoveryTest, HostUpdateWidensTheWindowUntilThePeerIsBack) {
  recovery().offlineWait().expectHostUpdate();
  send(*ffi, kOffline);
  EXPECT_EQ(offlineCountdown->get(), 240);
  EXPECT_EQ(recovery().offlineWait().wait().maxAttempts(), 48);
  for (int i = 1; i < 48; ++i) {
    schedule.advance(5000);
    send(*ffi, kOffline);
  }
  const int reconnects = core.count("session_reconnect");
  EXPECT_EQ(reconnects, 47);
  schedule.advance(5000);
  EXPECT_EQ(core.count("session_reconnect"), 47);  // 48 reports: no more retries
  send(*ffi, kPeerInfo);
  send(*ffi, kOffline);
  EXPECT_EQ(offlineCountdown->get(), 60);
  EXPECT_EQ(recovery().offlineWait().wait().maxAttempts(), 12);
}

TEST_F(RecoveryTest, AnotherPromptPausesTheWaitAndALaterReportResumesIt) {
  struct Case {
    const char* name;
    int resumeAt;        // ms of the next offline report
    int countdownAfter;  // seconds shown then (0: the wait ended)
  };
  const Case cases[] = {{"resumed with time left", 50'000, 10}, {"window over", 70'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    const long long t0 = schedule.now();
    send(*ffi, kOffline);
    schedule.advance(20'000);
    send(*ffi, kPlainBox);
    EXPECT_TRUE(serviceCalls.contains("dismissDialog(mv-offline-wait)"));
    EXPECT_TRUE(recovery().offlineWait().paused());
    const int reconnects = core.count("session_reconnect");
    schedule.advance(c.resumeAt - 20'000);
    EXPECT_EQ(core.count("session_reconnect"), reconnects);  // no timers while paused
    EXPECT_EQ(schedule.now() - t0, c.resumeAt);
    serviceCalls.clear();
    send(*ffi, kOffline);
    if (c.countdownAfter > 0) {
      EXPECT_EQ(offlineCountdown->get(), c.countdownAfter);
      EXPECT_TRUE(serviceCalls.contains("showOfflineWaiting"));
      schedule.advance(c.countdownAfter * 1000);
    }
    EXPECT_TRUE(serviceCalls.last().startsWith("msgBox(error: The remote computer is offline"))
        << serviceCalls.join("; ").toStdString();
  }
}

TEST_F(RecoveryTest, HostAnsweringReplacesAnActiveWaitWithConnecting) {
  send(*ffi, kOffline);
  serviceCalls.clear();
  send(*ffi, R"({"name":"connection_ready","secure":"true","direct":"false"})");
  EXPECT_EQ(serviceCalls,
            (QStringList{"dismissDialog(mv-offline-wait)", "showLoading(Connecting...)"}));
  EXPECT_FALSE(recovery().offlineWait().wait().started());
  // A paused wait is only reset.
  send(*ffi, kOffline);
  send(*ffi, kPlainBox);
  serviceCalls.clear();
  send(*ffi, R"({"name":"connection_ready","secure":"true","direct":"false"})");
  EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join("; ").toStdString();
  EXPECT_FALSE(recovery().offlineWait().wait().started());
}

TEST_F(RecoveryTest, CancelInTheWaitingDialogClosesTheConnectionForGood) {
  send(*ffi, kOffline);
  ASSERT_TRUE(offlineCancel);
  offlineCancel();
  EXPECT_TRUE(serviceCalls.contains("closeConnection"));
  EXPECT_TRUE(recovery().offlineWait().ended());
  serviceCalls.clear();
  send(*ffi, kOffline);
  schedule.advance(120'000);
  EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join("; ").toStdString();
  EXPECT_EQ(core.count("session_reconnect"), 0);
}

TEST_F(RecoveryTest, OfflinePromptOfAClosedSessionIsIgnored) {
  ffi->close();
  serviceCalls.clear();
  send(*ffi, kOffline);
  EXPECT_TRUE(serviceCalls.isEmpty());
}

// The wait is measured on the session clock, which by default is the
// monotonic clock: the wall clock jumping an hour either way while the peer is
// offline neither ends nor stretches it.
TEST_F(RecoveryTest, AWallClockJumpLeavesTheOfflineWaitAlone) {
  sessionServices().now = nullptr;
  send(*ffi, kOffline);
  const MvOfflineWait& wait = recovery().offlineWait().wait();
  const qint64 wallBefore = QDateTime::currentMSecsSinceEpoch();
  for (qint64 jump : {3'600'000LL, -3'600'000LL}) {
    SCOPED_TRACE(jump);
    WallClockJump jumped(jump);
    // The jump is real for whoever reads the wall clock.
    EXPECT_NEAR(double(QDateTime::currentMSecsSinceEpoch() - wallBefore), double(jump), 60'000);
    // Whole seconds, rounded up: 60 unless this test took over a second.
    EXPECT_GE(wait.secondsLeft(), 59);
    EXPECT_LE(wait.secondsLeft(), 60);
    send(*ffi, kOffline);
    EXPECT_FALSE(wait.givenUp());
    EXPECT_TRUE(serviceCalls.filter("msgBox").isEmpty());
  }
}

// ---- User sessions ---------------------------------------------------------------------

TEST_F(RecoveryTest, UserSessionListsReplaceEachOther) {
  send(
      *ffi,
      R"({"name":"set_users_sessions","content":"[{\"id\":1,\"domain\":\"d\",\"username\":\"ann\"},{\"id\":2.0,\"domain\":\"\",\"username\":\"bo\"}]"})");
  ASSERT_EQ(ffi->ffiModel().userSessions().size(), 2u);
  EXPECT_EQ(ffi->ffiModel().userSessions()[1], (UserSessionInfoDto{2, "", "bo"}));
  EXPECT_EQ(ffi->ffiModel().userSessions()[0].toString(),
            "UserSessionInfoDto(id: 1, domain: d, username: ann)");
  EXPECT_TRUE(serviceCalls.isEmpty());
  for (
      const char* bad :
      {R"({"name":"set_users_sessions","content":"{}"})",
       R"({"name":"set_users_sessions","content":"[{\"id\":\"1\",\"domain\":\"\",\"username\":\"x\"}]"})",
       R"({"name":"set_users_sessions"})", R"({"name":"select_user_session","content":"nope"})"}) {
    send(*ffi, bad);
    EXPECT_EQ(ffi->ffiModel().userSessions().size(), 2u) << bad;
  }
  EXPECT_TRUE(serviceCalls.isEmpty());
  send(*ffi, R"({"name":"set_users_sessions","content":"[]"})");
  EXPECT_TRUE(ffi->ffiModel().userSessions().empty());
}

TEST_F(RecoveryTest, UserSessionRequestWithoutAWindowClosesTheConnection) {
  canAskUserSession = false;
  send(
      *ffi,
      R"({"name":"select_user_session","content":"[{\"id\":1,\"domain\":\"\",\"username\":\"a\"}]"})");
  EXPECT_EQ(serviceCalls, (QStringList{"showSelectUserSession(123)", "closeConnection"}));
  EXPECT_EQ(core.count("session_on_session_select"), 0);
}

}  // namespace
}  // namespace mirvan::testing
