#include "models/canvas_model.h"

#include <algorithm>
#include <cmath>

#include "models/ffi.h"
#include "models/peer_states.h"

namespace mirvan {

double ViewStyle::scale() const {
  if (displayWidth <= 0 || displayHeight <= 0) return 1.0;
  const double sw = width / displayWidth;
  const double sh = height / displayHeight;
  if (style.isEmpty() || style == QStringLiteral("adaptive")) return std::min(sw, sh);
  if (style == QStringLiteral("shrink")) return std::min({sw, sh, 1.0});
  return 1.0;
}

bool ViewStyle::operator==(const ViewStyle& o) const {
  auto hundredths = [](double v) { return std::llround(v * 100); };
  return style == o.style && hundredths(width) == hundredths(o.width) &&
         hundredths(height) == hundredths(o.height) && displayWidth == o.displayWidth &&
         displayHeight == o.displayHeight;
}

QSizeF sessionCanvasSize(QSizeF window, bool fullScreen, int borderWidth) {
  const double w = window.width() - 2.0 * borderWidth;
  const double h = window.height() - (fullScreen ? 0.0 : 100.0) - 2.0 * borderWidth;
  return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

CanvasModel::CanvasModel(FFI* session) : session_(session) {}

void CanvasModel::setWindowState(QSizeF windowSize, bool fullScreen, int tabBarHeight) {
  windowSize_ = windowSize;
  fullScreen_ = fullScreen;
  tabBarHeight_ = tabBarHeight;
}

QSizeF CanvasModel::size() const {
  return sessionCanvasSize(windowSize_, fullScreen_, windowBorderWidth());
}

int CanvasModel::getDisplayWidth() const {
  FFI* s = session_.data();
  return s ? s->ffiModel().display().width : 1080;
}

int CanvasModel::getDisplayHeight() const {
  FFI* s = session_.data();
  return s ? s->ffiModel().display().height : 720;
}

bool CanvasModel::updateViewStyle() {
  FFI* s = session_.data();
  if (!s) return false;
  const auto style = s->core().sessionGetOption(id_, QStringLiteral("view-style"));
  if (!style) return false;
  const QSizeF canvas = size();
  ViewStyle next{*style, canvas.width(), canvas.height(), getDisplayWidth(), getDisplayHeight()};
  if (next == viewStyle_) return false;
  viewStyle_ = next;
  scale_ = next.scale();
  x_ = (canvas.width() - getDisplayWidth() * scale_) / 2;
  y_ = (canvas.height() - getDisplayHeight() * scale_) / 2;
  emit changed();
  return true;
}

void CanvasModel::updateScrollStyle() {
  FFI* s = session_.data();
  if (!s) return;
  const auto style = s->core().sessionGetOption(id_, QStringLiteral("scroll-style"));
  if (style && *style == QStringLiteral("scrollbar")) {
    scrollStyle_ = ScrollStyle::scrollbar;
    scrollX_ = 0;
    scrollY_ = 0;
  } else {
    scrollStyle_ = ScrollStyle::scrollauto;
  }
  emit changed();
}

void CanvasModel::resetOffset() {
  const QSizeF canvas = size();
  x_ = (canvas.width() - getDisplayWidth() * scale_) / 2;
  y_ = (canvas.height() - getDisplayHeight() * scale_) / 2;
  emit changed();
}

void CanvasModel::update(double x, double y, double scale) {
  x_ = x;
  y_ = y;
  scale_ = scale;
  emit changed();
}

void CanvasModel::clear(bool notify) {
  x_ = 0;
  y_ = 0;
  scale_ = 1.0;
  if (notify) emit changed();
}

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = x;
  scrollY_ = y;
}

void CanvasModel::moveDesktopMouse(double x, double y) {
  const QSizeF canvas = size();
  const double dw = getDisplayWidth() * scale_;
  const double dh = getDisplayHeight() * scale_;
  const double W = canvas.width();
  const double H = canvas.height();
  double dx = 0;
  double dy = 0;
  if (dw > W && W > 0) dx = std::trunc(x - dw * (x / W) - x_);
  if (dh > H && H > 0) dy = std::trunc(y - dh * (y / H) - y_);
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) emit changed();
  FFI* s = session_.data();
  if (s && s->ffiModel().keyboard()) {
    mvSetPeerValue<RemoteCursorMovedState>(s->cursorModel().peerId(), false);
  }
}

}  // namespace mirvan
