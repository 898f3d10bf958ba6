#pragma once
// The common dialog frame: optional title, content within width limits,
// a row of actions. Enter (the main key) submits, Escape cancels.

#include <QWidget>
#include <functional>

class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace mirvan::kit {

class CustomAlertDialog : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QWidget* title = nullptr;
    QWidget* content = nullptr;
    QList<QWidget*> actions{};
    int contentPadding = 25;
    int contentMaxWidth = 500;
    // On a layer narrower than this the dialog keeps only kNarrowSide from its
    // sides, so that a prompt over a card squeezed by a pane beside it still
    // shows its text whole. 0: kInset at any width.
    int narrowBelow = 0;
    std::function<void()> onSubmit{};
    std::function<void()> onCancel{};
  };
  explicit CustomAlertDialog(Options opts, QWidget* parent = nullptr);

  // Distance kept from the window edges.
  static constexpr QMargins kInset{40, 24, 40, 24};
  static constexpr int kNarrowSide = 12;
  // The distance kept from the edges of a layer `width` pixels wide.
  QMargins insetWithin(int width) const;
  bool hasSubmit() const { return static_cast<bool>(opts_.onSubmit); }
  bool hasCancel() const { return static_cast<bool>(opts_.onCancel); }
  // Takes the content's new size after it changed (a step shown, an error line):
  // the scroll area keeps the first size it saw until told otherwise.
  void refit();

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  Options opts_;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace mirvan::kit
