#include "common/kit_images.h"

#include <array>
#include <QPainter>
#include <QPainterPath>

#include "common/mv_icons.h"
#include "common/theme.h"

namespace mirvan::kit {

namespace {

void drawPlatform(QPainter& p, const QString& name) {
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = mvColor(palette::kStrong);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  if (name == "win") {
    // Four panes.
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(8 + (i % 2) * 18, 8 + (i / 2) * 18, 16, 16));
  } else if (name == "mac") {
    // A laptop.
    p.drawRoundedRect(QRectF(10, 12, 30, 20), 2, 2);
    p.setBrush(mvColor(palette::kSurface));
    p.drawRect(QRectF(13, 15, 24, 14));
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(5, 33, 40, 4), 2, 2);
  } else if (name == "linux") {
    // A terminal prompt in a window.
    p.drawRoundedRect(QRectF(6, 9, 38, 32), 4, 4);
    QPen pen(mvColor(palette::kSurface), 3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(13, 18), QPointF(19, 24), QPointF(13, 30)}));
    p.drawLine(QPointF(23, 31), QPointF(33, 31));
  } else {
    // A phone.
    p.drawRoundedRect(QRectF(15, 5, 20, 40), 4, 4);
    p.setBrush(mvColor(palette::kSurface));
    p.drawRect(QRectF(18, 10, 14, 28));
  }
}

QImage drawGlyphImage(int fontCodepoint, int side, QRgb color) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(mvFont(MvFace::materialIcons, side * 0.8));
  p.setPen(QColor::fromRgba(color));
  if (mvIconFontHas(fontCodepoint, side * 0.8)) {
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter,
               QString(QChar(static_cast<char16_t>(fontCodepoint))));
  } else {
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(side * 0.2, side * 0.2, side * 0.6, side * 0.6));
  }
  return img;
}

}  // namespace

QPixmap getPlatformImage(const QString& platform, qreal dpr) {
  QPixmap pm(QSize(50, 50) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  drawPlatform(p, mvPlatformImageName(platform));
  return pm;
}

const QImage& mvPermissionIcon(MvPermIcon icon) {
  // Fixed slots: references handed out stay valid.
  static std::array<QImage, 7> cache;
  QImage& slot = cache.at(static_cast<size_t>(icon));
  if (!slot.isNull()) return slot;
  const QRgb ink = palette::kStrong;
  QImage img;
  switch (icon) {
    case MvPermIcon::keyboard: img = drawGlyphImage(0xE312, 32, ink); break;
    case MvPermIcon::clipboard: img = drawGlyphImage(0xE14F, 32, ink); break;
    case MvPermIcon::audio: img = drawGlyphImage(0xE050, 32, ink); break;
    case MvPermIcon::file: img = drawGlyphImage(0xE24D, 96, ink); break;
    case MvPermIcon::restart: img = drawGlyphImage(0xE042, 32, ink); break;
    case MvPermIcon::recording: img = drawGlyphImage(0xE061, 32, palette::kError); break;
    case MvPermIcon::hardDrive: img = drawGlyphImage(0xE1DB, 200, palette::kMuted); break;
  }
  slot = img;
  return slot;
}

}  // namespace mirvan::kit
