#pragma once
// Where and at which scale the peer's current display is drawn in the window.

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

namespace mirvan {

class FFI;

enum class ScrollStyle { scrollbar, scrollauto };

// The inputs of a view-style decision. Equal when the styles match, the canvas
// sizes match to the hundredth of a pixel and the display sizes match, so
// layout jitter below that does not re-centre the view.
struct ViewStyle {
  QString style;  // "adaptive", "shrink" or anything else (original size)
  double width = 0;
  double height = 0;
  int displayWidth = 0;
  int displayHeight = 0;

  // "adaptive" or "": fit on one axis (may enlarge); "shrink": fit but never
  // enlarge; anything else: 1. A display without area gives 1.
  double scale() const;
  bool operator==(const ViewStyle& o) const;
  bool operator!=(const ViewStyle& o) const { return !(*this == o); }
};

// The canvas inside a window: minus a 1-pixel border on each side and, outside
// full screen, the 100 pixels of toolbar space; never negative.
QSizeF sessionCanvasSize(QSizeF window, bool fullScreen, int borderWidth);

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(FFI* session);

  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  const QString& id() const { return id_; }
  void setId(const QString& id) { id_ = id; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  const ViewStyle& viewStyle() const { return viewStyle_; }

  // The page tells the model the window's logical size and state; the
  // canvas size follows from it (border 0 in full screen, 1 otherwise).
  void setWindowState(QSizeF windowSize, bool fullScreen, int tabBarHeight = 0);
  QSizeF windowSize() const { return windowSize_; }
  bool fullScreen() const { return fullScreen_; }
  int windowBorderWidth() const { return fullScreen_ ? 0 : 1; }
  int tabBarHeight() const { return tabBarHeight_; }

  QSizeF size() const;
  int getDisplayWidth() const;   // 1080 when the session is gone
  int getDisplayHeight() const;  // 720 when the session is gone

  // Reads the per-peer "view-style"; recomputes scale and centres when any
  // input changed. Returns whether anything changed.
  bool updateViewStyle();
  void updateScrollStyle();
  void resetOffset();
  void update(double x, double y, double scale);
  void clear(bool notify = false);
  void setScrollPercent(double x, double y);
  // Pans an enlarged display so the pointer's place across the canvas picks
  // the same proportion across the display.
  void moveDesktopMouse(double x, double y);

 signals:
  void changed();

 private:
  QPointer<FFI> session_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;
  QString id_;
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  ViewStyle viewStyle_;
  QSizeF windowSize_;
  bool fullScreen_ = false;
  int tabBarHeight_ = 0;
};

}  // namespace mirvan
