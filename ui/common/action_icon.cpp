#include "common/action_icon.h"

#include <QPainter>
#include <QVBoxLayout>

#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_tooltip.h"

namespace mirvan::kit {

MvHoverTapArea* mvIconButton(int glyph, qreal size, const QColor& color, int box,
                             std::function<void()> onTap, MvIcon** glyphOut) {
  auto* button = new MvHoverTapArea(std::move(onTap));
  button->setFixedSize(box, box);
  button->setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(button);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new MvIcon(glyph, size, color, button);
  layout->addWidget(icon, 0, Qt::AlignCenter);
  if (glyphOut) *glyphOut = icon;
  return button;
}

ActionIcon::ActionIcon(Options options, QWidget* parent)
    : MvHoverTapArea(options.onTap, parent), options_(std::move(options)) {
  setFixedSize(options_.boxSize, options_.boxSize);
  setCursor(Qt::PointingHandCursor);
  mvSetDelayedTooltip(this, options_.tooltip ? mvKitTr(*options_.tooltip) : QString());
}

QColor ActionIcon::fillColor() const {
  if (!hovered()) return Qt::transparent;
  return options_.closeStyle ? mvColor(kCloseHover) : MyTheme::tabBar().hover;
}

QColor ActionIcon::glyphColor() const {
  return hovered() && options_.closeStyle ? QColor(Qt::white) : MyTheme::tabBar().closeIconOff;
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), fillColor());
  if (options_.tabbarGlyph) {
    mvPaintTabbarGlyph(p, QRectF(rect()), options_.icon, options_.iconSize, glyphColor());
  } else {
    mvPaintIcon(p, QRectF(rect()), options_.icon, options_.iconSize, glyphColor());
  }
}

}  // namespace mirvan::kit
