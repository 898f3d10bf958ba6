// Frames shown straight in the window's backing store with the widgets over
// the image composited from kept images: the window must look as Qt itself
// draws it, Qt must not repaint those widgets for a frame, and a widget that
// changes must show its new look.

#include "desktop/widgets/frame_presenter.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "common/mv_text.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/ffi.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

bool waitExposed(QWidget& window) {
  QDeadlineTimer deadline(5000);
  while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return window.windowHandle() && window.windowHandle()->isExposed();
}

// A translucent disc on nothing: antialiased edges over the frame.
class Disc : public QWidget {
 public:
  Disc(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {}
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color_));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QRgb color_;
};

class FramePresenterTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi.start("8");
    core.sessionOptions["view-style"] = "original";
    window.resize(320, 200);
    view = new RemoteImageView(&ffi, &window);
    view->setGeometry(window.rect());
    // Over the image as the page has them: the quality badge (rounded,
    // translucent, text), two overlapping discs, one with a child, and a
    // hidden widget that must not show.
    badge = new kit::QualityMonitor(nullptr, &window);
    badge->setState(false, badgeData("42"));
    lower = new Disc(0x80d03030, &window);
    lower->setGeometry(20, 20, 90, 70);
    upper = new Disc(0x603050e0, &window);
    upper->setGeometry(60, 50, 90, 70);
    inner = new Disc(0xc0ffffff, upper);
    inner->setGeometry(30, 20, 30, 30);
    hidden = new Disc(0xff00ff00, &window);
    hidden->setGeometry(0, 0, 320, 200);
    hidden->hide();
    window.show();
    ASSERT_TRUE(waitExposed(window));
    frame(0x40);
    QCoreApplication::processEvents();
    ffi.canvasModel().update(0, 0, 1);  // the frame covers the view
    QCoreApplication::processEvents();
  }

  static QualityMonitorData badgeData(const QString& delay) {
    QualityMonitorData d;
    d.delay = delay;
    d.fps = QStringLiteral("30");
    return d;
  }

  // A frame of the view's size with a fill, through the session as the core
  // would deliver it.
  void frame(std::uint8_t fill) {
    ffi.ffiModel().display().width = 320;
    ffi.ffiModel().display().height = 200;
    ffi.onStreamRgba(0);
    core.answerFetch(320 * 200 * 4, fill);
  }

  QImage shown() {
    auto* device = static_cast<QImage*>(window.backingStore()->paintDevice());
    return device->copy(window.rect()).convertToFormat(QImage::Format_RGB32);
  }
  QImage drawnByQt() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The window as presented against Qt's own drawing of it: the same within
  // the rounding of a blend, but for the edges of the badge's text, which
  // Qt blends with its text gamma only onto opaque pixels, as they are when
  // it draws the text over the frame, and not onto its kept image.
  void expectAsQtDraws(const QImage& presented, const std::string& name) {
    const QImage qt = drawnByQt();
    QRect text;
    if (auto* label = badge->findChild<kit::MvText*>())
      text = QRect(label->mapTo(&window, QPoint()), label->size());
    for (int y = 0; y < qt.height(); ++y) {
      for (int x = 0; x < qt.width(); ++x) {
        const QRgb p = presented.pixel(x, y), q = qt.pixel(x, y);
        const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
        const int allowed = text.contains(x, y) ? 12 : 1;
        if (worst > allowed) {
          ADD_FAILURE() << name << ": " << worst << " apart at (" << x << ", " << y << ")";
          return;
        }
      }
    }
  }

  FFI ffi;
  QWidget window;
  RemoteImageView* view = nullptr;
  kit::QualityMonitor* badge = nullptr;
  Disc* lower = nullptr;
  Disc* upper = nullptr;
  Disc* inner = nullptr;
  Disc* hidden = nullptr;
};

