// The remote image view: where the frame lands, scroll bars, wheel routing
// and the cursor shown over the frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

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

// Largest difference of one colour channel between two images, over the
// pixels of `where`.
int largestChannelDifference(const QImage& a, const QImage& b, const QRegion& where) {
  int largest = 0;
  for (const QRect& r : where) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                            std::abs(qBlue(p) - qBlue(q))});
      }
    }
  }
  return largest;
}

// The scaler's own bilinear pass samples the same places as the painter's
// smooth transform; only the weights' precision differs (the painter's are
// coarser), a few steps of 255 on this frame, where a sample half a pixel off
// would differ by tens. Pixels outside the clip stay as they were.
TEST(FramePainter, DirectScalingMatchesThePainterWithinRounding) {
  ensureGuiApp();
  const QImage frame = busyFrame(97, 61);
  struct Case {
    const char* name;
    QSize target;
    double scale;
    QPointF origin;
    QRegion clip;
  } cases[] = {
      {"fit two thirds", {80, 60}, 2.0 / 3, {0, 0}, QRegion()},
      {"grow at a fractional place", {160, 120}, 1.37, {4.5, 10.25}, QRegion()},
      {"half, moved", {70, 50}, 0.5, {11, 7}, QRegion()},
      {"two clip rectangles",
       {100, 70},
       0.9,
       {0, 0},
       QRegion(5, 3, 40, 20) + QRegion(30, 40, 60, 25)},
      {"fewer rows than bands", {50, 2}, 0.5, {0, 0}, QRegion()},
  };
  FrameScaler scaler(4);
  for (const Case& c : cases) {
    QImage direct(c.target, QImage::Format_RGB32);
    direct.fill(Qt::black);
    const QRectF placed(c.origin, QSizeF(frame.size()) * c.scale);
    scaler.scale(direct, c.clip, placed.toAlignedRect(), c.origin, c.scale, c.scale, frame);
    const QRegion clip = c.clip.isEmpty() ? QRegion(direct.rect()) : c.clip;
    const QImage painted =
        drawnByOnePainter(c.target, clip,
                          QTransform::fromScale(c.scale, c.scale) *
                              QTransform::fromTranslate(c.origin.x(), c.origin.y()),
                          frame);
    // Compared where the painter covers whole pixels; the edge pixels it
    // leaves (their centres outside the frame) the scaler fills.
    const QRect whole =
        QRectF(placed.left() + 0.5, placed.top() + 0.5, placed.width() - 1, placed.height() - 1)
            .toAlignedRect() &
        direct.rect();
    EXPECT_LE(largestChannelDifference(direct, painted, clip & whole), 4) << c.name;
    const QRegion outside = QRegion(direct.rect()) - (clip & placed.toAlignedRect());
    EXPECT_EQ(largestChannelDifference(direct, painted, outside), 0) << c.name;
  }
}

// At scale 1 on whole pixels the rows are copied by the scaler's threads:
// the same words as the painter's blit, inside the clip and the target only.
TEST(FramePainter, CopyWritesWhatThePainterBlits) {
  ensureGuiApp();
  const QImage frame = busyFrame(97, 61);
  struct Case {
    const char* name;
    QSize target;
    QImage::Format format;
    QPoint origin;
    QRegion clip;
  } cases[] = {
      {"inside", {120, 80}, QImage::Format_RGB32, {7, 9}, QRegion()},
      {"partly outside on every side", {60, 40}, QImage::Format_RGB32, {-13, -5}, QRegion()},
      {"two clip rectangles", {120, 80}, QImage::Format_RGB32, {3, 2},
       QRegion(5, 3, 40, 20) + QRegion(30, 40, 60, 25)},
      {"premultiplied target", {120, 80}, QImage::Format_ARGB32_Premultiplied, {1, 1}, QRegion()},
      {"entirely outside", {50, 50}, QImage::Format_RGB32, {60, 0}, QRegion()},
  };
  QImage counted = frame;
  // The core's frames carry a counter in their first bytes, alpha included.
  reinterpret_cast<QRgb*>(counted.scanLine(0))[0] = 0x12345678;
  reinterpret_cast<QRgb*>(counted.scanLine(0))[1] = 0x00abcdef;
  for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
    QImage copied(20, 10, f);
    copied.fill(Qt::black);
    FrameScaler(2).copy(copied, QRegion(), QPoint(0, 0), counted);
    QImage blitted(20, 10, f);
    blitted.fill(Qt::black);
    QPainter(&blitted).drawImage(QPoint(0, 0), counted);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(copied.constScanLine(0))[0],
              reinterpret_cast<const QRgb*>(blitted.constScanLine(0))[0]) << f;
    EXPECT_EQ(reinterpret_cast<const QRgb*>(copied.constScanLine(0))[1],
              reinterpret_cast<const QRgb*>(blitted.constScanLine(0))[1]) << f;
  }
  FrameScaler scaler(4);
  for (const Case& c : cases) {
    QImage copied(c.target, c.format);
    copied.fill(Qt::black);
    scaler.copy(copied, c.clip, c.origin, frame);
    QImage blitted(c.target, c.format);
    blitted.fill(Qt::black);
    {
      QPainter p(&blitted);
      if (!c.clip.isEmpty()) p.setClipRegion(c.clip);
      p.drawImage(c.origin, frame);
    }
    EXPECT_EQ(copied, blitted) << c.name;
  }
}

