#include "desktop/widgets/remote_image_view.h"

#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "common/theme.h"
#include "desktop/widgets/frame_presenter.h"
#include "models/ffi.h"
#include "models/frame_scaler.h"

namespace mirvan {

namespace {

// The scaled frame drawn in bands on several threads straight into the
// window's raster image, when the painter draws into one plainly; false
// leaves it to the painter.
bool paintScaledInBands(QPainter& painter, const QImage& image, double x, double y,
                        double scale) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(device);
  if (target->devicePixelRatio() != 1.0 || painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return false;
  }
  const QRegion clip = engine->systemClip().isEmpty() ? QRegion(target->rect())
                                                      : engine->systemClip() & target->rect();
  const QTransform transform = QTransform::fromTranslate(x, y) *
                               QTransform::fromScale(scale, scale) * painter.deviceTransform();
  FrameScaler::shared().draw(*target, clip, transform, image);
  return true;
}

// The window's raster image when the painter draws into one plainly (no
// clip of its own, opaque, source over) and the frame's words can go there as
// they are; null otherwise.
QImage* plainRasterTarget(QPainter& painter, const QImage& image) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return nullptr;
  auto* target = static_cast<QImage*>(device);
  if (painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !FrameScaler::canScale(*target, image)) {
    return nullptr;
  }
  return target;
}

// The frame written straight into a 32-bit raster image by the scaler's
// threads, when the frame is only scaled and moved (`transform`: frame pixels
// to target pixels). Scaled: the scaler's own bilinear pass, several times
// cheaper than the painter's smooth transform, whose general path works out
// every pixel's place through the full matrix. At scale 1 on whole pixels:
// the rows copied by several threads, since one thread alone does not reach
// the memory's bandwidth. False leaves the frame to the painter (other
// transforms).
bool writeFrame(QImage& target, const QRegion& clip, const QTransform& transform,
                const QImage& image) {
  if (transform.type() > QTransform::TxScale || !(transform.m11() > 0) || !(transform.m22() > 0))
    return false;
  if (transform.m11() == 1.0 && transform.m22() == 1.0 &&
      transform.dx() == std::floor(transform.dx()) &&
      transform.dy() == std::floor(transform.dy())) {
    FrameScaler::shared().copy(
        target, clip, QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy())),
        image);
    return true;
  }
  const QRect area = transform.mapRect(QRectF(image.rect())).toAlignedRect();
  FrameScaler::shared().scale(target, clip, area, QPointF(transform.dx(), transform.dy()),
                              transform.m11(), transform.m22(), image);
  return true;
}

// The frame written straight into the window's raster image when the painter
// draws into one plainly; false leaves it to mvPaintFrame (other devices).
bool paintFrameDirect(QPainter& painter, const QImage& image, QPointF origin, double scale) {
  if (image.isNull() || !std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !(scale > 0)) {
    return false;
  }
  QImage* target = plainRasterTarget(painter, image);
  if (!target) return false;
  const QTransform transform = QTransform::fromScale(scale, scale) *
                               QTransform::fromTranslate(origin.x(), origin.y()) *
                               painter.deviceTransform();
  // Pixel for pixel only where the device maps pixels one to one too, as
  // before: a frame at scale 1 on a scaled device goes to the painter's blit.
  if (scale == 1.0 && origin.x() == std::floor(origin.x()) &&
      origin.y() == std::floor(origin.y()) &&
      (transform.m11() != 1.0 || transform.m22() != 1.0 ||
       transform.dx() != std::floor(transform.dx()) ||
       transform.dy() != std::floor(transform.dy()))) {
    return false;
  }
  return writeFrame(*target, painter.paintEngine()->systemClip(), transform, image);
}

// Fills `rect` of a 32-bit image with an opaque colour, as a painter's fill
// would, without one.
void fillOpaque(QImage& target, const QRect& rect, QRgb color) {
  const QRect area = rect & target.rect();
  if (area.isEmpty()) return;
  uchar* bits = target.bits();
  const qsizetype stride = target.bytesPerLine();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* row = reinterpret_cast<quint32*>(bits + y * stride) + area.left();
    std::fill_n(row, area.width(), static_cast<quint32>(color));
  }
}

}  // namespace

void mvPaintFrame(QPainter& painter, const QImage& image, double x, double y, double scale) {
  if (image.isNull() || !std::isfinite(x) || !std::isfinite(y) || !(scale > 0)) return;
  const double px = x * scale;
  const double py = y * scale;
  if (scale == 1.0 && px == std::floor(px) && py == std::floor(py)) {
    painter.drawImage(QPoint(static_cast<int>(px), static_cast<int>(py)), image);
    return;
  }
  if (paintScaledInBands(painter, image, x, y, scale)) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.scale(scale, scale);
  painter.drawImage(QPointF(x, y), image);
  painter.restore();
}

