#pragma once
// Shows a widget whose whole content changes many times a second (the remote
// image) without Qt's repaint of it: its new content is written straight into
// the window's backing store and that area flushed at once.
//
// Qt's repaint of the area would repaint every widget stacked over it too
// (the quality badge, the toolbar's handle, banners, cards): they are
// translucent, so the pixels under them change with each frame. Each such
// repaint builds regions, painters and text layouts, about a hundred heap
// allocations a frame. Here those widgets are composited instead from images
// of them, rendered once and again only after Qt painted them (which it does
// when they change: a new text, a hover, a move) or when their size changed.
// They stay ordinary widgets for input, accessibility and grabs.
//
// Whatever the presenter cannot show this way (no raster backing store, a
// scaled or resizing window, a native child) it leaves to the caller, which
// repaints the usual way.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace mirvan {

class FramePresenter : public QObject {
  Q_OBJECT
 public:
  // `surface`: an opaque widget (WA_OpaquePaintEvent) whose content is
  // written by the paint function given to present().
  explicit FramePresenter(QWidget* surface);
  ~FramePresenter() override;

  // Writes the surface's content into `target`, a 32-bit image of device
  // pixels: the surface's top-left corner is at `origin`, `scale` device
  // pixels a surface pixel, and every pixel inside `clip` (device pixels,
  // the surface's visible part) must be written, opaque. False when it cannot
  // (nothing shown then).
  using Paint = std::function<bool(QImage& target, QPoint origin, int scale, const QRegion& clip)>;

  // Writes the surface's content with `paint`, then the widgets over it from
  // their kept images, into the window's backing store and flushes the
  // surface's area. False, with nothing flushed, when this window cannot be
  // presented to that way; the caller then repaints the surface.
  bool present(const Paint& paint);

  // Widgets composited over the surface at the last present, and how many
  // times one of them was rendered into its image since this was made.
  int overlays() const { return static_cast<int>(looks_.size()); }
  std::uint64_t looksRendered() const { return looksRendered_; }
  // Frames presented this way since this was made.
  std::uint64_t presented() const { return presented_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Look {
    QPointer<QWidget> widget;
    QRect rect;        // in the window, logical pixels
    QImage image;      // the widget as it paints itself over nothing, device pixels,
                       // in its top-left part
    QRect opaquePart;  // the part of `image` with any pixel that is not clear
    bool stale = true;
  };
  static constexpr int kMaxOverlays = 32;

  bool collectOverlays(QWidget* window, const QRect& visible);
  void render(Look& look, int scale);

  QPointer<QWidget> surface_;
  std::vector<Look> looks_;
  // The surface's visible area in the window, and it as a region: kept, so
  // that a frame builds no region.
  QRect area_;
  QRegion areaRegion_;
  QRect deviceArea_;
  QRegion deviceRegion_;
  bool rendering_ = false;
  std::uint64_t looksRendered_ = 0;
  std::uint64_t presented_ = 0;
};

}  // namespace mirvan
