#include "common/mv_qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace mirvan::kit {

QImage mvQrModules(const QString& text, int quietModules) {
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(utf8.size()),
                        reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code || code->width <= 0) return {};
  const int width = code->width;
  const int side = width + 2 * quietModules;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < width; ++y) {
    uchar* line = image.scanLine(y + quietModules);
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module byte is its colour: 1 is dark.
      if (code->data[y * width + x] & 1) line[x + quietModules] = 0;
    }
  }
  return image;
}

MvQrCode::MvQrCode(QString text, int size, int padding, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      modules_(mvQrModules(text_, 0)),
      size_(size),
      padding_(padding) {
  setFixedSize(sizeHint());
}

void MvQrCode::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (modules_.isNull()) return;
  // Whole pixels per module keep the code sharp; the rest of the square stays white.
  const int module = qMax(1, size_ / modules_.width());
  const int drawn = module * modules_.width();
  const QPoint origin(padding_ + (size_ - drawn) / 2, padding_ + (size_ - drawn) / 2);
  p.drawImage(QRect(origin, QSize(drawn, drawn)), modules_);
}

}  // namespace mirvan::kit
