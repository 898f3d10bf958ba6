#include "bidi_order.h"

#include <QTextLayout>
#include <algorithm>
#include <vector>

namespace mirvan::testing {

namespace {

struct DrawnChar {
  qreal x;
  int index;
};

std::vector<DrawnChar> drawnChars(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  std::vector<DrawnChar> out;
  for (int i = 0; i < text.size(); ++i) {
    // The left edge of the character: its leading edge, or its trailing edge
    // in a right-to-left run.
    const qreal a = line.cursorToX(i);
    const qreal b = line.cursorToX(i + 1);
    out.push_back({std::min(a, b), i});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DrawnChar& l, const DrawnChar& r) { return l.x < r.x; });
  return out;
}

}  // namespace

QString mvVisualOrder(const QString& text, const QFont& font) {
  QString out;
  for (const DrawnChar& c : drawnChars(text, font)) {
    // Zero-width marks (isolates, joiners) have no place of their own.
    if (text.at(c.index).category() != QChar::Other_Format) out += text.at(c.index);
  }
  return out;
}

bool mvIdStaysInOrderAfter(const QString& shown, const QString& id) {
  const QString separator = QStringLiteral("   ");
  const QString line = shown + separator + id;
  const int idStart = static_cast<int>(shown.size() + separator.size());
  const std::vector<DrawnChar> drawn = drawnChars(line, QFont());
  // Every character of the ID, by its place on screen, must come in the ID's
  // own order, and after the last character of what was shown.
  int expected = idStart;
  bool seenId = false;
  for (const DrawnChar& c : drawn) {
    // Zero-width characters (the isolate marks) have no place of their own.
    if (line.at(c.index).category() == QChar::Other_Format) continue;
    if (c.index >= idStart) {
      if (c.index != expected) return false;
      ++expected;
      seenId = true;
    } else if (seenId && c.index < static_cast<int>(shown.size()) && !line.at(c.index).isSpace()) {
      return false;
    }
  }
  return expected == line.size();
}

}  // namespace mirvan::testing
