// A turn of the mouse wheel as the window delivers it: to the deepest widget under
// the pointer, as an event of the window system, so that Qt hands it on to the
// parents when that widget ignores it (an event a test merely sends stays with
// the widget it was sent to).
#pragma once

#include <QtTest/qtestspontaneevent.h>

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace mirvan::testing {

// Turns the wheel over the centre of `over`; `angle` in eighths of a degree, 120
// one notch, negative towards the user (the page goes down).
inline void turnWheel(QWidget* over, int angle) {
  QWidget* window = over->window();
  const QPoint inWindow = over->mapTo(window, over->rect().center());
  QWidget* target = window->childAt(inWindow);
  if (!target) target = window;
  const QPointF local = target->mapFrom(window, inWindow);
  QWheelEvent turn(local, target->mapToGlobal(local), QPoint(), QPoint(0, angle), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  // Handed to the application as the window system's event: sendEvent() would mark
  // it as the program's own.
  QSpontaneKeyEvent::setSpontaneous(&turn);
  qApp->notify(target, &turn);
}

}  // namespace mirvan::testing
