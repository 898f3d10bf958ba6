#include "desktop/widgets/mv_box.h"

#include <QPainter>

namespace mirvan {

void mvPaintBox(QWidget& w, const QColor& fill, const QColor& border, qreal radius) {
  QPainter p(&w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
  p.setBrush(fill);
  // Half a pixel in, so the 1-pixel border falls on whole pixels.
  const QRectF r = QRectF(w.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radii = radius < 0 ? r.height() / 2 : radius;
  p.drawRoundedRect(r, radii, radii);
}

}  // namespace mirvan
