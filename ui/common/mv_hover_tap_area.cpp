#include "common/mv_hover_tap_area.h"

#include <QMouseEvent>

namespace mirvan::kit {

MvHoverTapArea::MvHoverTapArea(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
  setAttribute(Qt::WA_Hover);
}

void MvHoverTapArea::tapped() {
  // A copy: the callback may close the window that owns this widget.
  auto fn = onTap_;
  if (fn) fn();
}

void MvHoverTapArea::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void MvHoverTapArea::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void MvHoverTapArea::mousePressEvent(QMouseEvent* e) { e->accept(); }

void MvHoverTapArea::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tapped();
}

}  // namespace mirvan::kit
