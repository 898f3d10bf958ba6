// The remote image view: where the frame lands, scroll bars, wheel routing
// and the cursor shown over the frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "desktop/widgets/remote_image_view.h"
#include "models/ffi.h"
#include "models/frame_scaler.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

QImage solid(int w, int h, QRgb color) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(color);
  return img;
}

TEST(FramePainter, PlacesAndScales) {
  ensureGuiApp();
  QImage target(100, 100, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    QPainter p(&target);
    mvPaintFrame(p, solid(10, 10, 0xffff0000), 5, 5, 2.0);  // covers 10..30
  }
  EXPECT_EQ(target.pixel(9, 9), 0xff000000);
  EXPECT_EQ(target.pixel(10, 10), 0xffff0000);
  EXPECT_EQ(target.pixel(29, 29), 0xffff0000);
  EXPECT_EQ(target.pixel(31, 31), 0xff000000);
}

// A frame whose every pixel differs from its neighbours, so that any sample
// taken at another place or weight shows.
QImage busyFrame(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 37 % 256, y * 53 % 256, (x * y) % 256));
  }
  return img;
}

// What one painter draws with smooth filtering through `transform` in `clip`.
QImage drawnByOnePainter(QSize size, const QRegion& clip, const QTransform& transform,
                         const QImage& frame) {
  QImage target(size, QImage::Format_RGB32);
  target.fill(Qt::black);
  QPainter p(&target);
  p.setClipRegion(clip);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setTransform(transform);
  p.drawImage(QPointF(0, 0), frame);
  return target;
}

// The scaled frame is drawn in bands of rows on several threads; the seams
// between bands must not show, nor anything outside the clip.
TEST(FramePainter, BandsDrawWhatOnePainterDraws) {
  ensureGuiApp();
  const QImage frame = busyFrame(97, 61);
  struct Case {
    const char* name;
    QSize target;
    QTransform transform;
    QRegion clip;
  } cases[] = {
      {"fit two thirds", {80, 60}, QTransform::fromScale(2.0 / 3, 2.0 / 3), QRegion(0, 0, 80, 60)},
      {"grow at a fractional place", {160, 120},
       QTransform::fromScale(1.37, 1.37) * QTransform::fromTranslate(3.3, 7.6),
       QRegion(0, 0, 160, 120)},
      {"two clip rectangles", {100, 70}, QTransform::fromScale(0.9, 0.9),
       QRegion(5, 3, 40, 20) + QRegion(30, 40, 60, 25)},
      {"fewer rows than bands", {50, 2}, QTransform::fromScale(0.5, 0.5), QRegion(0, 0, 50, 2)},
  };
  FrameScaler scaler(4);
  for (const Case& c : cases) {
    QImage banded(c.target, QImage::Format_RGB32);
    banded.fill(Qt::black);
    scaler.draw(banded, c.clip, c.transform, frame);
    EXPECT_EQ(banded, drawnByOnePainter(c.target, c.clip, c.transform, frame)) << c.name;
  }
  // The frame painter takes the banded way when it paints into an image.
  QImage viaPainter(90, 70, QImage::Format_RGB32);
  viaPainter.fill(Qt::black);
  {
    QPainter p(&viaPainter);
    mvPaintFrame(p, frame, 2.5, 1.25, 0.8);
  }
  EXPECT_EQ(viaPainter,
            drawnByOnePainter({90, 70}, QRegion(0, 0, 90, 70),
                              QTransform::fromTranslate(2.5, 1.25) * QTransform::fromScale(0.8, 0.8),
                              frame));
}

TEST(FramePainter, NothingForNullImageOrNonNumberOffset) {
  ensureGuiApp();
  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    QPainter p(&target);
    mvPaintFrame(p, QImage(), 0, 0, 1);
    mvPaintFrame(p, solid(10, 10, 0xffffffff), std::nan(""), 0, 1);
  }
  EXPECT_EQ(target.pixel(5, 5), 0xff000000);
}

class ImageViewTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi.start("8");
    core.sessionOptions["view-style"] = "original";
  }
  void showFrame(int w, int h) {
    ffi.ffiModel().display().width = w;
    ffi.ffiModel().display().height = h;
    ffi.onStreamRgba(0);
    core.answerFetch(static_cast<std::size_t>(w) * h * 4, 0x40);
  }
  // A shown 400 x 300 view in the scroll-bar style with a w x h frame.
  std::unique_ptr<RemoteImageView> scrollbarView(int w, int h) {
    core.sessionOptions["scroll-style"] = "scrollbar";
    auto view = std::make_unique<RemoteImageView>(&ffi);
    view->resize(400, 300);
    view->show();
    showFrame(w, h);
    ffi.canvasModel().updateScrollStyle();
    return view;
  }
  FFI ffi;
};

