// The session object's start and close, and the frame path: one fetch in
// flight, the length rule, stale frames, buffer reuse.

#include <gtest/gtest.h>

#include <QSettings>

#include "models/ffi.h"
#include "models/image_model.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

struct StartCase {
  bool fileTransfer, portForward;
  const char* key;
  SessionConnType type;
};

class StartTest : public ::testing::TestWithParam<StartCase>, public SessionTestBase {};

TEST_P(StartTest, KeyAndConnectionType) {
  const auto& c = GetParam();
  FFI ffi;
  EXPECT_TRUE(ffi.id().isEmpty());
  ffi.start("123", c.fileTransfer, c.portForward);
  EXPECT_EQ(ffi.id(), c.key);
  EXPECT_EQ(ffi.connType(), c.type);
  EXPECT_EQ(core.calls.value(0),
            QStringLiteral("session_add_sync(%1, %2)").arg(c.key).arg(static_cast<int>(c.type)));
  EXPECT_EQ(core.calls.value(1), QStringLiteral("session_start(%1)").arg(c.key));
  // Only remote control binds the canvas, image and cursor to the peer.
  const bool remote = c.type == SessionConnType::defaultConn;
  EXPECT_EQ(ffi.imageModel().id(), remote ? "123" : "");
  EXPECT_EQ(ffi.cursorModel().peerId(), remote ? "123" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StartTest,
    ::testing::Values(StartCase{false, false, "123", SessionConnType::defaultConn},
                      StartCase{true, false, "ft_123", SessionConnType::fileTransfer},
                      StartCase{false, true, "pf_123", SessionConnType::portForward},
                      StartCase{true, true, "ft_123", SessionConnType::fileTransfer}));

constexpr std::size_t kLen = 64 * 32 * 4;

class FrameTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    QSettings().remove("peer42");
    ffi.start("42");
    ffi.ffiModel().display().width = 64;
    ffi.ffiModel().display().height = 32;
    core.calls.clear();
  }
  void TearDown() override { QSettings().remove("peer42"); }
  FFI ffi;
};

TEST_F(FrameTest, OneFetchInFlightAndTextureNoticesNeverFetch) {
  ffi.onStreamRgba(0);
  ffi.onStreamRgba(0);
  ffi.onStreamRgba(0);
  ffi.onStreamRgba(0);
  EXPECT_EQ(core.count("main_get_frame"), 1);
  EXPECT_TRUE(ffi.frameFetchInFlight());
  core.answerFetch(kLen);
  EXPECT_FALSE(ffi.frameFetchInFlight());
  ffi.onStreamRgba(1);
  EXPECT_EQ(core.count("main_get_frame"), 1);
  ffi.onStreamRgba(2);
  EXPECT_EQ(core.count("main_get_frame"), 2);
}

struct LengthCase {
  const char* name;
  std::size_t length;
  bool shown;
};

class FrameLengthTest : public FrameTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLengthTest, FrameMustMatchItsDisplay) {
  ffi.onStreamRgba(0);
  core.answerFetch(GetParam().length);
  EXPECT_EQ(ffi.imageModel().hasImage(), GetParam().shown) << GetParam().name;
  // A dropped frame still frees the fetch slot.
  EXPECT_FALSE(ffi.frameFetchInFlight());
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLengthTest,
                         ::testing::Values(LengthCase{"exact", kLen, true},
                                           LengthCase{"empty", 0, false},
                                           LengthCase{"one byte short", kLen - 1, false},
                                           LengthCase{"larger display's frame", kLen * 4, false},
                                           LengthCase{"one row short", kLen - 64 * 4, false}));

TEST_F(FrameTest, DisplayChangeBetweenNoticeAndFetchDropsTheFrame) {
  ffi.onStreamRgba(0);
  ffi.ffiModel().display().width = 128;  // switch_display arrived meanwhile
  core.answerFetch(kLen);
  EXPECT_FALSE(ffi.imageModel().hasImage());
  EXPECT_EQ(ffi.imageModel().stats().droppedLength, 1u);
}

TEST_F(FrameTest, OlderFrameNeverReplacesNewerOne) {
  // Two fetches complete out of order (a slow reply overtaken by a newer one).
  const auto first = ffi.imageModel().nextTicket();
  const auto second = ffi.imageModel().nextTicket();
  FrameBytes newer(kLen, '\0');
  newer[0] = 2;
  ffi.imageModel().installFrame(second, std::move(newer));
  FrameBytes older(kLen, '\0');
  older[0] = 1;
  ffi.imageModel().installFrame(first, std::move(older));
  EXPECT_EQ(ffi.imageModel().image().constBits()[0], 2);
  EXPECT_EQ(ffi.imageModel().stats().droppedStale, 1u);
}

