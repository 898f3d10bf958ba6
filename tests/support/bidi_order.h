// How a line of text reads on screen, for tests of texts that callers and
// peers choose: which characters stand where once the line is laid out
// left to right, as the App's labels lay it out.
#pragma once

#include <QFont>
#include <QString>

namespace mirvan::testing {

// The characters of `text` (one line) in the order they are drawn, from left
// to right; zero-width marks left out.
QString mvVisualOrder(const QString& text, const QFont& font = QFont());

// Whether `shown`, with `id` after it on the same line, still shows every
// character of `id` in order, all of them right of everything `shown` draws.
bool mvIdStaysInOrderAfter(const QString& shown, const QString& id);

}  // namespace mirvan::testing
