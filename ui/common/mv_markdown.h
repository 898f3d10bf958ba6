#pragma once
// The small Markdown of the assistant's answers: code fences, three heading levels,
// one-level list items, blank-line gaps and paragraphs; inline only bold and code.
// Our own reader on purpose: nothing else is interpreted (no links, no HTML, no
// emphasis), so an answer can never turn into a link or markup it did not type.

#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <vector>

class QPainter;

namespace mirvan::kit {

struct MvMdSpan {
  enum class Kind { plain, bold, code };
  Kind kind = Kind::plain;
  QString text;
  bool operator==(const MvMdSpan&) const = default;
};

struct MvMdBlock {
  enum class Kind { code, heading, item, gap, paragraph };
  Kind kind = Kind::paragraph;
  QString text;    // a paragraph's lines joined with "\n"; a code block's content
  int level = 0;   // headings: 1 to 3
  QString marker;  // list items: "•" or the number with its point
  bool operator==(const MvMdBlock&) const = default;
};

QList<MvMdBlock> mvParseMarkdown(const QString& text);
QList<MvMdSpan> mvParseInline(const QString& text);

// Text in lines of one fixed height (the font's own when 0) with the glyphs centred
// in each line, wrapped
// at word boundaries (anywhere when a word is too long); "\n" breaks a line.
// Never interprets markup; `formats` style ranges of the text.
class MvTextLines {
 public:
  MvTextLines(const QString& text, const QFont& font, qreal lineHeight,
              const QList<QTextLayout::FormatRange>& formats = {});
  ~MvTextLines();
  // Where lines shorter than the width sit (left by default).
  void setAlignment(Qt::Alignment alignment);
  // Lays the text out for `width` and answers its height.
  qreal setWidth(qreal width);
  qreal height() const { return height_; }
  // The widest line when nothing wraps.
  qreal naturalWidth();
  void draw(QPainter& p, const QPointF& topLeft, const QColor& color) const;
  int lineCount() const;

 private:
  std::unique_ptr<QTextLayout> layout_;
  qreal lineHeight_;
  qreal width_ = -1;
  qreal height_ = 0;
};

struct MvMdPiece;

// The laid-out text of one Markdown answer, painted by whoever shows it (the
// MvMarkdown widget, the chat list's bubbles).
class MvMdDocument {
 public:
  // Blocks equal to the same block of `reuse` take over its laid-out lines, so an
  // answer that grows as it streams lays out only its changed end.
  explicit MvMdDocument(const QString& text, MvMdDocument* reuse = nullptr);
  ~MvMdDocument();
  MvMdDocument(const MvMdDocument&) = delete;
  MvMdDocument& operator=(const MvMdDocument&) = delete;

  // Lays the blocks out for `width` (nothing is laid out before the first call);
  // nothing happens when it is the current one.
  void setWidth(qreal width);
  qreal width() const { return width_; }
  qreal height() const { return height_; }
  // The width the text needs when nothing wraps, capped at `max`; code blocks take
  // the whole width.
  qreal naturalWidth(qreal max);
  // Paints the blocks that meet the painter's clip (all without one).
  void paint(QPainter& p, const QPointF& topLeft) const;
  const QList<MvMdBlock>& blocks() const { return blocks_; }
  // Where block `i` sits at the current width: its top and height.
  QPair<qreal, qreal> blockSpan(qsizetype i) const;

 private:
  QList<MvMdBlock> blocks_;
  std::vector<std::unique_ptr<MvMdPiece>> pieces_;
  bool hasCode_ = false;
  qreal width_ = -1;
  qreal height_ = 0;
};

class MvMarkdown : public QWidget {
  Q_OBJECT
 public:
  explicit MvMarkdown(const QString& text, QWidget* parent = nullptr);
  ~MvMarkdown() override;
  const MvMdDocument& document() const { return *doc_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  std::unique_ptr<MvMdDocument> doc_;
};

}  // namespace mirvan::kit
