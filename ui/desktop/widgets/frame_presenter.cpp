#include "desktop/widgets/frame_presenter.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace mirvan {

namespace {

// x * a / 255 per byte, rounded as the raster painter rounds it, so that a
// look composited here gives the pixels the painter gives when it draws the
// same premultiplied image over the same background.
inline quint32 byteMul(quint32 x, quint32 a) {
  quint32 t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
  x &= 0xff00ff00;
  return x | t;
}

// `src` (premultiplied) drawn over `dst` with its top-left corner at `at`,
// only inside `clip`.
void blendOver(QImage& dst, QPoint at, const QImage& src, const QRect& srcPart, const QRect& clip) {
  const QRect area = QRect(at + srcPart.topLeft(), srcPart.size()) & clip & dst.rect();
  if (area.isEmpty()) return;
  uchar* bits = dst.bits();
  const qsizetype stride = dst.bytesPerLine();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* s =
        reinterpret_cast<const quint32*>(src.constScanLine(y - at.y())) + (area.left() - at.x());
    auto* d = reinterpret_cast<quint32*>(bits + y * stride) + area.left();
    for (int x = 0; x < area.width(); ++x) {
      const quint32 p = s[x];
      if (p >= 0xff000000u) {
        d[x] = p;
      } else if (p != 0) {
        d[x] = p + byteMul(d[x], 255 - (p >> 24));
      }
    }
  }
}

