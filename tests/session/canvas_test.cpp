// Canvas placement: view styles, canvas size, panning, equality precision.

#include <gtest/gtest.h>

#include "models/ffi.h"
#include "models/peer_states.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

struct ViewStyleCase {
  const char* style;
  double canvasW, canvasH;
  int displayW, displayH;
  double scale, x, y;
};

class ViewStyleTest : public ::testing::TestWithParam<ViewStyleCase>, public SessionTestBase {};

TEST_P(ViewStyleTest, ScaleAndCentre) {
  const auto& c = GetParam();
  FFI ffi;
  ffi.start("1");
  core.sessionOptions["view-style"] = c.style;
  ffi.ffiModel().display().width = c.displayW;
  ffi.ffiModel().display().height = c.displayH;
  // A non-full-screen window adds the border and the 100-pixel toolbar space.
  ffi.canvasModel().setWindowState(QSizeF(c.canvasW + 2, c.canvasH + 102), false);
  ASSERT_TRUE(ffi.canvasModel().updateViewStyle());
  EXPECT_NEAR(ffi.canvasModel().scale(), c.scale, 1e-9);
  EXPECT_NEAR(ffi.canvasModel().x(), c.x, 1e-9);
  EXPECT_NEAR(ffi.canvasModel().y(), c.y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ViewStyleTest,
    ::testing::Values(ViewStyleCase{"adaptive", 1600, 900, 1920, 1080, 1600.0 / 1920, 0, 0},
                      ViewStyleCase{"shrink", 1600, 900, 1920, 1080, 1600.0 / 1920, 0, 0},
                      ViewStyleCase{"original", 1600, 900, 1920, 1080, 1, -160, -90},
                      ViewStyleCase{"adaptive", 2000, 1200, 1280, 720, 1.5625, 0, 37.5},
                      ViewStyleCase{"shrink", 2000, 1200, 1280, 720, 1, 360, 240},
                      ViewStyleCase{"", 2000, 1200, 1280, 720, 1.5625, 0, 37.5}));

TEST(ViewStyle, EqualAtHundredthPrecision) {
  ViewStyle a{"adaptive", 1600, 900, 1920, 1080};
  ViewStyle b = a;
  b.width += 0.001;
  EXPECT_EQ(a, b);
  b.width = 1600.01;
  EXPECT_NE(a, b);
  b = a;
  b.displayWidth = 1280;
  EXPECT_NE(a, b);
}

TEST(ViewStyle, DisplayWithoutAreaScalesOne) {
  EXPECT_EQ((ViewStyle{"adaptive", 100, 100, 0, 720}.scale()), 1.0);
}

struct CanvasSizeCase {
  double w, h;
  bool fullScreen;
  int border;
  double cw, ch;
};

class CanvasSizeTest : public ::testing::TestWithParam<CanvasSizeCase> {};

TEST_P(CanvasSizeTest, WindowToCanvas) {
  const auto& c = GetParam();
  const QSizeF s = sessionCanvasSize(QSizeF(c.w, c.h), c.fullScreen, c.border);
  EXPECT_DOUBLE_EQ(s.width(), c.cw);
  EXPECT_DOUBLE_EQ(s.height(), c.ch);
}

INSTANTIATE_TEST_SUITE_P(Cases, CanvasSizeTest,
                         ::testing::Values(CanvasSizeCase{1280, 800, false, 1, 1278, 698},
                                           CanvasSizeCase{1280, 800, true, 0, 1280, 800},
                                           CanvasSizeCase{800, 90, false, 1, 798, 0},
                                           CanvasSizeCase{1, 1, false, 1, 0, 0}));

class CanvasModelTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi.start("9");
    core.sessionOptions["view-style"] = "original";
    ffi.canvasModel().setWindowState(QSizeF(1002, 702), false);  // canvas 1000 x 600
  }
  FFI ffi;
};

TEST_F(CanvasModelTest, RecomputingWithTinyLayoutChangeKeepsOffset) {
  ffi.ffiModel().display().width = 2000;
  ffi.ffiModel().display().height = 1000;
  ASSERT_TRUE(ffi.canvasModel().updateViewStyle());
  ffi.canvasModel().update(-33, -44, 1);
  ffi.canvasModel().setWindowState(QSizeF(1002.001, 702), false);
  EXPECT_FALSE(ffi.canvasModel().updateViewStyle());
  EXPECT_EQ(ffi.canvasModel().x(), -33);
}

TEST_F(CanvasModelTest, PanToRightEdgeShowsDisplayRightEdge) {
  ffi.ffiModel().display().width = 2000;  // twice the canvas width
  ffi.ffiModel().display().height = 600;
  ffi.canvasModel().updateViewStyle();
  ffi.canvasModel().moveDesktopMouse(1000, 300);
  EXPECT_DOUBLE_EQ(ffi.canvasModel().x() + 2000, 1000);
  ffi.canvasModel().moveDesktopMouse(0, 300);
  EXPECT_DOUBLE_EQ(ffi.canvasModel().x(), 0);
  // The display fits vertically: no vertical pan.
  EXPECT_DOUBLE_EQ(ffi.canvasModel().y(), 0);
}

TEST_F(CanvasModelTest, PanningHandsCursorBackToLocalUser) {
  RemoteCursorMovedState::init("9");
  RemoteCursorMovedState::find("9").set(true);
  ffi.canvasModel().moveDesktopMouse(10, 10);
  EXPECT_FALSE(RemoteCursorMovedState::find("9").toBool());
}

TEST_F(CanvasModelTest, ScrollStyleAndClear) {
  core.sessionOptions["scroll-style"] = "scrollbar";
  ffi.canvasModel().setScrollPercent(0.5, 0.25);
  ffi.canvasModel().updateScrollStyle();
  EXPECT_EQ(ffi.canvasModel().scrollStyle(), ScrollStyle::scrollbar);
  EXPECT_EQ(ffi.canvasModel().scrollX(), 0);
  core.sessionOptions["scroll-style"] = "scrollauto";
  ffi.canvasModel().setScrollPercent(0.5, 0.25);
  ffi.canvasModel().updateScrollStyle();
  EXPECT_EQ(ffi.canvasModel().scrollStyle(), ScrollStyle::scrollauto);
  EXPECT_EQ(ffi.canvasModel().scrollX(), 0.5);
  int notified = 0;
  QObject::connect(&ffi.canvasModel(), &CanvasModel::changed, [&] { ++notified; });
  ffi.canvasModel().update(5, 6, 2);
  ffi.canvasModel().clear();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(ffi.canvasModel().scale(), 1);
  ffi.canvasModel().clear(true);
  EXPECT_EQ(notified, 2);
}

TEST(CanvasModelDetached, DisplaySizeFallsBackWhenSessionIsGone) {
  CanvasModel model(nullptr);
  EXPECT_EQ(model.getDisplayWidth(), 1080);
  EXPECT_EQ(model.getDisplayHeight(), 720);
  EXPECT_FALSE(model.updateViewStyle());
}

}  // namespace
}  // namespace mirvan::testing
