#include "desktop/widgets/mirvan_square_button.h"

#include <QPainter>

#include "common/mv_icons.h"
#include "common/theme.h"
#include "desktop/widgets/mv_box.h"

namespace mirvan {

using namespace kit;

MvSquareIconButton::MvSquareIconButton(int codepoint, const QString& tooltip,
                                       std::function<void()> onTap, bool enabled, QWidget* parent)
    : MvHoverTapArea(std::move(onTap), parent), codepoint_(codepoint) {
  setFixedSize(28, 28);
  setToolTip(tooltip);
  setEnabled(enabled);
  if (enabled) setCursor(Qt::PointingHandCursor);
}

void MvSquareIconButton::tapped() {
  if (isEnabled()) MvHoverTapArea::tapped();
}

void MvSquareIconButton::paintEvent(QPaintEvent*) {
  const bool on = isEnabled();
  mvPaintBox(*this, on && hovered() ? mvColor(palette::kHoverFill) : mvColor(palette::kSurface),
             mvColor(on ? palette::kBorder : palette::kOutlineVariant), 7);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  mvPaintIcon(p, QRectF(rect()), codepoint_, 14, mvColor(on ? palette::kStrong : palette::kHint));
}

}  // namespace mirvan
