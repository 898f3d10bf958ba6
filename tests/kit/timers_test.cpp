// The event loop's timers behind the kit's timer interface: a callback may end
// its own timer (and the object that owns it), end other timers, and run the
// deferred deletes before it returns.
#include <QtTest>
#include <memory>

#include "common/mv_timers.h"
#include "test_main.h"

using namespace mirvan::kit;

class SystemTimersTest : public QObject {
  Q_OBJECT

 private slots:
  void endedFromCallbacks() {
    TimerSource& timers = TimerSource::system();
    int ownFired = 0, otherFired = 0, laterFired = 0;
    bool over = false;
    std::unique_ptr<MvTimer> own, other, later, end;
    own = timers.periodic(0, [&] {
      ++ownFired;
      own.reset();
      other.reset();
      // A nested loop's turn: the deferred delete of the running timer happens
      // here, before its callback has returned.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    other = timers.singleShot(5, [&] { ++otherFired; });
    later = timers.singleShot(5, [&] { ++laterFired; });
    end = timers.singleShot(30, [&] { over = true; });
    QTRY_VERIFY(over);
    QCOMPARE(ownFired, 1);
    QCOMPARE(otherFired, 0);
    QCOMPARE(laterFired, 1);
    QVERIFY(!own && !other);
    QVERIFY(!later->isActive());
    later->cancel();
    later->cancel();
    QVERIFY(!later->isActive());
  }
};

MV_QTEST_MAIN(SystemTimersTest)
#include "timers_test.moc"
