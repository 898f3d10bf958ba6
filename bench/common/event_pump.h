// The UI thread's event loop, run by a benchmark until what it waits for holds.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace mirvan::bench {

// Runs the UI thread's event loop until `done` holds (or `ms` pass). `done`
// is looked at after each event the loop handles; the loop sleeps in between
// and wakes for nothing of its own but the deadline, so the UI thread's CPU
// time stays the App's own (a polling tick would add its wake-ups to it).
template <typename Pred>
bool pump(Pred done, int ms = 30000) {
  bool expired = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
  deadline.start(ms);
  while (!done()) {
    // The deadline's own event ends the wait: the clock may read a little
    // short of it when the timer fires.
    if (expired) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace mirvan::bench
