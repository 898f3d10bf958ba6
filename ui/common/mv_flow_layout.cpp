#include "common/mv_flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace mirvan::kit {

MvFlowLayout::MvFlowLayout(int hSpacing, int vSpacing, Qt::Alignment align, QWidget* parent)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing), align_(align) {
  setContentsMargins(0, 0, 0, 0);
}

MvFlowLayout::~MvFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void MvFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* MvFlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

void MvFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize MvFlowLayout::sizeHint() const {
  // One line holding everything.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    width += s.width() + (shown++ ? hSpacing_ : 0);
    height = std::max(height, s.height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize MvFlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int MvFlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Line {
    QList<QLayoutItem*> items;
    int width = 0;
    int height = 0;
  };
  QList<Line> lines(1);
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    Line* line = &lines.last();
    const int needed = line->items.isEmpty() ? s.width() : line->width + hSpacing_ + s.width();
    if (!line->items.isEmpty() && needed > area.width()) {
      lines.append(Line{});
      line = &lines.last();
    }
    line->width += (line->items.isEmpty() ? 0 : hSpacing_) + s.width();
    line->height = std::max(line->height, s.height());
    line->items.append(item);
  }
  int y = area.y();
  for (const Line& line : lines) {
    if (line.items.isEmpty()) continue;
    int x = (align_ & Qt::AlignRight) ? area.right() + 1 - std::min(line.width, area.width())
                                      : area.x();
    for (QLayoutItem* item : line.items) {
      const QSize s = item->sizeHint();
      const int w = std::min(s.width(), area.width());
      if (apply) item->setGeometry(QRect(x, y + (line.height - s.height()) / 2, w, s.height()));
      x += w + hSpacing_;
    }
    y += line.height + vSpacing_;
  }
  const QMargins m = contentsMargins();
  return std::max(0, y - vSpacing_ - area.y()) + m.top() + m.bottom();
}

}  // namespace mirvan::kit
