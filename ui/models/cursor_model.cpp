#include "models/cursor_model.h"

#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "models/ffi.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// Fallback cursor picture: a translucent blue dot 16 pixels across.
QImage makeDefaultImage() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1e, 0x88, 0xe5, 0x99));
  p.drawEllipse(QRectF(8, 8, 16, 16));
  return img;
}

// The "not allowed" cursor: a red ring with a bar and a small white arrow.
QByteArray makeForbiddenPng() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  arrow.moveTo(1, 1);
  arrow.lineTo(1, 15);
  arrow.lineTo(5, 11);
  arrow.lineTo(11, 11);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  p.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(13, 13, 16, 16));
  p.drawLine(QPointF(16, 26), QPointF(26, 16));
  p.end();
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return png;
}

QByteArray pngOf(const QImage& img) {
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return png;
}

}  // namespace

QString CursorData::updateGetKey(double s) {
  scale = s;
  return QStringLiteral("%1_%2_%3_%4")
      .arg(peerId)
      .arg(id)
      .arg(std::llround(width * s * 10000000.0))
      .arg(std::llround(height * s * 10000000.0));
}

QImage mvImageFromRgba(const QByteArray& rgba, int width, int height) {
  const std::int64_t expected = mvPixelByteLength(width, height);
  if (expected == 0 || rgba.size() != expected) return {};
  QImage view(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
              QImage::Format_RGBA8888);
  return view.copy();  // own the pixels; the byte array may go away
}

std::optional<QCursor> mvCursorFromPixels(const QByteArray& bytes, bool isPng, int width,
                                          int height, QPointF hotSpot, QSize size) {
  QImage img;
  if (isPng) {
    img.loadFromData(bytes, "PNG");
  } else {
    img = mvImageFromRgba(bytes, width, height);
  }
  if (img.isNull()) return std::nullopt;
  if (size.isValid() && !size.isEmpty() && size != img.size()) {
    img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QPixmap pm = QPixmap::fromImage(img);
  if (pm.isNull()) return std::nullopt;
  return QCursor(pm, static_cast<int>(hotSpot.x()), static_cast<int>(hotSpot.y()));
}

QCursor CustomCursorCache::get(const QString& key,
                               const std::function<std::optional<QCursor>()>& make) {
  auto it = cursors_.find(key);
  if (it != cursors_.end()) return it->second;
  auto made = make();
  if (!made) return QCursor(Qt::ArrowCursor);
  cursors_.emplace(key, *made);
  return *made;
}

CustomCursorCache& customCursorCache(FFI& session) {
  WindowEngine* engine = WindowEngine::of(&session);
  if (!engine) engine = WindowEngine::current();
  if (!engine) return session.cursorModel().ownCursorCache();
  if (auto* cache = engine->services().get<CustomCursorCache>()) return *cache;
  return *engine->services().put(std::make_shared<CustomCursorCache>());
}

CursorModel::CursorModel(FFI* session) : session_(session) {
  clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  lastPeerMove_ = clock_() - 2000;
  lastLocalMove_ = 0;
  defaultImage_ = makeDefaultImage();
}

void CursorModel::setClock(Clock clock) {
  clock_ = std::move(clock);
  lastPeerMove_ = clock_() - 2000;
  lastLocalMove_ = 0;
}

void CursorModel::updateCursorData(const SessionEvent& ev) {
  const int id = mvEventIntClamped(ev, "id");
  // Not wrapped around: 2^32 + 16 is no cursor 16 wide.
  const int width = mvEventIntClamped(ev, "width");
  const int height = mvEventIntClamped(ev, "height");
  if (width > kMvDisplaySideLimit || height > kMvDisplaySideLimit)
    throw SessionEventError("cursor larger than any display");
  // The hotspot is a point of the picture; the view scales it with the picture.
  const double hotx =
      std::clamp(mvPeerCoordinate(mvEventDouble(ev, "hotx")), 0.0, double(std::max(width, 0)));
  const double hoty =
      std::clamp(mvPeerCoordinate(mvEventDouble(ev, "hoty")), 0.0, double(std::max(height, 0)));
  SessionEvent colors;
  auto it = ev.find("colors");
  if (it == ev.end()) throw SessionEventError("missing value: colors");
  colors = it->is_string() ? SessionEvent::parse(it->get<std::string>(), nullptr, false) : *it;
  if (!colors.is_array()) throw SessionEventError("colors is not a list");
  const std::int64_t expected = mvPixelByteLength(width, height);
  if (expected == 0 || static_cast<std::int64_t>(colors.size()) != expected) {
    throw SessionEventError("cursor pixels do not match width x height x 4");
  }
  QByteArray rgba(static_cast<qsizetype>(expected), Qt::Uninitialized);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const auto& c = colors[i];
    if (!c.is_number_integer()) throw SessionEventError("cursor pixel is not an integer");
    const auto v = c.get<long long>();
    if (v < 0 || v > 255) throw SessionEventError("cursor pixel out of range");
    rgba[static_cast<qsizetype>(i)] = static_cast<char>(v);
  }
  hotx_ = hotx;
  hoty_ = hoty;
  QImage picture = mvImageFromRgba(rgba, width, height);
  image_ = picture;
  images_[id] = Picture{picture, hotx, hoty};

  CursorData data{peerId_, id, 1.0, rgba, hotx_, hoty_, width, height, false};
  if (picture.isNull()) {
    data.data = pngOf(defaultImage_);
    data.isPng = true;
    hotx_ = defaultImage_.width() / 2.0;
    hoty_ = defaultImage_.height() / 2.0;
    data.hotx = hotx_;
    data.hoty = hoty_;
    data.width = defaultImage_.width();
    data.height = defaultImage_.height();
  }
  cache_ = data;
  cacheMap_[id] = data;
  emit changed();
}

