#pragma once
// Draws the current frame of one session where the canvas model says, adds
// scroll bars in the scroll-bar style when the frame is larger than the view,
// and shows the peer's cursor over the frame (or the "forbidden" cursor while
// the peer has disabled keyboard and mouse control).
//
// Input handlers attach to imageArea() (an event filter or child widgets);
// while the pointer is over the image the wheel goes to them and does not
// scroll the view. The frame is painted straight from the image model's
// buffer: no copy and no allocation per frame.

#include <QAbstractScrollArea>
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <functional>

namespace mirvan {

class FFI;
class FramePresenter;

// Paints `image` scaled by `scale` with its top-left corner at (x, y) in
// frame pixels (before scaling). Nothing when the image is null or x/y is not
// a number. Bilinear filtering when scaled; a straight blit at scale 1 on
// whole pixels.
void mvPaintFrame(QPainter& painter, const QImage& image, double x, double y, double scale);

// Builds a platform cursor for the session's current cursor data at `scale`
// (cached by key); the basic arrow without data.
QCursor mvPeerCursor(FFI& ffi, double scale);
// The 32 x 32 forbidden cursor; nullopt ("defer") without cursor data.
std::optional<QCursor> mvDisabledCursor(FFI& ffi);

class RemoteImageView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit RemoteImageView(FFI* session, QWidget* parent = nullptr);

  // The widget that shows the frame; input handlers attach here.
  QWidget* imageArea() const { return viewport(); }

  bool cursorOverImage() const { return cursorOverImage_; }
  // The view tracks enter/leave of the image area itself; the page may set it
  // too (for example while a menu covers the image).
  void setCursorOverImage(bool over);
  bool keyboardEnabled() const { return keyboardEnabled_; }
  void setKeyboardEnabled(bool enabled);

  // Fractions of the scroll position (extent before / total extent).
  double scrollFractionX() const;
  double scrollFractionY() const;
  // Where the frame's top-left corner is painted in the image area.
  QPointF frameOrigin() const;
  // Cursor currently chosen for the image area (for tests).
  Qt::CursorShape cursorShapeShown() const;
  bool usesCustomCursor() const { return customCursor_; }

  QSize sizeHint() const override { return {800, 600}; }

  // Shows the image model's current frame: straight in the window's backing
  // store, with the widgets over the image composited from kept images of
  // them, so that Qt repaints none of them for a frame; the usual repaint
  // where the window does not take that.
  void showFrame();
  FramePresenter& presenter() const { return *presenter_; }

 signals:
  void cursorOverImageChanged(bool over);

 protected:
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  bool scrollbarStyle() const;
  QSize imageSize() const;  // display size x scale
  void relayout();
  void updateCursor();
  void reportScroll();
  bool writeFrameTo(QImage& target, QPoint at, int scale, const QRegion& clip);

  QPointer<FFI> session_;
  bool cursorOverImage_ = false;
  bool keyboardEnabled_ = true;
  bool customCursor_ = false;
  FramePresenter* presenter_;  // a child of the viewport
  std::function<bool(QImage&, QPoint, int, const QRegion&)> writeFrame_;
};

}  // namespace mirvan