QCursor mvPeerCursor(FFI& ffi, double scale) {
  CursorModel& cm = ffi.cursorModel();
  if (!cm.cache()) return QCursor(Qt::ArrowCursor);
  const QString key = cm.updateCacheKey(scale);
  cm.addKey(key);
  const CursorData data = *cm.cache();
  return customCursorCache(ffi).get(key, [&]() -> std::optional<QCursor> {
    const QSize size(static_cast<int>(data.width * scale), static_cast<int>(data.height * scale));
    return mvCursorFromPixels(data.data, data.isPng, data.width, data.height,
                              QPointF(data.hotx * scale, data.hoty * scale), size);
  });
}

std::optional<QCursor> mvDisabledCursor(FFI& ffi) {
  CursorModel& cm = ffi.cursorModel();
  if (!cm.cache()) return std::nullopt;
  if (cm.forbiddenCursorBuffer().isEmpty()) cm.updateForbiddenCursorBuffer();
  const QString key = QStringLiteral("disabled_cursor_key");
  cm.addKey(key);
  return customCursorCache(ffi).get(key, [&]() -> std::optional<QCursor> {
    return mvCursorFromPixels(cm.forbiddenCursorBuffer(), true, 32, 32, QPointF(0, 0),
                              QSize(32, 32));
  });
}

RemoteImageView::RemoteImageView(FFI* session, QWidget* parent)
    : QAbstractScrollArea(parent),
      session_(session),
      presenter_(new FramePresenter(viewport())),
      writeFrame_([this](QImage& target, QPoint at, int scale, const QRegion& clip) {
        return writeFrameTo(target, at, scale, clip);
      }) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  horizontalScrollBar()->setStyleSheet(kit::mvThinScrollBarStyle());
  verticalScrollBar()->setStyleSheet(kit::mvThinScrollBarStyle());
  if (session) {
    connect(&session->imageModel(), &ImageModel::changed, this, &RemoteImageView::showFrame);
    connect(&session->canvasModel(), &CanvasModel::changed, this, [this] {
      relayout();
      updateCursor();
      viewport()->update();
    });
    connect(&session->cursorModel(), &CursorModel::changed, this, &RemoteImageView::updateCursor);
    connect(&session->ffiModel(), &FfiModel::changed, this, [this] { relayout(); });
  }
  relayout();
}

void RemoteImageView::setCursorOverImage(bool over) {
  if (over == cursorOverImage_) return;
  cursorOverImage_ = over;
  updateCursor();
  emit cursorOverImageChanged(over);
}

void RemoteImageView::setKeyboardEnabled(bool enabled) {
  if (enabled == keyboardEnabled_) return;
  keyboardEnabled_ = enabled;
  updateCursor();
}

bool RemoteImageView::scrollbarStyle() const {
  return session_ && session_->canvasModel().scrollStyle() == ScrollStyle::scrollbar;
}

QSize RemoteImageView::imageSize() const {
  if (!session_) return {};
  const CanvasModel& c = session_->canvasModel();
  return QSize(static_cast<int>(c.getDisplayWidth() * c.scale()),
               static_cast<int>(c.getDisplayHeight() * c.scale()));
}

void RemoteImageView::relayout() {
  if (!scrollbarStyle()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return;
  }
  const QSize img = imageSize();
  const QSize avail = size();
  const bool needH = avail.width() < img.width();
  const bool needV = avail.height() < img.height();
  setHorizontalScrollBarPolicy(needH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(needV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const QSize vp = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, img.width() - vp.width()));
  horizontalScrollBar()->setPageStep(vp.width());
  verticalScrollBar()->setRange(0, std::max(0, img.height() - vp.height()));
  verticalScrollBar()->setPageStep(vp.height());
  reportScroll();
}

double RemoteImageView::scrollFractionX() const {
  const QScrollBar* b = horizontalScrollBar();
  if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return 0;
  const double total = b->maximum() + b->pageStep();
  return total > 0 ? b->value() / total : 0;
}

double RemoteImageView::scrollFractionY() const {
  const QScrollBar* b = verticalScrollBar();
  if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return 0;
  const double total = b->maximum() + b->pageStep();
  return total > 0 ? b->value() / total : 0;
}

void RemoteImageView::reportScroll() {
  if (session_ && scrollbarStyle()) {
    session_->canvasModel().setScrollPercent(scrollFractionX(), scrollFractionY());
  }
}

void RemoteImageView::scrollContentsBy(int, int) {
  reportScroll();
  viewport()->update();
}

QPointF RemoteImageView::frameOrigin() const {
  if (!session_) return {};
  const CanvasModel& c = session_->canvasModel();
  if (!scrollbarStyle()) return QPointF(c.x(), c.y());
  const QSize img = imageSize();
  const QSize vp = viewport()->size();
  const double x = horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                       ? -horizontalScrollBar()->value()
                       : (vp.width() - img.width()) / 2.0;
  const double y = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                       ? -verticalScrollBar()->value()
                       : (vp.height() - img.height()) / 2.0;
  return QPointF(x, y);
}

