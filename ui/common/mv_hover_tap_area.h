#pragma once
// A widget that tracks the pointer for its hover look and reports a left
// click released inside it: the base of the flat, self-painted buttons.

#include <QWidget>
#include <functional>

namespace mirvan::kit {

class MvHoverTapArea : public QWidget {
  Q_OBJECT
 public:
  explicit MvHoverTapArea(std::function<void()> onTap = {}, QWidget* parent = nullptr);

  bool hovered() const { return hover_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

 protected:
  // Runs on a left-button release inside the widget; calls the tap callback.
  virtual void tapped();

  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Accepts the press so the release comes back here and not to a parent.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void()> onTap_;
  bool hover_ = false;
};

}  // namespace mirvan::kit
