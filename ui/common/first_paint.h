// Work that draws nothing waits until a window has been painted once: what the
// user looks at first comes out before it.
//
// A window the system has mapped is not always painted (now and then a start
// showed a mapped window that never got a paint, with and without a window
// manager), and what waits must not wait for ever: a shown window with no paint
// after kFirstPaintRepaintMs is asked to paint again, and after
// kFirstPaintGiveUpMs what waits runs without the paint.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "common/mv_timers.h"

class QWidget;

namespace mirvan {

inline constexpr int kFirstPaintRepaintMs = 500;
inline constexpr int kFirstPaintGiveUpMs = 2000;

// Runs `fn` on the turn after the first paint of `root` or of one of its children
// has gone through, or once the bounds above have passed without one (counted
// from now on `timers`); on the next turn when the window that holds `root` is
// not shown (no paint may ever come). Never when `context` is gone first.
void mvAfterFirstPaint(QWidget* root, QObject* context, std::function<void()> fn,
                       kit::TimerSource& timers = kit::TimerSource::system());

// The same for the first widget named `objectName` (or one of its children) that
// paints, whenever it is made; the bounds count from when it is first shown.
void mvAfterFirstPaint(const QString& objectName, std::function<void()> fn,
                       kit::TimerSource& timers = kit::TimerSource::system());

}  // namespace mirvan