// The pieces of a frame go to whichever thread takes them first, the caller
// included; whoever takes which, the pixels are the same as one thread's.
// Jobs of changing sizes follow one another, so that a worker still on an
// earlier job must not take a piece of a later one.
TEST(FramePainter, PiecesGiveThePixelsOfOneThreadWhoeverTakesThem) {
  ensureGuiApp();
  const QImage frame = busyFrame(211, 157);
  FrameScaler alone(1);
  FrameScaler two(2);
  FrameScaler many(7);
  struct Job {
    QSize target;
    double scale;  // 1: copied
    QPointF origin;
  } jobs[] = {{{140, 104}, 2.0 / 3, {0, 0}},
              {{300, 240}, 1.37, {4.5, 10.25}},
              {{230, 170}, 1, {9, 6}},
              {{90, 3}, 0.4, {1, 0}},
              {{211, 157}, 1, {0, 0}}};
  for (int round = 0; round < 8; ++round) {
    for (const Job& j : jobs) {
      QImage images[3];
      FrameScaler* scalers[3] = {&alone, &two, &many};
      for (int i = 0; i < 3; ++i) {
        images[i] = QImage(j.target, QImage::Format_RGB32);
        images[i].fill(Qt::black);
        if (j.scale == 1) {
          scalers[i]->copy(images[i], QRegion(), j.origin.toPoint(), frame);
        } else {
          const QRect area =
              QRectF(j.origin, QSizeF(frame.size()) * j.scale).toAlignedRect();
          scalers[i]->scale(images[i], QRegion(), area, j.origin, j.scale, j.scale, frame);
        }
      }
      EXPECT_EQ(images[1], images[0]) << "two threads, " << j.target.width() << " wide";
      EXPECT_EQ(images[2], images[0]) << "seven threads, " << j.target.width() << " wide";
    }
  }
  // Copies are shared out only from about 4 million pixels on.
  QImage large(2100, 2000, QImage::Format_RGB32);
  for (int y = 0; y < large.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(large.scanLine(y));
    for (int x = 0; x < large.width(); ++x) row[x] = qRgb(x * 37 % 256, y * 53 % 256, x ^ y);
  }
  QImage copies[2] = {QImage(2110, 2005, QImage::Format_RGB32),
                      QImage(2110, 2005, QImage::Format_RGB32)};
  const QRegion clip = QRegion(0, 0, 2110, 1200) + QRegion(40, 1200, 2000, 805);
  for (int i = 0; i < 2; ++i) {
    copies[i].fill(Qt::black);
    (i == 0 ? alone : many).copy(copies[i], clip, QPoint(7, 3), large);
  }
  EXPECT_EQ(copies[1], copies[0]) << "a large copy";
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

// A scaled frame lands where the canvas model puts it, also at a fractional
// place, drawn into the window's image by the direct scaler.
TEST_F(ImageViewTest, ScaledFrameLandsAtTheCanvasPlace) {
  struct Case {
    const char* name;
    double x, y, scale;
    QRect frameArea;  // in the view, for a 100 x 50 frame
  } cases[] = {{"half", 20, 30, 0.5, QRect(20, 30, 50, 25)},
               {"one and a half, fractional", 10.5, 7.25, 1.5, QRect(11, 8, 149, 74)}};
  RemoteImageView view(&ffi);
  view.resize(300, 200);
  view.show();
  showFrame(100, 50);
  for (const Case& c : cases) {
    ffi.canvasModel().update(c.x, c.y, c.scale);
    QImage shot(view.viewport()->size(), QImage::Format_RGB32);
    shot.fill(Qt::red);
    view.viewport()->render(&shot);
    const QRect inner = c.frameArea.adjusted(1, 1, -1, -1);
    EXPECT_EQ(shot.pixel(inner.topLeft()) & 0xffffff, 0x404040u) << c.name;
    EXPECT_EQ(shot.pixel(inner.bottomRight()) & 0xffffff, 0x404040u) << c.name;
    const QColor background = view.palette().color(QPalette::Window);
    EXPECT_EQ(shot.pixel(c.frameArea.topLeft() - QPoint(2, 2)), background.rgb()) << c.name;
    EXPECT_EQ(shot.pixel(c.frameArea.bottomRight() + QPoint(2, 2)), background.rgb()) << c.name;
  }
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
