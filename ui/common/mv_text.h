#pragma once
// A plain-text label in a kit text style: exact line height, letter spacing,
// one-line eliding or wrapping. It never interprets markup, so texts that come
// from peers, the core or the cloud are safe to show as they are.

#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "common/theme.h"

class QTextLayout;

namespace mirvan::kit {

// The text as one line of `width` shows it: whole when it fits, otherwise cut with
// an ellipsis. Widths are laid out in whole pixels, so a line that overshoots by
// less than one still fits: it loses only the blank side of its last glyph.
QString mvFitLine(const QString& text, const QFont& font, qreal width);
// The width a line of text needs, in whole pixels.
int mvLineWidth(const QString& text, const QFont& font);

class MvText : public QWidget {
  Q_OBJECT
 public:
  MvText(QString text, MvTextStyle style, QWidget* parent = nullptr);
  ~MvText() override;

  void setText(const QString& text);
  QString text() const { return text_; }
  // The text as painted (upper-cased when asked).
  QString shownText() const;
  // The one line as it fits the label's width now: cut with an ellipsis only when
  // eliding and the text is wider than the label.
  QString paintedLine() const;
  void setStyle(const MvTextStyle& style);
  const MvTextStyle& style() const { return style_; }
  void setColor(const QColor& color);
  // One line, cut with an ellipsis when narrower than the text.
  void setElide(bool on);
  // Wrapped over as many lines as the width needs.
  void setWrap(bool on);
  void setAlignment(Qt::Alignment a);
  void setUpperCase(bool on);
  // Caps the preferred width of wrapped text.
  void setMaxTextWidth(int w);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // What a paint needs that follows only from the text, the style, the
  // flags and the width: worked out at the first paint after one of them
  // changed, not at every paint (a font, its metrics and a shaped line each
  // time cost dozens of allocations).
  struct Painted {
    bool valid = false;
    QFont font;
    qreal lineHeight = 0;
    qreal ascent = 0;
    qreal glyphHeight = 0;
    QString line;  // one-line labels: the line as it fits
    qreal lineWidth = 0;
    std::unique_ptr<QTextLayout> layout;  // wrapped labels, laid out at `width`
    int lineCount = 0;
    int width = -1;
  };
  int naturalWidth() const;
  qreal naturalWidthF() const;
  void relayout();
  void forgetPainted() { painted_.valid = false; }
  // Also the sizes the layouts asked for: they follow from the same inputs.
  void forgetMeasures();
  const Painted& painted();

  QString text_;
  MvTextStyle style_;
  bool elide_ = false;
  bool wrap_ = false;
  bool upper_ = false;
  int maxTextWidth_ = 0;
  Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
  Painted painted_;
  // Layouts ask for the same sizes many times while a window is put together,
  // and each answer shapes the whole text again: the last answers are kept.
  static constexpr std::size_t kKeptHeights = 4;
  mutable qreal naturalWidth_ = -1;
  mutable std::vector<std::pair<int, int>> heights_;  // width, height for it
};

}  // namespace mirvan::kit
