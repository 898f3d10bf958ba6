// Work that draws nothing waits until a window has been painted once: what the
// user looks at first comes out before it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace mirvan {

// Runs `fn` on the turn after the first paint of `root` or of one of its children
// has gone through; on the next turn when the window that holds `root` is not
// shown (no paint may ever come). Never when `context` is gone first.
void mvAfterFirstPaint(QWidget* root, QObject* context, std::function<void()> fn);

// The same for the first widget named `objectName` (or one of its children) that
// paints, whenever it is made.
void mvAfterFirstPaint(const QString& objectName, std::function<void()> fn);

}  // namespace mirvan
