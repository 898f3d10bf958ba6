#pragma once
// Icon glyphs by Material Icons code point, plus the two tab-bar glyphs drawn
// as vectors. Code points the packaged font lacks are drawn with a small
// vector of our own so that no icon ever renders as a missing-glyph box.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace mirvan::kit {

namespace glyph {
// Tab-bar glyphs (the product's own icon font, drawn here as vectors).
inline constexpr int kTabbarClose = 58984;
inline constexpr int kTabbarMinimize = 58889;

// Material Icons code points that several pages draw.
inline constexpr int kAi = 0xF3A8;
inline constexpr int kFolder = 0xE2A3;
inline constexpr int kSend = 0xE571;  // "send" among the kit's icon codes, not the font's
inline constexpr int kRefresh = 0xE5D5;
inline constexpr int kContentCopy = 0xE14D;
inline constexpr int kInfo = 0xE88E;
}  // namespace glyph

// Paints a Material Icons glyph, named by the design's code point, centred in
// rect at the given size.
void mvPaintIcon(QPainter& p, const QRectF& rect, int codepoint, qreal size, const QColor& color);
void mvPaintTabbarGlyph(QPainter& p, const QRectF& rect, int codepoint, qreal size,
                        const QColor& color);
// Whether the icon font has the character; `size` is that of the icon about to
// be drawn with it.
bool mvIconFontHas(int fontCodepoint, qreal size = 24);
// Lets a page name a further design code point the font numbers differently.
void mvRegisterIconAlias(int designCodepoint, int fontCodepoint);
QPixmap mvIconPixmap(int codepoint, qreal size, const QColor& color, qreal dpr = 1.0);

// A fixed-size box that shows one icon glyph.
class MvIcon : public QWidget {
  Q_OBJECT
 public:
  MvIcon(int codepoint, qreal size, QColor color, QWidget* parent = nullptr);
  void setCodepoint(int codepoint);
  void setColor(const QColor& color);
  void setBoxSize(QSize box);  // defaults to size x size
  // Draw the glyph from the tab-bar set instead of Material Icons.
  void setTabbar(bool on);
  int codepoint() const { return codepoint_; }
  QColor color() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int codepoint_;
  qreal size_;
  QColor color_;
  QSize box_;
  bool tabbar_ = false;
};

}  // namespace mirvan::kit
