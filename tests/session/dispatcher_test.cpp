// The session event table: each name reaches its handler, unknown names and
// events after close do nothing, failures log the event name only.

#include <gtest/gtest.h>

#include "models/ffi.h"
#include "models/image_model.h"
#include "models/peer_states.h"
#include "models/window_engine.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

class DispatcherTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi = std::make_unique<FFI>();
    ffi->start("123");
    serviceCalls.clear();
    core.calls.clear();
  }
  std::unique_ptr<FFI> ffi;
};

struct RouteCase {
  const char* event;
  const char* expectedService;  // nullptr: no service is reached
};

class DispatcherRouteTest : public DispatcherTest,
                            public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DispatcherRouteTest, ReachesItsHandler) {
  const RouteCase& c = GetParam();
  send(*ffi, c.event);
  if (c.expectedService) {
    EXPECT_TRUE(serviceCalls.contains(QString::fromLatin1(c.expectedService)))
        << c.event << " reached " << serviceCalls.join("; ").toStdString();
  } else {
    EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join("; ").toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherRouteTest,
    ::testing::Values(
        RouteCase{R"({"name":"msgbox","type":"input-password","title":"t","text":"","link":""})",
                  "showPasswordDialog(123)"},
        RouteCase{R"({"name":"set_users_sessions","content":"[]"})", nullptr},
        RouteCase{R"({"name":"select_user_session","content":"[]"})", "showSelectUserSession(123)"},
        RouteCase{R"({"name":"clipboard","content":"secret text"})", "clipboard(secret text)"},
        RouteCase{R"({"name":"clipboard"})", "clipboard()"},
        RouteCase{R"({"name":"host_input_blocked"})", "hostInputBlocked"},
        RouteCase{R"({"name":"chat_client_mode","text":"hi"})", "chatReceive(-1, hi)"},
        RouteCase{R"({"name":"chat_server_mode","id":"7","text":"yo"})", "chatReceive(7, yo)"},
        RouteCase{R"({"name":"file_dir"})", "fileEvent(file_dir)"},
        RouteCase{R"({"name":"job_progress"})", "fileEvent(job_progress)"},
        RouteCase{R"({"name":"job_done"})", "fileEvent(job_done)"},
        RouteCase{R"({"name":"job_error"})", "fileEvent(job_error)"},
        RouteCase{R"({"name":"override_file_confirm"})", "fileEvent(override_file_confirm)"},
        RouteCase{R"({"name":"load_last_job"})", "fileEvent(load_last_job)"},
        RouteCase{R"({"name":"update_folder_files"})", "fileEvent(update_folder_files)"},
        RouteCase{R"({"name":"add_connection"})", "serverEvent(add_connection)"},
        RouteCase{R"({"name":"on_client_remove"})", "serverEvent(on_client_remove)"},
        RouteCase{R"({"name":"ai_exec_request"})", "serverEvent(ai_exec_request)"},
        RouteCase{R"({"name":"remote_update_status"})", "remoteUpdateShow"},
        RouteCase{R"({"name":"new_connection","peer_id":"mirvan://connection/new/42"})",
                  "parseMirvanUri(mirvan://connection/new/42)"},
        RouteCase{R"({"name":"drag_out_files"})", nullptr},
        RouteCase{R"({"name":"on_voice_call_waiting"})", nullptr},
        RouteCase{R"({"name":"no_such_event"})", nullptr},
        RouteCase{R"({"other":"no name"})", nullptr}));

TEST_F(DispatcherTest, TableListsEveryEventOnceInOrder) {
  const auto& table = FfiModel::table();
  ASSERT_EQ(table.size(), 34u);
  for (const auto& e : table)
    EXPECT_EQ(e.handler == nullptr, e.route == FfiModel::Route::ignored) << e.name;
  EXPECT_STREQ(table.front().name, "msgbox");
  EXPECT_STREQ(table.back().name, "update_voice_call_state");
  std::set<std::string> names;
  for (const auto& e : table) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  for (const char* waited : {"cursor_data", "cursor_id", "cursor_position"}) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const auto& e) { return std::string(e.name) == waited; });
    EXPECT_EQ(it->route, FfiModel::Route::viaSessionWait) << waited;
  }
}

