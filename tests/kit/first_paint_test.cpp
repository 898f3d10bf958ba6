// Work held until a window's first paint: it runs once, after the paint, and
// never for a context that is gone; a shown window that never paints is asked
// again and then gone on without.
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "common/first_paint.h"
#include "common/mv_timers.h"
#include "test_main.h"

using namespace mirvan;

namespace {

// Records its paints into a shared log.
class Painted : public QWidget {
 public:
  Painted(QStringList* log, QWidget* parent = nullptr) : QWidget(parent), log_(log) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::white);
    *log_ << "paint";
  }

 private:
  QStringList* log_;
};

// Keeps every paint from `target` (and its children), counting
// the attempts: a window the system shows but never gets painted.
class PaintSwallow : public QObject {
 public:
  explicit PaintSwallow(QWidget* target) : target_(target) { qApp->installEventFilter(this); }
  int attempts = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !target_) return false;
    for (QObject* o = watched; o; o = o->parent()) {
      if (o == target_) {
        ++attempts;
        return true;
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> target_;
};

}  // namespace

class FirstPaintTest : public QObject {
  Q_OBJECT

 private slots:
  // The root is covered by a child: the child's paint counts for it.
  void runsOnceAfterTheFirstPaint() {
    QStringList log;
    QWidget root;
    root.resize(200, 100);
    auto* child = new Painted(&log, &root);
    child->resize(root.size());
    QObject context;
    root.show();
    mvAfterFirstPaint(&root, &context, [&log] { log << "ran"; });
    QVERIFY(log.isEmpty());
    QTRY_VERIFY(log.contains("ran"));
    QCOMPARE(log.first(), "paint");
    child->repaint();
    QCoreApplication::processEvents();
    QCOMPARE(log.count("ran"), 1);
  }

  // A page put into a window that is already shown becomes visible a turn later.
  void waitsForAPageAddedToAShownWindow() {
    QStringList log;
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* page = new Painted(&log);
    (new QVBoxLayout(&window))->addWidget(page);
    QVERIFY(!page->isVisible());
    QObject context;
    mvAfterFirstPaint(page, &context, [&log] { log << "ran"; });
    QTRY_VERIFY(log.contains("ran"));
    QCOMPARE(log.first(), "paint");
  }

  // A window that is not shown may never paint: the work is not lost.
  void runsOnTheNextTurnForAHiddenRoot() {
    QWidget root;
    QObject context;
    bool ran = false;
    mvAfterFirstPaint(&root, &context, [&ran] { ran = true; });
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
  }

  void neverRunsWhenTheContextIsGone_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown root") << true;
    QTest::newRow("hidden root") << false;
  }
  void neverRunsWhenTheContextIsGone() {
    QFETCH(bool, shown);
    QStringList log;
    Painted root(&log);
    root.resize(100, 100);
    if (shown) root.show();
    auto context = std::make_unique<QObject>();
    bool ran = false;
    mvAfterFirstPaint(&root, context.get(), [&ran] { ran = true; });
    context.reset();
    if (shown) QTRY_VERIFY(log.contains("paint"));
    // Whatever was queued for it has had its turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
  }

  // Shown and never painted: after the first bound the window is asked to paint
  // again, after the second the work runs without the paint, counted from when
  // it was shown (by name: whenever that is).
  void runsWithoutAPaintOnceTheBoundsPass_data() {
    QTest::addColumn<bool>("byName");
    QTest::newRow("root") << false;
    QTest::newRow("by name") << true;
  }
  void runsWithoutAPaintOnceTheBoundsPass() {
    QFETCH(bool, byName);
    kit::ManualTimerSource clock;
    QStringList log;
    Painted root(&log);
    root.setObjectName(QStringLiteral("mvFirstPaintNeverPainted"));
    root.resize(100, 100);
    QObject context;
    bool ran = false;
    auto work = [&ran] { ran = true; };
    if (byName) {
      mvAfterFirstPaint(root.objectName(), work, clock);
      clock.advance(kFirstPaintGiveUpMs);  // not shown yet: nothing counts
    } else {
      root.show();
      mvAfterFirstPaint(&root, &context, work, clock);
    }
    PaintSwallow swallow(&root);  // installed last, so it sees the paints first
    if (byName) root.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QVERIFY(!ran);
    const int before = swallow.attempts;
    clock.advance(kFirstPaintRepaintMs);
    QVERIFY(swallow.attempts > before);  // asked to paint again
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    clock.advance(kFirstPaintGiveUpMs - kFirstPaintRepaintMs);
    QCoreApplication::processEvents();
    QVERIFY(ran);
    QVERIFY(log.isEmpty());  // never painted
  }

  // By name: the widget may be made after the call.
  void byNameWaitsForTheNamedWidget() {
    QStringList log;
    bool ran = false;
    mvAfterFirstPaint(QStringLiteral("mvFirstPaintNamed"), [&ran] { ran = true; });
    Painted other(&log);
    other.resize(50, 50);
    other.show();
    QTRY_VERIFY(log.contains("paint"));
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    Painted named(&log);
    named.setObjectName(QStringLiteral("mvFirstPaintNamed"));
    named.resize(50, 50);
    named.show();
    QTRY_VERIFY(ran);
  }
};

MV_QTEST_MAIN(FirstPaintTest)
#include "first_paint_test.moc"
