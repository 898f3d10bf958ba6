#include "common/mv_markdown.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include "common/theme.h"

namespace mirvan::kit {

namespace {

const QRegularExpression& headingLine() {
  static const QRegularExpression re(QStringLiteral(R"(^(#{1,3})\s+(.*)$)"));
  return re;
}
const QRegularExpression& itemLine() {
  static const QRegularExpression re(QStringLiteral(R"(^\s*([-*]|\d+\.)\s+(.*)$)"));
  return re;
}
// What ends a paragraph besides a blank line and a fence.
const QRegularExpression& blockStart() {
  static const QRegularExpression re(QStringLiteral(R"(^(#{1,3}\s|\s*([-*]|\d+\.)\s))"));
  return re;
}
const QRegularExpression& inlineMarkup() {
  static const QRegularExpression re(QStringLiteral(R"(\*\*(.+?)\*\*|`([^`]+?)`)"));
  return re;
}

bool opensFence(const QString& line) {
  qsizetype i = 0;
  while (i < line.size() && line.at(i).isSpace()) ++i;
  return QStringView(line).mid(i).startsWith(QLatin1String("```"));
}

bool isBlank(const QString& line) { return line.trimmed().isEmpty(); }

}  // namespace

QList<MvMdBlock> mvParseMarkdown(const QString& text) {
  using Kind = MvMdBlock::Kind;
  const QStringList lines = text.split(QLatin1Char('\n'));
  QList<MvMdBlock> out;
  qsizetype i = 0;
  while (i < lines.size()) {
    const QString& line = lines[i];
    if (opensFence(line)) {
      QStringList body;
      ++i;
      while (i < lines.size() && !opensFence(lines[i])) body << lines[i++];
      if (i < lines.size()) ++i;  // the closing fence
      out << MvMdBlock{Kind::code, body.join(QLatin1Char('\n')), 0, {}};
      continue;
    }
    if (const auto m = headingLine().match(line); m.hasMatch()) {
      out << MvMdBlock{Kind::heading, m.captured(2), static_cast<int>(m.capturedLength(1)), {}};
      ++i;
      continue;
    }
    if (const auto m = itemLine().match(line); m.hasMatch()) {
      const QString bullet = m.captured(1);
      const bool numbered = bullet != QLatin1String("-") && bullet != QLatin1String("*");
      out << MvMdBlock{Kind::item, m.captured(2), 0, numbered ? bullet : QStringLiteral("\u2022")};
      ++i;
      continue;
    }
    if (isBlank(line)) {
      out << MvMdBlock{Kind::gap, {}, 0, {}};
      ++i;
      continue;
    }
    QStringList para{line};
    ++i;
    while (i < lines.size() && !isBlank(lines[i]) && !opensFence(lines[i]) &&
           !blockStart().match(lines[i]).hasMatch())
      para << lines[i++];
    out << MvMdBlock{Kind::paragraph, para.join(QLatin1Char('\n')), 0, {}};
  }
  return out;
}

QList<MvMdSpan> mvParseInline(const QString& text) {
  using Kind = MvMdSpan::Kind;
  QList<MvMdSpan> out;
  qsizetype at = 0;
  auto it = inlineMarkup().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() > at) out << MvMdSpan{Kind::plain, text.mid(at, m.capturedStart() - at)};
    if (m.capturedStart(1) >= 0) {
      out << MvMdSpan{Kind::bold, m.captured(1)};
    } else {
      out << MvMdSpan{Kind::code, m.captured(2)};
    }
    at = m.capturedEnd();
  }
  if (at < text.size()) out << MvMdSpan{Kind::plain, text.mid(at)};
  return out;
}

// ---- layout ----------------------------------------------------------------------

namespace {

constexpr qreal kMarkerCell = 18;
constexpr qreal kItemIndent = 4;
constexpr qreal kBlockGap = 6;
constexpr QMarginsF kCodePadding{10, 8, 10, 8};
constexpr qreal kCodeMargin = 4;
constexpr qreal kCodeRadius = 6;

QColor strong() { return mvColor(palette::kStrong); }

qreal headingSize(int level) { return level == 1 ? 15.5 : level == 2 ? 14.5 : 13.5; }

}  // namespace

