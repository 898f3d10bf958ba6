#pragma once
// The plain rounded boxes of the home pages (banners, pills, chips, field and ID
// boxes): a fill, a 1-pixel border and a corner radius.

#include <QColor>
#include <QWidget>

namespace mirvan {

// Paints `w`'s whole rect; no border when `border` is invalid, a pill when
// `radius` is negative.
void mvPaintBox(QWidget& w, const QColor& fill, const QColor& border, qreal radius);

class MvBox : public QWidget {
 public:
  MvBox(QColor fill, QColor border, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override { mvPaintBox(*this, fill_, border_, radius_); }

 private:
  QColor fill_;
  QColor border_;
  qreal radius_;
};

}  // namespace mirvan
