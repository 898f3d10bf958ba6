#include "models/input_paused_notice.h"

#include <gtest/gtest.h>

namespace mirvan {
namespace {

using Pause = std::optional<MvInputPause>;

TEST(InputPausedNotice, FollowsHostReports) {
  struct Step {
    const char* cause;  // nullptr: the technician closes the banner
    const char* blocked;
    Pause expected;
  };
  const Step steps[] = {
      {"elevated", "true", MvInputPause::elevatedWindow},
      {nullptr, nullptr, std::nullopt},
      {"uac", "true", MvInputPause::uacPrompt},
      // The elevated window no longer blocks; the prompt still does.
      {"elevated", "false", MvInputPause::uacPrompt},
      {"other", "true", MvInputPause::uacPrompt},
      {"uac", "yes", std::nullopt},
      {"uac", "false", std::nullopt},
  };
  MvInputPausedNotice notice;
  int changes = 0;
  QObject::connect(&notice, &MvInputPausedNotice::stateChanged, [&] { ++changes; });
  for (const auto& s : steps) {
    if (s.cause) {
      notice.onHostEvent({{"cause", s.cause}, {"blocked", s.blocked}});
    } else {
      notice.close();
    }
    EXPECT_EQ(notice.state(), s.expected) << (s.cause ? s.cause : "close");
  }
  EXPECT_EQ(changes, 4);
}

TEST(InputPausedNotice, RepeatedReportKeepsBannerClosedAndResetClears) {
  MvInputPausedNotice notice;
  notice.onHost(MvInputPause::elevatedWindow, true);
  notice.close();
  notice.onHost(MvInputPause::elevatedWindow, true);  // no change of the flag
  EXPECT_EQ(notice.state(), std::nullopt);
  notice.onHost(MvInputPause::uacPrompt, true);
  EXPECT_EQ(notice.state(), MvInputPause::uacPrompt);
  notice.reset();
  EXPECT_EQ(notice.state(), std::nullopt);
  notice.onHost(MvInputPause::elevatedWindow, true);
  EXPECT_EQ(notice.state(), MvInputPause::elevatedWindow) << "reset cleared the flag";
}

}  // namespace
}  // namespace mirvan