MvTextLines::MvTextLines(const QString& text, const QFont& font, qreal lineHeight,
                         const QList<QTextLayout::FormatRange>& formats)
    : lineHeight_(lineHeight > 0 ? lineHeight : QFontMetricsF(font).height()) {
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout_ = std::make_unique<QTextLayout>(shown, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_->setTextOption(opt);
  layout_->setFormats(formats);
  layout_->setCacheEnabled(true);
}

MvTextLines::~MvTextLines() = default;

void MvTextLines::setAlignment(Qt::Alignment alignment) {
  QTextOption opt = layout_->textOption();
  opt.setAlignment(alignment);
  layout_->setTextOption(opt);
  width_ = -1;
}

qreal MvTextLines::setWidth(qreal width) {
  if (width == width_) return height_;
  width_ = width;
  layout_->beginLayout();
  qreal y = 0;
  for (;;) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    line.setPosition(QPointF(0, y + (lineHeight_ - line.height()) / 2));
    y += lineHeight_;
  }
  layout_->endLayout();
  height_ = y;
  return y;
}

qreal MvTextLines::naturalWidth() {
  const qreal w = width_;
  setWidth(1e6);
  qreal widest = 0;
  for (int i = 0; i < layout_->lineCount(); ++i)
    widest = std::max(widest, layout_->lineAt(i).naturalTextWidth());
  if (w >= 0) setWidth(w);
  return std::ceil(widest);
}

int MvTextLines::lineCount() const { return layout_->lineCount(); }

void MvTextLines::draw(QPainter& p, const QPointF& topLeft, const QColor& color) const {
  p.setPen(color);
  layout_->draw(&p, topLeft);
}

// One block as laid out: its text, where it sits, and what is painted around it.
struct MvMdPiece {
  MvMdBlock::Kind kind;
  std::unique_ptr<MvTextLines> text;    // none for gaps
  std::unique_ptr<MvTextLines> marker;  // list items
  QMarginsF padding;                    // around the text, inside the block
  qreal top = 0;                        // set by layout
  qreal height = 0;
};

namespace {

// Text with inline markup: the markers go, bold and code get their formats.
std::unique_ptr<MvTextLines> inlineLines(const QString& text, const QFont& font, qreal lineHeight) {
  QString plain;
  QList<QTextLayout::FormatRange> formats;
  for (const MvMdSpan& span : mvParseInline(text)) {
    const int start = static_cast<int>(plain.size());
    plain += span.text;
    if (span.kind == MvMdSpan::Kind::plain) continue;
    QTextCharFormat f;
    if (span.kind == MvMdSpan::Kind::bold) {
      f.setFontWeight(700);
    } else {
      f.setFont(mvFont(MvFace::mono, 12));
      f.setBackground(mvColor(palette::kContainer));
    }
    formats << QTextLayout::FormatRange{start, static_cast<int>(span.text.size()), f};
  }
  return std::make_unique<MvTextLines>(plain, font, lineHeight, formats);
}

}  // namespace

MvMdDocument::MvMdDocument(const QString& text, MvMdDocument* reuse)
    : blocks_(mvParseMarkdown(text)) {
  using Kind = MvMdBlock::Kind;
  const QFont body = mvFont(MvFace::inter, 13);
  for (qsizetype i = 0; i < blocks_.size(); ++i) {
    const MvMdBlock& b = blocks_[i];
    if (b.kind == Kind::code) hasCode_ = true;
    if (reuse && i < reuse->blocks_.size() && reuse->blocks_[i] == b &&
        reuse->pieces_[static_cast<size_t>(i)]) {
      pieces_.push_back(std::move(reuse->pieces_[static_cast<size_t>(i)]));
      continue;
    }
    auto piece = std::make_unique<MvMdPiece>();
    piece->kind = b.kind;
    switch (b.kind) {
      case Kind::code:
        piece->text =
            std::make_unique<MvTextLines>(b.text, mvFont(MvFace::mono, 11.5), 11.5 * 1.45);
        piece->padding =
            QMarginsF(kCodePadding.left() + 1, kCodeMargin + kCodePadding.top() + 1,
                      kCodePadding.right() + 1, kCodeMargin + kCodePadding.bottom() + 1);
        break;
      case Kind::heading: {
        const qreal size = headingSize(b.level);
        piece->text = inlineLines(b.text, mvFont(MvFace::inter, size, 700), size * 1.3);
        piece->padding = QMarginsF(0, i == 0 ? 0 : 8, 0, 2);
        break;
      }
      case Kind::item:
        piece->text = inlineLines(b.text, body, 13 * 1.4);
        piece->marker = std::make_unique<MvTextLines>(b.marker, body, 13 * 1.4);
        piece->padding = QMarginsF(kItemIndent + kMarkerCell, 1, 0, 1);
        break;
      case Kind::gap:
        break;
      case Kind::paragraph:
        piece->text = inlineLines(b.text, body, 13 * 1.4);
        break;
    }
    pieces_.push_back(std::move(piece));
  }
}