// ---- Voice calls ----------------------------------------------------------

class VoiceCallTest : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    engine.adopt(ffi.get());
    engine.setGlobalSession(std::make_shared<FFI>());
  }
  FfiModel& model() { return ffi->ffiModel(); }
  WindowEngine engine{QString()};
};

TEST_F(VoiceCallTest, StartedCallStartsTheAudioServiceAndClearsTheStatus) {
  model().setVoiceCall(false, true, "The user declined the voice call request.");
  send(*ffi, R"({"name":"on_voice_call_started"})");
  EXPECT_TRUE(model().inVoiceCall());
  EXPECT_EQ(model().voiceCallStatus(), "");
  EXPECT_EQ(core.calls, QStringList{"start_audio_service()"});
}

struct ClosedCase {
  const char* event;
  bool dialog;
  const char* status;
};

class VoiceCallClosedTest : public VoiceCallTest, public ::testing::WithParamInterface<ClosedCase> {
};

TEST_P(VoiceCallClosedTest, EndsTheCallAndTellsWhy) {
  model().setVoiceCall(true, false, "earlier");
  send(*ffi, GetParam().event);
  EXPECT_FALSE(model().inVoiceCall());
  EXPECT_EQ(serviceCalls.contains("showVoiceCallEnded"), GetParam().dialog);
  EXPECT_EQ(model().voiceCallStatus(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, VoiceCallClosedTest,
    ::testing::Values(
        ClosedCase{R"({"name":"on_voice_call_closed","reason":"closed manually"})", true,
                   "earlier"},
        ClosedCase{R"({"name":"on_voice_call_closed","reason":"rejected"})", false,
                   "The user declined the voice call request."},
        ClosedCase{R"({"name":"on_voice_call_closed"})", false,
                   "The user declined the voice call request."}));

struct StateCase {
  const char* value;  // the event's "value" as JSON (a text, or not)
  bool incoming, inCall;
};

class VoiceCallStateTest : public VoiceCallTest, public ::testing::WithParamInterface<StateCase> {
};

TEST_P(VoiceCallStateTest, SetsBothFlagsOrKeepsWhatWasSet) {
  model().setVoiceCall(true, true, "");
  send(*ffi, std::string(R"({"name":"update_voice_call_state","value":)") + GetParam().value +
                 "}");
  EXPECT_EQ(model().incomingVoiceCall(), GetParam().incoming);
  EXPECT_EQ(model().inVoiceCall(), GetParam().inCall);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VoiceCallStateTest,
    ::testing::Values(
        StateCase{R"("{\"incoming_voice_call\":true,\"in_voice_call\":false}")", true, false},
        StateCase{R"("{\"incoming_voice_call\":false,\"in_voice_call\":false}")", false,
                  false},
        // Not parsed: the values already set stay set.
        StateCase{R"("not json")", true, true},
        StateCase{R"({"incoming_voice_call":false})", true, true},
        StateCase{R"("{\"incoming_voice_call\":\"no\",\"in_voice_call\":false}")", true,
                  true},
        // The first member is taken before the second fails.
        StateCase{R"("{\"incoming_voice_call\":false,\"in_voice_call\":1}")", false, true}));

TEST_F(DispatcherTest, NewConnectionWithPlainIdOpensWindowAfterZeroDelay) {
  send(*ffi, R"({"name":"new_connection","peer_id":"987654321"})");
  EXPECT_FALSE(serviceCalls.contains("newRemoteDesktop(987654321)"));
  schedule.advance(0);
  EXPECT_TRUE(serviceCalls.contains("newRemoteDesktop(987654321)"));
}

TEST_F(DispatcherTest, PermissionsAccumulateAndKeyboardDefaultsOn) {
  EXPECT_TRUE(ffi->ffiModel().keyboard());
  send(*ffi, R"({"name":"permission","keyboard":"false","file":"true"})");
  EXPECT_FALSE(ffi->ffiModel().keyboard());
  EXPECT_EQ(ffi->ffiModel().permission("file"), true);
  send(*ffi, R"({"name":"permission","clipboard":"true"})");
  EXPECT_FALSE(ffi->ffiModel().keyboard());
  EXPECT_EQ(ffi->ffiModel().permission("file"), true);
  EXPECT_EQ(ffi->ffiModel().permission("clipboard"), true);
  EXPECT_EQ(ffi->ffiModel().permission("audio"), std::nullopt);
}

constexpr const char* kTwoDisplays =
    R"([{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080},{\"x\":1920,\"y\":0,\"width\":1280,\"height\":720}])";

std::string peerInfo(const char* currentDisplay, const char* displays = kTwoDisplays,
                     const char* platform = "Mac OS") {
  return std::string(R"({"name":"peer_info","version":"1.3","username":"u","hostname":"h",)") +
         R"("platform":")" + platform + R"(","sas_enabled":"true","current_display":")" +
         currentDisplay + R"(","displays":")" + displays + R"("})";
}

struct PeerInfoCase {
  const char* currentDisplay;
  int expectedWidth;  // of the selected display
  int expectedShared;
};

class PeerInfoDisplayTest : public DispatcherTest,
                            public ::testing::WithParamInterface<PeerInfoCase> {};

TEST_P(PeerInfoDisplayTest, SelectsDisplayAndSharedIndex) {
  CurrentDisplayState::init("123");
  send(*ffi, peerInfo(GetParam().currentDisplay));
  EXPECT_EQ(ffi->ffiModel().display().width, GetParam().expectedWidth);
  EXPECT_EQ(CurrentDisplayState::find("123").toInt(), GetParam().expectedShared);
  EXPECT_EQ(ffi->ffiModel().pi().displays.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerInfoDisplayTest,
                         ::testing::Values(PeerInfoCase{"0", 1920, 0}, PeerInfoCase{"1", 1280, 1},
                                           // Out of range: display keeps its default.
                                           PeerInfoCase{"3", 1080, 3},
                                           // Not a number: index step skipped.
                                           PeerInfoCase{"x", 1920, 0}));

TEST_F(DispatcherTest, PeerInfoWithDisplaysWaitsForImageAndLowersFrameRate) {
  send(*ffi, peerInfo("0"));
  const auto& pi = ffi->ffiModel().pi();
  EXPECT_EQ(pi.version, "1.3");
  EXPECT_TRUE(pi.sasEnabled);
  EXPECT_TRUE(ffi->ffiModel().peerInfoReceived());
  EXPECT_TRUE(mvWaitForImage("123"));
  EXPECT_TRUE(serviceCalls.contains("showLoading(Connected, waiting for image...)"));
  EXPECT_TRUE(core.calls.contains("session_set_custom_fps(123, 11)"));
  EXPECT_TRUE(core.calls.contains("main_load_recent_peers()"));
  EXPECT_FALSE(serviceCalls.contains("dismissAllExcept"));
  schedule.advance(300);
  EXPECT_TRUE(serviceCalls.contains("dismissAllExcept"));
}

TEST_F(DispatcherTest, PeerInfoWithoutDisplaysShowsNoLoading) {
  ffi = std::make_unique<FFI>();
  ffi->start("555");
  serviceCalls.clear();
  send(*ffi, peerInfo("0", "[]"));
  EXPECT_FALSE(serviceCalls.join(";").contains("showLoading"));
  EXPECT_FALSE(mvHasWaitForImage("555"));
}

TEST_F(DispatcherTest, AndroidPeerShowsMobileActionsAfterDelay) {
  send(*ffi, peerInfo("0", kTwoDisplays, "Android"));
  EXPECT_TRUE(ffi->ffiModel().isPeerAndroid());
  schedule.advance(99);
  EXPECT_FALSE(serviceCalls.contains("showMobileActionsOverlay"));
  schedule.advance(1);
  EXPECT_TRUE(serviceCalls.contains("showMobileActionsOverlay"));
}

TEST_F(DispatcherTest, MalformedDisplaysStopPeerInfoButKeepEarlierSteps) {
  LogCapture log;
  send(*ffi, peerInfo("0", "not json"));
  EXPECT_EQ(ffi->ffiModel().pi().hostname, "h");
  EXPECT_TRUE(ffi->ffiModel().pi().displays.empty());
  ASSERT_FALSE(log.lines().isEmpty());
  EXPECT_TRUE(log.lines().last().startsWith("json.decode fail1(): "));
  EXPECT_TRUE(log.lines().last().contains("peer_info"));
}

TEST_F(DispatcherTest, FailingHandlerLogsNameNotContent) {
  LogCapture log;
  send(*ffi, R"({"name":"chat_server_mode","id":"not-a-number","text":"private words"})");
  send(*ffi, R"({"name":"clipboard","content":"copied secret"})");
  const QString all = log.lines().join("\n");
  EXPECT_TRUE(all.contains("chat_server_mode"));
  EXPECT_FALSE(all.contains("private words"));
  EXPECT_FALSE(all.contains("copied secret"));
  // The next event was still handled.
  EXPECT_TRUE(serviceCalls.contains("clipboard(copied secret)"));
}

TEST_F(DispatcherTest, TextThatIsNotJsonIsLoggedWithoutItsText) {
  LogCapture log;
  send(*ffi, "clipboard: hunter2");
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("json.decode fail1(): "));
  EXPECT_FALSE(log.lines()[0].contains("hunter2"));
  send(*ffi, R"({"name":"host_input_blocked"})");
  EXPECT_TRUE(serviceCalls.contains("hostInputBlocked"));
}

TEST_F(DispatcherTest, EventsAfterCloseDoNothing) {
  ffi->close();
  serviceCalls.clear();
  core.calls.clear();
  send(*ffi, R"({"name":"clipboard","content":"late"})");
  send(*ffi, R"({"name":"permission","keyboard":"false"})");
  send(*ffi, peerInfo("0"));
  ffi->onStreamRgba(0);
  EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join(";").toStdString();
  EXPECT_TRUE(core.calls.isEmpty()) << core.calls.join(";").toStdString();
  EXPECT_TRUE(ffi->ffiModel().keyboard());
}

TEST_F(DispatcherTest, FallbackReceiverOfAClosedSessionDoesNothing) {
  WindowEngine engine{QString()};
  engine.adopt(ffi.get());
  ffi->ffiModel().updateEventListener("123");
  ffi->close();
  serviceCalls.clear();
  engine.platformFFI().injectEvent(R"({"name":"clipboard","content":"late"})");
  engine.platformFFI().injectEvent(R"({"name":"new_connection","peer_id":"1"})");
  schedule.advance(0);
  EXPECT_TRUE(serviceCalls.isEmpty()) << serviceCalls.join(";").toStdString();
}

TEST_F(DispatcherTest, ConnectionReadyStoresTrimmedRelayAndConnectionType) {
  ConnectionTypeState::init("123");
  send(*ffi,
       R"({"name":"connection_ready","secure":"true","direct":"false","relay":" r1:21117 "})");
  EXPECT_TRUE(core.calls.contains("main_set_local_option(mv-last-relay, r1:21117)"));
  EXPECT_EQ(ffi->ffiModel().secure(), true);
  EXPECT_EQ(ffi->ffiModel().direct(), false);
  EXPECT_EQ(ConnectionTypeState::find("123").secure(), "secure");
  EXPECT_EQ(ConnectionTypeState::find("123").direct(), "_relay");
  core.calls.clear();
  send(*ffi, R"({"name":"connection_ready","secure":"true","direct":"true","relay":"   "})");
  EXPECT_EQ(core.count("main_set_local_option"), 0);
}

TEST_F(DispatcherTest, ConnectionReadyWithoutSharedValueStoresNothing) {
  send(*ffi, R"({"name":"connection_ready","secure":"true","direct":"true"})");
  EXPECT_EQ(ffi->ffiModel().secure(), std::nullopt);
}

TEST_F(DispatcherTest, BlockInputAndPrivacyModeUpdateSharedValues) {
  BlockInputState::init("123");
  PrivacyModeState::init("123");
  core.toggles["privacy-mode"] = true;
  send(*ffi, R"({"name":"update_block_input_state","input_state":"on"})");
  send(*ffi, R"({"name":"update_privacy_mode"})");
  EXPECT_TRUE(ffi->ffiModel().inputBlocked());
  EXPECT_TRUE(BlockInputState::find("123").toBool());
  EXPECT_TRUE(PrivacyModeState::find("123").toBool());
  send(*ffi, R"({"name":"update_block_input_state","input_state":"off"})");
  EXPECT_FALSE(BlockInputState::find("123").toBool());
}

struct SwitchCase {
  const char* name;
  const char* event;
  int expectedViewStyleChanges;
};

class SwitchDisplayTest : public DispatcherTest,
                          public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchDisplayTest, RecomputesViewStyleOnIndexOrOrientationChange) {
  core.sessionOptions["view-style"] = "adaptive";
  ffi->canvasModel().setWindowState(QSizeF(1602, 1002), false);
  send(*ffi, peerInfo("0"));
  int changes = 0;
  QObject::connect(&ffi->canvasModel(), &CanvasModel::changed, [&] { ++changes; });
  send(*ffi, GetParam().event);
  // Each real recomputation re-centres (one notify); the display-origin move
  // re-centres once more on an index change.
  EXPECT_EQ(changes, GetParam().expectedViewStyleChanges) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchDisplayTest,
    ::testing::Values(
        SwitchCase{
            "same display, same size",
            R"({"name":"switch_display","display":"0","x":"0","y":"0","width":"1920","height":"1080"})",
            0},
        SwitchCase{
            "other display, same size",
            R"({"name":"switch_display","display":"1","x":"1920","y":"0","width":"1920","height":"1080"})",
            1},
        SwitchCase{
            "same index, turned to portrait",
            R"({"name":"switch_display","display":"0","x":"0","y":"0","width":"1080","height":"1920"})",
            1}));

TEST_F(DispatcherTest, SwitchDisplayMovesOriginAndUpdatesDisplay) {
  send(*ffi, peerInfo("0"));
  send(
      *ffi,
      R"({"name":"switch_display","display":"1","x":"1920","y":"0","width":"1280","height":"720"})");
  EXPECT_EQ(ffi->ffiModel().pi().currentDisplay, 1);
  EXPECT_EQ(ffi->ffiModel().display().width, 1280);
  EXPECT_EQ(ffi->cursorModel().displayOriginX(), 1920);
  EXPECT_TRUE(serviceCalls.contains("moveMouse(1920, 0)"));
}

TEST_F(DispatcherTest, FallbackReceiverIsTheLastBoundDispatcherOfItsWindow) {
  WindowEngine engine{QString()};
  WindowEngine otherWindow{QString()};
  FFI other;
  FFI elsewhere;
  engine.adopt(ffi.get());
  engine.adopt(&other);
  otherWindow.adopt(&elsewhere);
  ffi->ffiModel().updateEventListener("123");
  other.ffiModel().updateEventListener("");
  elsewhere.ffiModel().updateEventListener("");
  engine.platformFFI().injectEvent(R"({"name":"permission","keyboard":"false"})");
  EXPECT_TRUE(ffi->ffiModel().keyboard());
  // The global object is never started: handlers through the session still
  // run for it (it is not closed).
  EXPECT_FALSE(other.ffiModel().keyboard());
  // Another window's receiver is its own.
  EXPECT_TRUE(elsewhere.ffiModel().keyboard());
}

}  // namespace
}  // namespace mirvan::testing
