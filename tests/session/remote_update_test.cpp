// Update of the remote computer, the model's side: which dialog step each
// status event calls for (an offer nobody asked for is ignored), when the
// control menu offers the update, the outcome texts, and the reset when the
// peer's information arrives.

#include "models/remote_update.h"

#include <gtest/gtest.h>

#include "models/ffi.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

SessionEvent status(const char* state, const char* extra = "") {
  return SessionEvent::parse(std::string(R"({"name":"remote_update_status","state":")") + state +
                             "\"" + extra + "}");
}

struct StepCase {
  const char* name;
  bool checked;  // the technician asked first
  std::vector<std::pair<const char*, MvRemoteUpdateUi>> events;
  bool checkRequestedAfter;
};

class RemoteUpdateStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(RemoteUpdateStepTest, EachEventCallsForItsStep) {
  MvRemoteUpdateModel model;
  model.setCheckRequested(GetParam().checked);
  for (const auto& [state, expected] : GetParam().events)
    EXPECT_EQ(model.onStatus(status(state)), expected) << state;
  EXPECT_EQ(model.checkRequested(), GetParam().checkRequestedAfter);
}

using Ui = MvRemoteUpdateUi;
INSTANTIATE_TEST_SUITE_P(
    Flows, RemoteUpdateStepTest,
    ::testing::Values(
        StepCase{"UnsolicitedOfferIgnored", false, {{"available", Ui::none}}, false},
        StepCase{"OfferAfterACheck", true, {{"available", Ui::confirm}}, false},
        StepCase{"OnlyTheFirstOfferIsShown",
                 true,
                 {{"available", Ui::confirm}, {"available", Ui::none}},
                 false},
        StepCase{"DownloadKeepsTheCheck",
                 true,
                 {{"downloading", Ui::progress}, {"available", Ui::confirm}},
                 false},
        StepCase{"InstallingWaitsForTheReconnect", true, {{"installing", Ui::reconnect}}, false},
        StepCase{"SupportedLeavesTheCheck", true, {{"supported", Ui::none}}, true},
        StepCase{"Outcomes",
                 true,
                 {{"up_to_date", Ui::message},
                  {"denied", Ui::message},
                  {"busy", Ui::message},
                  {"", Ui::message},
                  {"disk full", Ui::message}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteUpdateModel, SupportedAnnouncesWhetherThisSessionMayUpdate) {
  MvRemoteUpdateModel model;
  model.onStatus(status("supported", R"(,"allowed":"true")"));
  EXPECT_TRUE(model.supported()->get());
  EXPECT_TRUE(model.allowed()->get());
  model.onStatus(status("supported", R"(,"allowed":"yes")"));
  EXPECT_FALSE(model.allowed()->get());
  model.onStatus(status("supported"));
  EXPECT_FALSE(model.allowed()->get());
}

TEST(RemoteUpdateModel, MenuEntryOnlyForAnAllowingWindowsPeer) {
  struct Case {
    bool supported;
    const char* platform;
    bool allowed;
    bool visible;
  };
  for (const Case& c : {Case{true, "Windows", true, true}, Case{true, "Windows", false, false},
                        Case{false, "Windows", true, false}, Case{true, "Mac OS", true, false},
                        Case{true, "windows", true, false}, Case{true, "Linux", true, false}})
    EXPECT_EQ(mvRemoteUpdateMenuVisible(c.supported, c.platform, c.allowed), c.visible)
        << c.platform << c.supported << c.allowed;
}

TEST(RemoteUpdateModel, OutcomeTexts) {
  struct Case {
    const char* state;
    const char* message;
    const char* text;
  };
  for (const Case& c : {
           Case{"up_to_date", "ignored", "The remote computer is already on the latest version"},
           Case{"denied", "",
                "This session may not update the remote computer: it needs control and "
                "permission to restart it"},
           Case{"busy", "",
                "Someone else is connected to the remote computer. The update would end their "
                "session."},
           Case{"failed", "", "The remote computer could not update"},
           Case{"failed", "disk full", "The remote computer could not update: disk full"},
           Case{"", "no network", "The remote computer could not update: no network"},
       })
    EXPECT_EQ(mvRemoteUpdateMessage(c.state, c.message), c.text) << c.state;
  EXPECT_EQ(mvRemoteUpdateConfirmText("1.4.0"),
            "The remote computer will update to version 1.4.0. The connection will drop for "
            "about a minute, then reconnect.");
}

class RemoteUpdateSessionTest : public ::testing::Test, public SessionTestBase {};

TEST_F(RemoteUpdateSessionTest, PeerInformationForgetsWhatThePeerSaid) {
  FFI ffi;
  ffi.start("987654321");
  MvRemoteUpdateModel& model = ffi.ffiModel().remoteUpdate();
  model.onStatus(status("supported", R"(,"allowed":"true")"));
  model.setCheckRequested(true);
  send(ffi, R"({"name":"peer_info","version":"1.4.0","username":"u","hostname":"h",
                "platform":"Windows","sas_enabled":"false","current_display":"0",
                "displays":"[]"})");
  EXPECT_FALSE(model.supported()->get());
  EXPECT_FALSE(model.allowed()->get());
  EXPECT_FALSE(model.checkRequested());
}

}  // namespace
}  // namespace mirvan::testing
