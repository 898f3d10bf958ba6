// Quality figures, recording, host notices and the session seal.

#include <gtest/gtest.h>

#include "desktop/widgets/mv_recording_banner.h"
#include "models/ffi.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

class QualityTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override { ffi.start("5"); }
  FFI ffi;
};

TEST_F(QualityTest, EmptyFigureKeepsThePreviousOne) {
  int notified = 0;
  QObject::connect(&ffi.qualityMonitorModel(), &QualityMonitorModel::changed, [&] { ++notified; });
  send(
      ffi,
      R"({"name":"update_quality_status","speed":"1 MB/s","fps":"25","delay":"20","target_bitrate":"2000","codec_format":"VP9"})");
  send(
      ffi,
      R"({"name":"update_quality_status","speed":"","fps":"30","delay":"21","target_bitrate":"","codec_format":"AV1"})");
  const auto& d = ffi.qualityMonitorModel().data();
  EXPECT_EQ(d.speed, "1 MB/s");
  EXPECT_EQ(d.fps, "30");
  EXPECT_EQ(d.targetBitrate, "2000");
  EXPECT_EQ(d.codecFormat, "AV1");
  EXPECT_EQ(notified, 2);
}

TEST_F(QualityTest, MissingKeyStopsThereWithoutNotifying) {
  int notified = 0;
  QObject::connect(&ffi.qualityMonitorModel(), &QualityMonitorModel::changed, [&] { ++notified; });
  send(ffi, R"({"name":"update_quality_status","speed":"2 MB/s","fps":"12"})");
  EXPECT_EQ(ffi.qualityMonitorModel().data().fps, "12");
  EXPECT_FALSE(ffi.qualityMonitorModel().data().delay);
  EXPECT_EQ(notified, 0);
}

TEST_F(QualityTest, ShowSwitchNotifiesOnlyOnChange) {
  int notified = 0;
  QObject::connect(&ffi.qualityMonitorModel(), &QualityMonitorModel::changed, [&] { ++notified; });
  ffi.qualityMonitorModel().checkShowQualityMonitor("5");  // absent counts as false
  EXPECT_EQ(notified, 0);
  core.toggles["show-quality-monitor"] = true;
  ffi.qualityMonitorModel().checkShowQualityMonitor("5");
  ffi.qualityMonitorModel().checkShowQualityMonitor("5");
  EXPECT_TRUE(ffi.qualityMonitorModel().show());
  EXPECT_EQ(notified, 1);
}

struct SaveLocationCase {
  const char* option;
  const char* defaultDir;
  const char* toast;  // nullptr: none
};

class RecordingStopTest : public QualityTest,
                          public ::testing::WithParamInterface<SaveLocationCase> {};

