// Pieces the floating AI cards of the remote-control page share: the white frame
// with its soft shadow, the header with a close button, dividers, text links and
// spinner rows.
#pragma once

#include <QWidget>
#include <functional>

#include "common/theme.h"

class QFrame;

namespace mirvan::kit {
class MvText;
}

namespace mirvan::ai_card {

// A text that wraps at the card's width; `name` becomes its object name.
kit::MvText* wrapped(const QString& text, const kit::MvTextStyle& style,
                     const char* name = nullptr);

// A pressable piece of content with a rounded hover fill.
class Pressable : public QWidget {
 public:
  Pressable(QWidget* content, QMargins padding, std::function<void()> onPressed);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void()> onPressed_;
};

// The frame every card draws (white, a hairline border, radius 10) and its shadow.
void setUpCard(QWidget* card, int width);
void paintCardFrame(QWidget* card);
// `width` by the height the card's layout needs at that width.
QSize cardSize(const QWidget* card, int width);

// Icon, title filling the width, close button; padding as the cards have it.
QWidget* header(int icon, const QString& title, std::function<void()> onClose);
QFrame* divider();
// A text link: 12 px, weight 600, padded 4 above and below and 2 at the sides.
QWidget* link(const QString& text, const char* name, std::function<void()> onPressed);
QWidget* spinnerRow(int size, const QString& text, QRgb color, int gap);

}  // namespace mirvan::ai_card
