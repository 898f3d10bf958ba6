#pragma once
// QR codes for texts the user scans with a phone (two-factor setup, invite links).

#include <QImage>
#include <QString>
#include <QWidget>

namespace mirvan::kit {

// The modules of the QR code of `text` (byte mode, error correction M): a square
// image with one pixel per module, black on white, plus `quietModules` of white
// border on every side. A null image when the text cannot be encoded.
QImage mvQrModules(const QString& text, int quietModules = 4);

// The QR code of a text drawn at a fixed size on white, with `padding` around it.
class MvQrCode : public QWidget {
  Q_OBJECT
 public:
  MvQrCode(QString text, int size, int padding = 8, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override { return {size_ + 2 * padding_, size_ + 2 * padding_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QImage modules_;
  int size_;
  int padding_;
};

}  // namespace mirvan::kit