// The smallest rectangle holding every pixel of `image` inside `size` that is
// not clear.
QRect paintedPart(const QImage& image, QSize size) {
  int top = size.height(), bottom = -1, left = size.width(), right = -1;
  for (int y = 0; y < size.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    int first = 0;
    while (first < size.width() && row[first] == 0) ++first;
    if (first == size.width()) continue;
    int last = size.width() - 1;
    while (row[last] == 0) --last;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (bottom < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool takesLooks(const QImage& target) {
  return target.format() == QImage::Format_RGB32 ||
         target.format() == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

FramePresenter::FramePresenter(QWidget* surface) : QObject(surface), surface_(surface) {
  // Kept from the start: a frame adds no look, so the list never grows then.
  looks_.reserve(kMaxOverlays);
  // A widget over the surface that Qt paints has changed (or what it shows
  // over has, in a repaint of the usual way): its image is rendered again
  // before the next frame. Paint events of widgets anywhere below the window
  // reach this filter only through the application.
  QCoreApplication::instance()->installEventFilter(this);
}

FramePresenter::~FramePresenter() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FramePresenter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint || rendering_ || looks_.empty() || !watched->isWidgetType())
    return false;
  for (auto* w = static_cast<QWidget*>(watched); w && !w->isWindow(); w = w->parentWidget()) {
    for (Look& look : looks_) {
      if (look.widget == w) look.stale = true;
    }
  }
  return false;
}

bool FramePresenter::collectOverlays(QWidget* window, const QRect& visible) {
  // The looks are put in the order met, which is the order Qt paints them in;
  // those not met any more end up after `met` and are dropped.
  std::size_t met = 0;
  bool ok = true;
  auto consider = [&](QObject* child) {
    if (!ok || !child->isWidgetType()) return;
    auto* w = static_cast<QWidget*>(child);
    if (w->isWindow() || !w->isVisible()) return;
    const QRect rect(w->mapTo(window, QPoint()), w->size());
    if (!rect.intersects(visible)) return;
    // A native child or an effect is drawn by Qt alone.
    if (w->internalWinId() != 0 || w->graphicsEffect() != nullptr) {
      ok = false;
      return;
    }
    auto it = std::find_if(looks_.begin() + met, looks_.end(),
                           [w](const Look& look) { return look.widget == w; });
    if (it == looks_.end()) {
      if (looks_.size() == looks_.capacity()) {
        ok = false;
        return;
      }
      looks_.push_back(Look{});
      it = looks_.end() - 1;
      it->widget = w;
    }
    if (it->rect.size() != rect.size()) it->stale = true;
    it->rect = rect;
    std::swap(*it, looks_[met]);
    ++met;
  };
  // The surface's children, then whatever is stacked above it and each of its
  // ancestors.
  for (QObject* child : surface_->children()) consider(child);
  for (QWidget* w = surface_; w != window && ok; w = w->parentWidget()) {
    const QObjectList& siblings = w->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) consider(siblings[i]);
  }
  // Gone, hidden or moved off the surface.
  looks_.erase(looks_.begin() + static_cast<std::ptrdiff_t>(met), looks_.end());
  return ok;
}

void FramePresenter::render(Look& look, int scale) {
  const QSize size = look.rect.size() * scale;
  // Kept a little larger than asked: a badge whose text grows by a digit
  // then needs no new image.
  if (look.image.width() < size.width() || look.image.height() < size.height()) {
    const QSize room((size.width() + 63) / 64 * 64, (size.height() + 15) / 16 * 16);
    look.image = QImage(room.expandedTo(look.image.size()), QImage::Format_ARGB32_Premultiplied);
  }
  look.image.setDevicePixelRatio(scale);
  look.image.fill(Qt::transparent);
  rendering_ = true;
  look.widget->render(&look.image, QPoint(), QRegion(), QWidget::DrawChildren);
  rendering_ = false;
  look.opaquePart = paintedPart(look.image, size);
  look.stale = false;
  ++looksRendered_;
}

bool FramePresenter::present(const Paint& paint) {
  QWidget* surface = surface_;
  if (!surface || !surface->isVisible()) return false;
  QWidget* window = surface->window();
  QWindow* handle = window->windowHandle();
  if (!handle || !handle->isExposed() || handle->surfaceType() != QSurface::RasterSurface ||
      surface->nativeParentWidget() != window) {
    return false;
  }
  QBackingStore* store = window->backingStore();
  // A size the store does not have yet: Qt's next repaint resizes it first.
  if (!store || store->size() != window->size()) return false;

  // The surface as it shows in the window: clipped by every ancestor. A mask
  // anywhere on the way makes it a shape this does not handle.
  QRect visible(surface->mapTo(window, QPoint()), surface->size());
  for (QWidget* w = surface; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (!w->mask().isEmpty()) return false;
    if (w != surface) visible &= QRect(w->mapTo(window, QPoint()), w->size());
  }
  if (visible.isEmpty()) return false;
  if (!collectOverlays(window, visible)) return false;

  auto deviceOf = [](QPaintDevice* device) -> QImage* {
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    const qreal dpr = image->devicePixelRatio();
    if (!takesLooks(*image) || dpr < 1 || dpr != std::floor(dpr)) return nullptr;
    return image;
  };
  if (!deviceOf(store->paintDevice())) return false;
  if (visible != area_) {
    area_ = visible;
    areaRegion_ = QRegion(visible);
  }
  store->beginPaint(areaRegion_);
  QImage* target = deviceOf(store->paintDevice());
  const int scale = target ? static_cast<int>(target->devicePixelRatio()) : 1;
  const QRect device =
      target ? QRect(visible.topLeft() * scale, visible.size() * scale) & target->rect() : QRect();
  if (device != deviceArea_) {
    deviceArea_ = device;
    deviceRegion_ = QRegion(device);
  }
  const QPoint origin = surface->mapTo(window, QPoint()) * scale;
  if (!target || device.isEmpty() || !paint(*target, origin, scale, deviceRegion_)) {
    store->endPaint();
    return false;
  }
  for (Look& look : looks_) {
    if (look.stale || look.image.isNull() || look.image.devicePixelRatio() != scale)
      render(look, scale);
  }
  for (const Look& look : looks_) {
    if (!look.opaquePart.isEmpty())
      blendOver(*target, look.rect.topLeft() * scale, look.image, look.opaquePart, device);
  }
  store->endPaint();
  store->flush(areaRegion_, handle, QPoint());
  ++presented_;
  return true;
}

}  // namespace mirvan
