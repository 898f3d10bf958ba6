#include "common/mv_text.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace mirvan::kit {

namespace {

struct LaidOut {
  std::unique_ptr<QTextLayout> layout;
  int lineCount = 0;
};

LaidOut layoutText(const QString& text, const QFont& font, qreal width) {
  LaidOut out;
  // A layout breaks lines only at its own separator, not at "\n".
  QString lines = text;
  lines.replace(u'\n', QChar::LineSeparator);
  out.layout = std::make_unique<QTextLayout>(lines, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  out.layout->setTextOption(opt);
  out.layout->beginLayout();
  for (;;) {
    QTextLine line = out.layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    ++out.lineCount;
  }
  out.layout->endLayout();
  return out;
}

}  // namespace

MvText::MvText(QString text, MvTextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Fonts registered after the first paint change what a family name stands
  // for: the kept line was shaped with the font that stood in for it.
  connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, this, [this] {
    forgetMeasures();
    update();
  });
  relayout();
}

MvText::~MvText() = default;

QString MvText::shownText() const { return upper_ ? text_.toUpper() : text_; }

QString mvFitLine(const QString& text, const QFont& font, qreal width) {
  const QFontMetricsF fm(font);
  if (fm.horizontalAdvance(text) < width + 1) return text;
  return fm.elidedText(text, Qt::ElideRight, width);
}

int mvLineWidth(const QString& text, const QFont& font) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString MvText::paintedLine() const {
  const QString shown = shownText();
  return elide_ ? mvFitLine(shown, style_.font(), width()) : shown;
}

void MvText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  relayout();
}

void MvText::setStyle(const MvTextStyle& style) {
  style_ = style;
  relayout();
}

void MvText::setColor(const QColor& color) {
  style_.color = color;
  update();
}

void MvText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  forgetPainted();
}

void MvText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The style's font takes what it leaves unset from the application's.
  if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange)
    forgetMeasures();
}

void MvText::setElide(bool on) {
  elide_ = on;
  if (on) wrap_ = false;
  relayout();
}

void MvText::setWrap(bool on) {
  wrap_ = on;
  if (on) elide_ = false;
  relayout();
}

void MvText::setAlignment(Qt::Alignment a) {
  align_ = a;
  update();
}

void MvText::setUpperCase(bool on) {
  upper_ = on;
  relayout();
}

void MvText::setMaxTextWidth(int w) {
  maxTextWidth_ = w;
  relayout();
}

void MvText::relayout() {
  // An eliding label asks for its whole text and gives way down to nothing
  // (minimumSizeHint), so that it is cut only when the room runs out.
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (wrap_) {
    sp = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
  }
  setSizePolicy(sp);
  forgetMeasures();
  updateGeometry();
  update();
}

void MvText::forgetMeasures() {
  forgetPainted();
  naturalWidth_ = -1;
  heights_.clear();
}

qreal MvText::naturalWidthF() const {
  if (naturalWidth_ >= 0) return naturalWidth_;
  QFontMetricsF fm(style_.font());
  qreal w = 0;
  for (const auto& line : shownText().split('\n')) w = std::max(w, fm.horizontalAdvance(line));
  naturalWidth_ = w;
  return w;
}

int MvText::naturalWidth() const { return static_cast<int>(std::ceil(naturalWidthF())); }

QSize MvText::sizeHint() const {
  const int lh = static_cast<int>(std::ceil(style_.lineHeightPx()));
  int w = naturalWidth();
  if (wrap_ && maxTextWidth_ > 0) w = std::min(w, maxTextWidth_);
  if (wrap_) return {w, heightForWidth(w)};
  return {w, lh};
}

QSize MvText::minimumSizeHint() const {
  if (elide_) return {0, sizeHint().height()};
  // Wrapped text may shrink to one short line; its height follows the width
  // it gets (heightForWidth).
  if (wrap_) return {std::min(naturalWidth(), 40), static_cast<int>(std::ceil(style_.lineHeightPx()))};
  return sizeHint();
}

int MvText::heightForWidth(int w) const {
  const qreal lh = style_.lineHeightPx();
  if (!wrap_) return static_cast<int>(std::ceil(lh));
  // Layouts ask with their whole width even when the label is aligned to its
  // own narrower width; the cap keeps the answer to the width it will get.
  if (maxTextWidth_ > 0) w = std::min(w, maxTextWidth_);
  for (const auto& [width, height] : heights_) {
    if (width == w) return height;
  }
  const auto laid = layoutText(shownText(), style_.font(), w);
  const int height = static_cast<int>(std::ceil(std::max(1, laid.lineCount) * lh));
  if (heights_.size() >= kKeptHeights) heights_.erase(heights_.begin());
  heights_.push_back({w, height});
  return height;
}

const MvText::Painted& MvText::painted() {
  if (painted_.valid && (wrap_ ? painted_.width == width() : true)) return painted_;
  Painted& c = painted_;
  c.font = style_.font();
  c.lineHeight = style_.lineHeightPx();
  const QFontMetricsF fm(c.font);
  c.ascent = fm.ascent();
  c.glyphHeight = fm.ascent() + fm.descent();
  c.width = width();
  if (wrap_) {
    auto laid = layoutText(shownText(), c.font, c.width);
    c.layout = std::move(laid.layout);
    c.lineCount = laid.lineCount;
    c.line.clear();
  } else {
    c.layout.reset();
    c.lineCount = 0;
    c.line = paintedLine();
    // A line that is the whole text has the width the layout was asked for.
    const bool whole = !elide_ && !c.line.contains(u'\n');
    c.lineWidth = whole ? naturalWidthF() : fm.horizontalAdvance(c.line);
  }
  c.valid = true;
  return c;
}

void MvText::paintEvent(QPaintEvent*) {
  const Painted& c = painted();
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(c.font);
  p.setPen(style_.color);
  const qreal lh = c.lineHeight;

  auto lineX = [this](qreal lineW) {
    if (align_ & Qt::AlignHCenter) return (width() - lineW) / 2;
    if (align_ & Qt::AlignRight) return width() - lineW;
    return 0.0;
  };

  if (!wrap_) {
    qreal top = 0;
    if (align_ & Qt::AlignVCenter) top = (height() - lh) / 2;
    else if (align_ & Qt::AlignBottom) top = height() - lh;
    const qreal baseline = top + (lh - c.glyphHeight) / 2 + c.ascent;
    p.drawText(QPointF(lineX(c.lineWidth), baseline), c.line);
    return;
  }
  const qreal total = c.lineCount * lh;
  qreal top = 0;
  if (align_ & Qt::AlignVCenter) top = (height() - total) / 2;
  for (int i = 0; i < c.lineCount; ++i) {
    QTextLine line = c.layout->lineAt(i);
    const qreal y = top + i * lh + (lh - c.glyphHeight) / 2;
    line.setPosition(QPointF(lineX(line.naturalTextWidth()), y));
    line.draw(&p, QPointF(0, 0));
  }
}

}  // namespace mirvan::kit