MvMdDocument::~MvMdDocument() = default;

void MvMdDocument::setWidth(qreal width) {
  if (width == width_) return;
  width_ = width;
  qreal y = 0;
  for (auto& p : pieces_) {
    p->top = y;
    if (!p->text) {
      p->height = kBlockGap;
    } else {
      const qreal inner = width - p->padding.left() - p->padding.right();
      p->height = p->text->setWidth(inner) + p->padding.top() + p->padding.bottom();
      if (p->marker) p->marker->setWidth(kMarkerCell);
    }
    y += p->height;
  }
  height_ = y;
}

QPair<qreal, qreal> MvMdDocument::blockSpan(qsizetype i) const {
  return {pieces_[i]->top, pieces_[i]->height};
}

qreal MvMdDocument::naturalWidth(qreal max) {
  if (hasCode_) return max;
  qreal widest = 0;
  for (const auto& p : pieces_) {
    if (!p->text) continue;
    widest = std::max(widest, p->text->naturalWidth() + p->padding.left() + p->padding.right());
  }
  return std::min(widest, max);
}

void MvMdDocument::paint(QPainter& painter, const QPointF& topLeft) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const bool clipped = painter.hasClipping();
  const QRectF clip = clipped ? painter.clipBoundingRect() : QRectF();
  for (const auto& p : pieces_) {
    const QPointF at = topLeft + QPointF(0, p->top);
    if (clipped && (at.y() > clip.bottom() || at.y() + p->height < clip.top())) continue;
    if (p->kind == MvMdBlock::Kind::code) {
      const QRectF box(at.x() + 0.5, at.y() + kCodeMargin + 0.5, width_ - 1,
                       p->height - 2 * kCodeMargin - 1);
      painter.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
      painter.setBrush(mvColor(palette::kContainer));
      painter.drawRoundedRect(box, kCodeRadius, kCodeRadius);
    }
    if (p->marker) p->marker->draw(painter, at + QPointF(kItemIndent, p->padding.top()), strong());
    if (p->text)
      p->text->draw(painter, at + QPointF(p->padding.left(), p->padding.top()), strong());
  }
  painter.restore();
}

// ---- widget ----------------------------------------------------------------------

MvMarkdown::MvMarkdown(const QString& text, QWidget* parent)
    : QWidget(parent), doc_(std::make_unique<MvMdDocument>(text)) {
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

MvMarkdown::~MvMarkdown() = default;

QSize MvMarkdown::sizeHint() const {
  const int w = static_cast<int>(doc_->naturalWidth(420));
  return {w, heightForWidth(w)};
}

QSize MvMarkdown::minimumSizeHint() const { return {40, heightForWidth(40)}; }

int MvMarkdown::heightForWidth(int w) const {
  doc_->setWidth(w);
  const int h = static_cast<int>(std::ceil(doc_->height()));
  doc_->setWidth(width());
  return h;
}

void MvMarkdown::resizeEvent(QResizeEvent*) { doc_->setWidth(width()); }

void MvMarkdown::paintEvent(QPaintEvent*) {
  QPainter p(this);
  doc_->setWidth(width());
  doc_->paint(p, QPointF(0, 0));
}

}  // namespace mirvan::kit
