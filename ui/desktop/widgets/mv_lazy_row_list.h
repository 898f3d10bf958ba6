#pragma once
// A scrolling list of fixed-height rows that keeps widgets only for the rows in
// view (plus one above and below): long lists cost what a screenful costs.

#include <QAbstractScrollArea>
#include <QMap>
#include <functional>

namespace mirvan {

class MvLazyRowList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  using Factory = std::function<QWidget*(int index)>;
  MvLazyRowList(int rowHeight, Factory factory, QWidget* parent = nullptr);

  void setCount(int count);
  // The rows are now `count`; of the rows that have widgets, those `same` says
  // are unchanged keep theirs, the others are made again. The list keeps its
  // place (a shorter list may move it up to its new end).
  void updateRows(int count, const std::function<bool(int index)>& same);
  int count() const { return count_; }
  int liveRows() const { return static_cast<int>(rows_.size()); }
  QWidget* rowWidget(int index) const { return rows_.value(index); }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void layoutRows();
  int rowHeight_;
  Factory factory_;
  int count_ = 0;
  QMap<int, QWidget*> rows_;
};

}  // namespace mirvan
