#pragma once
// The 28-pixel square icon button of peer rows (Wake-on-LAN, edit, file
// transfer, add to the address book): white, rounded, a thin border, a tooltip.
// Disabled it is drawn faded and ignores taps.

#include <QString>
#include <functional>

#include "common/mv_hover_tap_area.h"

namespace mirvan {

class MvSquareIconButton : public kit::MvHoverTapArea {
  Q_OBJECT
 public:
  MvSquareIconButton(int codepoint, const QString& tooltip, std::function<void()> onTap,
                     bool enabled = true, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void tapped() override;

 private:
  int codepoint_;
};

}  // namespace mirvan
