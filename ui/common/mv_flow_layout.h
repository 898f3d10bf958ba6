#pragma once
// A row of widgets that wraps onto further lines when the width runs out,
// each line aligned left or right and its items centred vertically.

#include <QLayout>
#include <QList>

namespace mirvan::kit {

class MvFlowLayout : public QLayout {
 public:
  explicit MvFlowLayout(int hSpacing, int vSpacing, Qt::Alignment align = Qt::AlignLeft,
                        QWidget* parent = nullptr);
  ~MvFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int hSpacing_;
  int vSpacing_;
  Qt::Alignment align_;
};

}  // namespace mirvan::kit