TEST_F(FramePresenterTest, ShowsWhatQtDrawsAndRepaintsNoWidgetOverTheImage) {
  FramePresenter& presenter = view->presenter();
  frame(0x40);
  frame(0x40);
  const std::uint64_t presented = presenter.presented();
  for (std::uint8_t fill : {0x90, 0x20, 0xe0}) {
    frame(fill);
    QCoreApplication::processEvents();
    const QImage presentedImage = shown();
    expectAsQtDraws(presentedImage, "fill " + std::to_string(fill));
    // The frame itself, away from every widget over it.
    EXPECT_EQ(presentedImage.pixel(300, 180) & 0xffffff, fill * 0x010101u) << int(fill);
  }
  EXPECT_EQ(presenter.presented(), presented + 3);
  // The badge and the two discs (the inner one is part of its parent's look).
  EXPECT_EQ(presenter.overlays(), 3);

  // Frames alone (no grab): neither a paint of a widget over the image nor a
  // render of one.
  frame(0x10);
  const int before = lower->paints + upper->paints + inner->paints + hidden->paints;
  const std::uint64_t renderedBefore = presenter.looksRendered();
  for (int i = 0; i < 5; ++i) {
    frame(static_cast<std::uint8_t>(0x30 + i));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(lower->paints + upper->paints + inner->paints + hidden->paints, before);
  EXPECT_EQ(presenter.looksRendered(), renderedBefore);
  EXPECT_EQ(presenter.presented(), presented + 3 + 6);
}

// A widget over the image that changes (text, stacking, place, shown) is
// shown as it is now at the next frame.
TEST_F(FramePresenterTest, AWidgetThatChangedShowsItsNewLook) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"new badge text (wider, another dot colour)",
       [&] { badge->setState(false, badgeData("1840")); }},
      {"lower disc raised over the upper one", [&] { lower->raise(); }},
      {"disc moved", [&] { upper->move(150, 90); }},
      {"disc resized", [&] { lower->resize(120, 40); }},
      {"hidden widget shown", [&] { hidden->show(); }},
      {"it hidden again", [&] { hidden->hide(); }},
  };
  frame(0x40);
  std::uint8_t fill = 0x50;
  for (const Case& c : cases) {
    c.change();
    QCoreApplication::processEvents();  // Qt's own repaint of the change
    frame(fill);
    const QImage presentedImage = shown();
    frame(fill);  // the same frame again: what Qt draws must not differ
    expectAsQtDraws(presentedImage, c.name);
    fill = static_cast<std::uint8_t>(fill + 0x20);
  }
}

// Where a frame cannot go straight to the backing store, the view is
// repainted the usual way.
TEST_F(FramePresenterTest, LeavesTheFrameToQtWhereItCannotPresent) {
  struct Case {
    const char* name;
    std::function<void()> set, undo;
  } cases[] = {
      {"a widget over the image with an effect",
       [&] { lower->setGraphicsEffect(new QGraphicsOpacityEffect); },
       [&] { lower->setGraphicsEffect(nullptr); }},
      {"a masked view", [&] { view->setMask(QRegion(200, 100, 120, 100)); },
       [&] { view->clearMask(); }},
      {"the window hidden", [&] { window.hide(); }, [&] { ASSERT_TRUE(waitExposed(window)); }},
      // Last: a widget does not go back from native.
      {"a native widget over the image", [&] { upper->winId(); }, nullptr},
  };
  FramePresenter& presenter = view->presenter();
  for (const Case& c : cases) {
    frame(0x40);
    c.set();
    QCoreApplication::processEvents();
    const std::uint64_t presented = presenter.presented();
    int viewportPaints = 0;
    struct Counter : QObject {
      int* paints;
      explicit Counter(int* p) : paints(p) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*paints;
        return false;
      }
    } counter(&viewportPaints);
    view->viewport()->installEventFilter(&counter);
    frame(0x70);
    EXPECT_EQ(presenter.presented(), presented) << c.name;
    if (window.isVisible()) {
      QCoreApplication::processEvents();
      EXPECT_GT(viewportPaints, 0) << c.name;
      EXPECT_EQ(shown().pixel(300, 180) & 0xffffff, 0x707070u) << c.name;
    }
    view->viewport()->removeEventFilter(&counter);
    if (!c.undo) continue;
    if (!window.isVisible()) window.show();
    c.undo();
    QCoreApplication::processEvents();
    frame(0x40);
    EXPECT_EQ(presenter.presented(), presented + 1) << c.name << ": presents again once undone";
  }
}

}  // namespace
}  // namespace mirvan::testing