TEST_P(RecordingStopTest, StopShowsWhereTheVideoWent) {
  core.mainOptions["video-save-directory"] = GetParam().option;
  core.defaultVideoDir = GetParam().defaultDir;
  ffi.recordingModel().toggle();
  EXPECT_TRUE(core.calls.contains("session_refresh(5)"));
  ffi.recordingModel().toggle();
  EXPECT_TRUE(core.calls.contains("session_record_screen(5, false, 0, 0)"));
  const QString toast =
      GetParam().toast ? QStringLiteral("toast(Recording saved to: %1, 6000)").arg(GetParam().toast)
                       : QString();
  if (GetParam().toast) {
    EXPECT_TRUE(serviceCalls.contains(toast)) << serviceCalls.join(";").toStdString();
  } else {
    EXPECT_FALSE(serviceCalls.join(";").contains("toast"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingStopTest,
                         ::testing::Values(SaveLocationCase{"/videos", "/default", "/videos"},
                                           SaveLocationCase{"", "/default", "/default"},
                                           SaveLocationCase{"", "", nullptr}));

TEST_F(QualityTest, StartRecordsTheDisplayThenRefreshesAndARefusalLeavesItOff) {
  send(ffi,
       R"({"name":"switch_display","display":"0","x":"0","y":"0","width":"1280","height":"720"})");
  core.refuseRecording = true;
  ffi.recordingModel().toggle();
  EXPECT_FALSE(ffi.recordingModel().recording());
  EXPECT_EQ(core.count("session_refresh"), 0);
  EXPECT_TRUE(serviceCalls.contains("toast(Recording could not start, 2000)"));
  ffi.recordingModel().onClose();  // nothing was recorded: nothing was saved
  EXPECT_FALSE(serviceCalls.join(";").contains("Recording saved to"));

  core.refuseRecording = false;
  core.calls.clear();
  ffi.recordingModel().toggle();
  EXPECT_TRUE(ffi.recordingModel().recording());
  EXPECT_EQ(core.calls.filter("session_re"),
            (QStringList{"session_record_screen(5, true, 1280, 720)", "session_refresh(5)"}));
}

TEST_F(QualityTest, CloseWhileNotRecordingStopsQuietly) {
  ffi.recordingModel().onClose();
  EXPECT_TRUE(core.calls.contains("session_record_screen(5, false, 0, 0)"));
  EXPECT_FALSE(serviceCalls.join(";").contains("toast"));
}

TEST_F(QualityTest, DisplaySwitchRestartsRecordingWithNewSize) {
  send(ffi,
       R"({"name":"switch_display","display":"0","x":"0","y":"0","width":"800","height":"600"})");
  EXPECT_EQ(core.count("session_record_screen"), 0);
  ffi.recordingModel().toggle();
  send(ffi,
       R"({"name":"switch_display","display":"1","x":"0","y":"0","width":"1280","height":"720"})");
  EXPECT_TRUE(core.calls.contains("session_record_screen(5, true, 1280, 720)"));
}

struct NoticeCase {
  const char* type;
  bool notice;
};

class HostNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(HostNoticeTest, Suffixes) {
  EXPECT_EQ(mvIsHostPermissionNotice(GetParam().type), GetParam().notice) << GetParam().type;
}

INSTANTIATE_TEST_SUITE_P(
    Types, HostNoticeTest,
    ::testing::Values(NoticeCase{"custom-nocancel-mac-screen", true},
                      NoticeCase{"x-mac-screen-input", true}, NoticeCase{"x-mac-input", true},
                      NoticeCase{"xmac-screen", false}, NoticeCase{"x-mac-screen-inputs", false},
                      NoticeCase{"x-mac-screen-other", false}, NoticeCase{"error", false}));

struct SealCase {
  std::optional<bool> secure, direct;
  MvSessionSeal seal;
  const char* label;
};

class SealTest : public ::testing::TestWithParam<SealCase> {};

TEST_P(SealTest, FromFlags) {
  const auto& c = GetParam();
  const MvSessionSeal seal = mvSessionSealFrom(c.secure, c.direct);
  EXPECT_EQ(seal, c.seal);
  EXPECT_EQ(mvSessionSealLabel(seal), c.label ? std::optional<QString>(c.label) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SealTest,
    ::testing::Values(SealCase{std::nullopt, std::nullopt, MvSessionSeal::unknown, nullptr},
                      SealCase{true, std::nullopt, MvSessionSeal::unknown, nullptr},
                      SealCase{false, true, MvSessionSeal::direct, "Direct, peer not verified"},
                      SealCase{true, false, MvSessionSeal::relaySealed, "End-to-end encrypted"},
                      SealCase{false, false, MvSessionSeal::relayPlaintext,
                               "Not end-to-end encrypted"}));

}  // namespace
}  // namespace mirvan::testing

namespace mirvan::testing {
namespace {

struct BannerCase {
  MvRecordingNotice notice;
  bool visible;
  const char* text;
  int icon;
  QRgb background;  // 0: not checked
};

class RecordingBannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(RecordingBannerTest, TextIconAndColours) {
  ensureGuiApp();
  const auto& c = GetParam();
  MvRecordingBanner banner(c.notice);
  EXPECT_EQ(!banner.isHidden(), c.visible);
  EXPECT_EQ(banner.text(), c.text);
  if (c.visible) {
    EXPECT_EQ(banner.iconCodepoint(), c.icon);
  } else {
    EXPECT_EQ(banner.sizeHint(), QSize(0, 0));
  }
  if (c.background) {
    EXPECT_EQ(banner.background().rgba(), c.background);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Notices, RecordingBannerTest,
    ::testing::Values(BannerCase{MvRecordingNotice::none, false, "", 0, 0},
                      BannerCase{MvRecordingNotice::allowed, true,
                                 "Recording of this session is allowed", 62604, 0},
                      BannerCase{MvRecordingNotice::active, true, "This session is being recorded.",
                                 57957, 0xFFB00020}));

TEST(RecordingBanner, AllowedUsesTranslucentDivider) {
  ensureGuiApp();
  MvRecordingBanner banner(MvRecordingNotice::allowed);
  EXPECT_NEAR(banner.background().alphaF(), 0.12, 0.01);
}

}  // namespace
}  // namespace mirvan::testing