void RemoteImageView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  if (!session_ || !session_->imageModel().hasImage()) {
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    return;
  }
  const QImage& image = session_->imageModel().image();
  const double s = session_->canvasModel().scale();
  const QPointF origin = frameOrigin();
  const QRect drawn =
      QRectF(origin, QSizeF(image.width() * s, image.height() * s)).toAlignedRect() & area;
  // Only the bands the frame leaves uncovered need a background; worked out
  // by hand because a region would be allocated on every frame.
  const QColor background = palette().color(QPalette::Window);
  auto fill = [&](const QRect& band) {
    if (!band.isEmpty()) p.fillRect(band, background);
  };
  if (drawn.isEmpty()) {
    fill(area);
  } else {
    fill(QRect(QPoint(area.left(), area.top()), QPoint(area.right(), drawn.top() - 1)));
    fill(QRect(QPoint(area.left(), drawn.bottom() + 1), QPoint(area.right(), area.bottom())));
    fill(QRect(QPoint(area.left(), drawn.top()), QPoint(drawn.left() - 1, drawn.bottom())));
    fill(QRect(QPoint(drawn.right() + 1, drawn.top()), QPoint(area.right(), drawn.bottom())));
  }
  if (!paintFrameDirect(p, image, origin, s))
    mvPaintFrame(p, image, origin.x() / s, origin.y() / s, s);
}

void RemoteImageView::showFrame() {
  if (!presenter_->present(writeFrame_)) viewport()->update();
}

bool RemoteImageView::writeFrameTo(QImage& target, QPoint at, int scale, const QRegion& clip) {
  if (!session_ || !session_->imageModel().hasImage()) return false;
  const QImage& image = session_->imageModel().image();
  const double s = session_->canvasModel().scale();
  const QPointF origin = frameOrigin();
  const QColor background = palette().color(QPalette::Window);
  if (image.isNull() || !std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !(s > 0) ||
      background.alpha() != 255 || !FrameScaler::canScale(target, image)) {
    return false;
  }
  const QTransform transform =
      QTransform::fromScale(s, s) * QTransform::fromTranslate(origin.x(), origin.y()) *
      QTransform::fromScale(scale, scale) * QTransform::fromTranslate(at.x(), at.y());
  // As paintEvent: the bands the frame leaves uncovered get the background.
  const QRect area = clip.boundingRect();
  const QRect drawn = QRectF(QPointF(origin.x() * scale + at.x(), origin.y() * scale + at.y()),
                             QSizeF(image.width() * s * scale, image.height() * s * scale))
                          .toAlignedRect() &
                      area;
  const QRgb fill = background.rgba();
  if (drawn.isEmpty()) {
    fillOpaque(target, area, fill);
    return true;
  }
  fillOpaque(target, QRect(QPoint(area.left(), area.top()), QPoint(area.right(), drawn.top() - 1)),
             fill);
  fillOpaque(target,
             QRect(QPoint(area.left(), drawn.bottom() + 1), QPoint(area.right(), area.bottom())),
             fill);
  fillOpaque(target,
             QRect(QPoint(area.left(), drawn.top()), QPoint(drawn.left() - 1, drawn.bottom())),
             fill);
  fillOpaque(target,
             QRect(QPoint(drawn.right() + 1, drawn.top()), QPoint(area.right(), drawn.bottom())),
             fill);
  return writeFrame(target, clip, transform, image);
}

void RemoteImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

bool RemoteImageView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      setCursorOverImage(true);
      break;
    case QEvent::Leave:
      setCursorOverImage(false);
      break;
    case QEvent::Wheel:
      // Over the image the wheel belongs to the peer; the scroll bars still
      // scroll with their own wheel handling.
      if (cursorOverImage_) return false;
      break;
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void RemoteImageView::updateCursor() {
  customCursor_ = false;
  if (!session_ || !cursorOverImage_) {
    viewport()->unsetCursor();
    return;
  }
  if (!keyboardEnabled_) {
    if (auto c = mvDisabledCursor(*session_)) {
      viewport()->setCursor(*c);
      customCursor_ = true;
    } else {
      viewport()->unsetCursor();
    }
    return;
  }
  const QCursor c = mvPeerCursor(*session_, session_->canvasModel().scale());
  customCursor_ = c.shape() == Qt::BitmapCursor;
  viewport()->setCursor(c);
}

Qt::CursorShape RemoteImageView::cursorShapeShown() const {
  if (!viewport()->testAttribute(Qt::WA_SetCursor)) return Qt::ArrowCursor;
  return viewport()->cursor().shape();
}

}  // namespace mirvan
