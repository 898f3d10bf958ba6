#include "desktop/widgets/mv_lazy_row_list.h"

#include <QScrollBar>

#include "common/retire_widget.h"

namespace mirvan {

MvLazyRowList::MvLazyRowList(int rowHeight, Factory factory, QWidget* parent)
    : QAbstractScrollArea(parent), rowHeight_(rowHeight), factory_(std::move(factory)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(rowHeight_ / 2);
}

QSize MvLazyRowList::sizeHint() const { return {400, rowHeight_ * qMin(count_, 8)}; }

void MvLazyRowList::setCount(int count) {
  count_ = count;
  for (QWidget* w : rows_) delete w;
  rows_.clear();
  layoutRows();
}

void MvLazyRowList::updateRows(int count, const std::function<bool(int index)>& same) {
  count_ = count;
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it.key() < count && same(it.key())) {
      ++it;
      continue;
    }
    // The update may come from inside a click on this row.
    kit::mvRetireWidget(it.value());
    it = rows_.erase(it);
  }
  layoutRows();
}

void MvLazyRowList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  layoutRows();
}

void MvLazyRowList::scrollContentsBy(int, int) { layoutRows(); }

bool MvLazyRowList::viewportEvent(QEvent* e) { return QAbstractScrollArea::viewportEvent(e); }

void MvLazyRowList::layoutRows() {
  const int viewH = viewport()->height();
  verticalScrollBar()->setRange(0, qMax(0, count_ * rowHeight_ - viewH));
  verticalScrollBar()->setPageStep(viewH);
  const int top = verticalScrollBar()->value();
  const int first = qMax(0, top / rowHeight_ - 1);
  const int last = qMin(count_ - 1, (top + viewH) / rowHeight_ + 1);
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it.key() < first || it.key() > last) {
      delete it.value();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = first; i <= last; ++i) {
    QWidget* w = rows_.value(i);
    if (!w) {
      w = factory_(i);
      if (!w) continue;
      w->setParent(viewport());
      rows_.insert(i, w);
      w->show();
    }
    w->setGeometry(0, i * rowHeight_ - top, viewport()->width(), rowHeight_);
  }
}

}  // namespace mirvan