struct ScrollCase {
  const char* name;
  int frameW, frameH;
  bool horizontal, vertical;
};

class ScrollBarTest : public ImageViewTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollBarTest, BarsOnlyWhereTheFrameIsLarger) {
  auto holder = scrollbarView(GetParam().frameW, GetParam().frameH);
  RemoteImageView& view = *holder;
  EXPECT_EQ(view.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, GetParam().horizontal)
      << GetParam().name;
  EXPECT_EQ(view.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, GetParam().vertical);
  if (!GetParam().horizontal && !GetParam().vertical) {
    // Centred in the view.
    EXPECT_EQ(view.frameOrigin(),
              QPointF((400 - GetParam().frameW) / 2.0, (300 - GetParam().frameH) / 2.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollBarTest,
                         ::testing::Values(ScrollCase{"smaller", 200, 100, false, false},
                                           ScrollCase{"wider only", 800, 100, true, false},
                                           ScrollCase{"larger both ways", 800, 600, true, true}));

TEST_F(ImageViewTest, ScrolledFullyRightReportsExtentBeforeOverTotal) {
  auto holder = scrollbarView(1000, 100);
  RemoteImageView& view = *holder;
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
  const double visible = view.viewport()->width();
  EXPECT_NEAR(ffi.canvasModel().scrollX(), 1.0 - visible / 1000.0, 1e-9);
  EXPECT_EQ(view.frameOrigin().x(), -(1000 - visible));
}

TEST_F(ImageViewTest, WheelOverImageDoesNotScroll) {
  auto holder = scrollbarView(400, 2000);
  RemoteImageView& view = *holder;
  auto wheel = [&] {
    QWheelEvent ev(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &ev);
  };
  view.setCursorOverImage(true);
  wheel();
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  view.setCursorOverImage(false);
  wheel();
  EXPECT_GT(view.verticalScrollBar()->value(), 0);
}

TEST_F(ImageViewTest, AutoStylePaintsAtCanvasOffset) {
  RemoteImageView view(&ffi);
  view.resize(300, 200);
  view.show();
  showFrame(100, 50);
  ffi.canvasModel().update(20, 30, 1);
  const QImage shot = view.viewport()->grab().toImage();
  EXPECT_EQ(view.frameOrigin(), QPointF(20, 30));
  EXPECT_EQ(shot.pixel(25, 35) & 0xffffff, 0x404040u);
  EXPECT_NE(shot.pixel(15, 25) & 0xffffff, 0x404040u);
}

TEST_F(ImageViewTest, CursorFollowsOverImageAndKeyboardPermission) {
  RemoteImageView view(&ffi);
  view.resize(300, 200);
  view.show();
  EXPECT_FALSE(view.viewport()->testAttribute(Qt::WA_SetCursor));  // deferred
  view.setCursorOverImage(true);
  EXPECT_EQ(view.cursorShapeShown(), Qt::ArrowCursor);  // no cursor data yet
  EXPECT_FALSE(view.usesCustomCursor());
  send(
      ffi,
      R"({"name":"cursor_data","id":"1","hotx":"0","hoty":"0","width":"1","height":"1","colors":[1,2,3,255]})");
  EXPECT_TRUE(view.usesCustomCursor());
  EXPECT_TRUE(ffi.cursorModel().cachedKeys().count("8_1_10000000_10000000"));
  view.setKeyboardEnabled(false);
  EXPECT_TRUE(view.usesCustomCursor());
  EXPECT_TRUE(ffi.cursorModel().cachedKeys().count("disabled_cursor_key"));
  EXPECT_EQ(view.viewport()->cursor().pixmap().size(), QSize(32, 32));
  view.setCursorOverImage(false);
  EXPECT_FALSE(view.viewport()->testAttribute(Qt::WA_SetCursor));
}

TEST_F(ImageViewTest, PeerCursorIsScaledWithTheView) {
  RemoteImageView view(&ffi);
  send(
      ffi,
      R"({"name":"cursor_data","id":"2","hotx":"1","hoty":"1","width":"2","height":"2","colors":[1,2,3,255,1,2,3,255,1,2,3,255,1,2,3,255]})");
  const QCursor c = mvPeerCursor(ffi, 2.0);
  EXPECT_EQ(c.pixmap().size(), QSize(4, 4));
  EXPECT_EQ(c.hotSpot(), QPoint(2, 2));
  EXPECT_EQ(ffi.cursorModel().cache()->scale, 2.0);
}

}  // namespace
}  // namespace mirvan::testing