TEST_F(FrameTest, SteadyStateReusesBuffersAndImageHeaders) {
  std::set<const uchar*> buffers;
  for (int i = 0; i < 10; ++i) {
    ffi.onStreamRgba(0);
    core.answerFetch(kLen, static_cast<std::uint8_t>(i));
    EXPECT_EQ(ffi.imageModel().image().constBits()[5], i);
    buffers.insert(ffi.imageModel().image().constBits());
  }
  // Two buffers alternate; each got its image header once.
  EXPECT_EQ(buffers.size(), 2u);
  EXPECT_EQ(ffi.imageModel().stats().imageRebuilds, 2u);
  EXPECT_EQ(ffi.imageModel().stats().shown, 10u);
}

TEST_F(FrameTest, FirstFrameEndsTheWaitAndRaisesFrameRate) {
  mvSetWaitForImage("42", true);
  serviceCalls.clear();
  ffi.onStreamRgba(0);
  EXPECT_FALSE(mvWaitForImage("42"));
  EXPECT_TRUE(serviceCalls.contains("dismissAll"));
  EXPECT_TRUE(core.calls.contains("session_set_custom_fps(42, 30)"));
  // A texture notice completes the wait too, once.
  mvSetWaitForImage("42", true);
  core.calls.clear();
  ffi.onStreamRgba(1);
  ffi.onStreamRgba(1);
  EXPECT_EQ(core.count("session_set_custom_fps"), 1);
}

TEST_F(FrameTest, FirstFrameSetsUpCanvasAndCursor) {
  int firstFrames = 0;
  QObject::connect(&ffi.imageModel(), &ImageModel::firstFrame, [&] { ++firstFrames; });
  ffi.ffiModel().display().x = 100;
  ffi.ffiModel().display().y = 50;
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  EXPECT_EQ(firstFrames, 1);
  EXPECT_EQ(ffi.cursorModel().displayOriginX(), 100);
  EXPECT_EQ(ffi.cursorModel().x(), 101);
}

TEST_F(FrameTest, AndroidPeerSwitchesToAdaptiveAtFirstFrame) {
  send(
      ffi,
      R"({"name":"peer_info","version":"","username":"","hostname":"","platform":"Android","sas_enabled":"false","current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":64,\"height\":32}]"})");
  core.calls.clear();
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  EXPECT_TRUE(core.calls.contains("session_peer_option(42, view-style, adaptive)"));
}

TEST_F(FrameTest, FetchCompletingAfterCloseIsDropped) {
  ffi.onStreamRgba(0);
  ffi.close();
  core.answerFetch(kLen);
  EXPECT_FALSE(ffi.imageModel().hasImage());
}

TEST_F(FrameTest, CloseAfterFramesSavesTheViewAndClearsModels) {
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  ffi.canvasModel().update(3, 4, 0.5);
  ffi.close();
  EXPECT_TRUE(core.calls.contains("session_close(42)"));
  EXPECT_TRUE(ffi.id().isEmpty());
  EXPECT_FALSE(ffi.imageModel().hasImage());
  EXPECT_EQ(ffi.canvasModel().scale(), 1);
  EXPECT_EQ(ffi.cursorModel().x(), -10000);
  const auto saved = getPreference("42");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->xCanvas, 3);
  EXPECT_EQ(saved->scale, 0.5);
  EXPECT_EQ(saved->xCursor, 1);  // cursor at origin + 1
}

TEST_F(FrameTest, CloseWithoutFramesSavesNothingButClosesCore) {
  ffi.close();
  EXPECT_TRUE(core.calls.contains("session_close(42)"));
  EXPECT_FALSE(getPreference("42"));
}

TEST_F(FrameTest, SavedViewIsRestoredForTheSameDisplay) {
  // The view this session's canvas gives the picture is at scale 1.
  savePreference("42", 0, 10, 20, -5, -6, 1);
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  EXPECT_EQ(ffi.cursorModel().x(), 10);
  EXPECT_EQ(ffi.canvasModel().x(), -5);
  EXPECT_EQ(ffi.canvasModel().scale(), 1);
}

// A view kept at another scale (a window of another size) leaves the picture
// as this canvas fits it; the cursor still comes back.
TEST_F(FrameTest, SavedViewAtAnotherScaleKeepsThePictureFitted) {
  savePreference("42", 0, 10, 20, -5, -6, 1.25);
  ffi.onStreamRgba(0);
  core.answerFetch(kLen);
  EXPECT_EQ(ffi.cursorModel().x(), 10);
  EXPECT_EQ(ffi.canvasModel().x(), 0);
  EXPECT_EQ(ffi.canvasModel().scale(), 1);
}

TEST(FrameStart, RefusedStartLeavesTheKeyEmpty) {
  SessionTestBase base;
  base.core.refuseStart = true;
  FFI ffi;
  EXPECT_THROW(ffi.start("1"), std::runtime_error);
  EXPECT_TRUE(ffi.id().isEmpty());
}

}  // namespace
}  // namespace mirvan::testing