void CursorModel::updateCursorId(const SessionEvent& ev) {
  const int id = mvEventIntClamped(ev, "id");
  auto c = cacheMap_.find(id);
  if (c == cacheMap_.end()) {
    cache_.reset();
  } else {
    cache_ = c->second;
  }
  auto p = images_.find(id);
  if (p == images_.end()) return;
  image_ = p->second.image;
  hotx_ = p->second.hotx;
  hoty_ = p->second.hoty;
  emit changed();
}

void CursorModel::updateCursorPosition(const SessionEvent& ev, const QString& key) {
  const qint64 now = clock_();
  if (now - lastLocalMove_ < 500) return;
  const double x = mvPeerCoordinate(mvEventDouble(ev, "x"));
  const double y = mvPeerCoordinate(mvEventDouble(ev, "y"));
  gotMouseControl_ = false;
  lastPeerMove_ = now;
  x_ = x;
  y_ = y;
  mvSetPeerValue<RemoteCursorMovedState>(key, true);
  emit changed();
}

QString CursorModel::updateCacheKey(double scale) {
  if (!cache_) return {};
  const QString key = cache_->updateGetKey(scale);
  cacheMap_[cache_->id].scale = scale;
  return key;
}

void CursorModel::markLocalMove() { lastLocalMove_ = clock_(); }

bool CursorModel::isPeerControlProtected() const {
  const qint64 now = clock_();
  if (now - lastLocalMove_ < 500) return false;
  return now - lastPeerMove_ < 1000;
}

void CursorModel::updateDisplayOrigin(double x, double y) {
  displayOriginX_ = x;
  displayOriginY_ = y;
  x_ = x + 1;
  y_ = y + 1;
  if (FFI* s = session_.data()) {
    mvCallService(sessionServices().moveMouse, *s, x, y);
    s->canvasModel().resetOffset();
  }
  emit changed();
}

void CursorModel::updateDisplayOriginWithCursor(double x, double y, double cursorX,
                                                double cursorY) {
  displayOriginX_ = x;
  displayOriginY_ = y;
  x_ = cursorX;
  y_ = cursorY;
  if (FFI* s = session_.data()) mvCallService(sessionServices().moveMouse, *s, x, y);
  emit changed();
}

void CursorModel::reset() {
  x_ = displayOriginX_;
  y_ = displayOriginY_;
  if (FFI* s = session_.data()) {
    mvCallService(sessionServices().moveMouse, *s, x_, y_);
    s->canvasModel().clear(true);
  }
  emit changed();
}

void CursorModel::clear() {
  x_ = -10000;
  y_ = -10000;
  image_ = QImage();
  images_.clear();
  if (FFI* s = session_.data()) {
    CustomCursorCache& cache = customCursorCache(*s);
    for (const auto& key : cachedKeys_) cache.free(key);
  }
  cachedKeys_.clear();
  cache_.reset();
  cacheMap_.clear();
}

void CursorModel::updateForbiddenCursorBuffer() {
  if (!forbiddenCursorBuffer_.isEmpty()) return;
  forbiddenCursorBuffer_ = makeForbiddenPng();
}

}  // namespace mirvan
