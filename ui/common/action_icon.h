// The square icon button of window bars: a glyph centred in a box, a hover
// fill, and a tooltip after a second of hovering. The close style hovers red
// with a white glyph.
#pragma once

#include <functional>
#include <optional>

#include "common/mv_hover_tap_area.h"
#include "common/theme.h"

namespace mirvan::kit {

class MvIcon;

// A plain icon button: the glyph centred in a square box, no hover fill. The
// glyph widget is handed back through `glyphOut` for callers that change it.
MvHoverTapArea* mvIconButton(int glyph, qreal size, const QColor& color, int box,
                             std::function<void()> onTap, MvIcon** glyphOut = nullptr);

class ActionIcon : public MvHoverTapArea {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> tooltip{};  // a translation key; none shows an empty tooltip
    int icon = 0;                      // a glyph code point
    bool tabbarGlyph = false;          // the window-button glyph set instead of Material Icons
    std::function<void()> onTap{};
    bool closeStyle = false;
    qreal iconSize = 12;
    int boxSize = 27;
  };
  static constexpr QRgb kCloseHover = 0xFFC42B1C;

  explicit ActionIcon(Options options, QWidget* parent = nullptr);

  const Options& options() const { return options_; }
  // What the current hover state paints.
  QColor fillColor() const;
  QColor glyphColor() const;
  QSize sizeHint() const override { return {options_.boxSize, options_.boxSize}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Options options_;
};

}  // namespace mirvan::kit
