#include "pump_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace mirvan::testing {

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!done()) QThread::yieldCurrentThread();
  }
  return true;
}

}  // namespace mirvan::testing
