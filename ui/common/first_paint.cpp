#include "common/first_paint.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace mirvan {

namespace {

// One application-wide filter per wait: paint events go to the children that
// cover the root, not to the root itself.
class FirstPaintWait : public QObject {
 public:
  FirstPaintWait(std::function<bool(const QObject*)> matches, QObject* context,
                 std::function<void()> fn, kit::TimerSource& timers)
      : matches_(std::move(matches)), context_(context), fn_(std::move(fn)), timers_(timers) {
    QCoreApplication::instance()->installEventFilter(this);
    // Gone with the context; a filter left behind would never fire.
    if (context) connect(context, &QObject::destroyed, this, &QObject::deleteLater);
  }

  // From now on the window is expected to paint.
  void arm(QWidget* shown) {
    if (armed_ || fired_) return;
    armed_ = true;
    shown_ = shown;
    repaint_ = timers_.singleShot(kFirstPaintRepaintMs, [this] {
      if (!shown_) return;
      qInfo().noquote() << QStringLiteral("%1 shown but not painted after %2 ms: asking again")
                               .arg(shown_->window()->objectName())
                               .arg(kFirstPaintRepaintMs);
      // Painted now, not queued: a queued request may be the one that got lost.
      shown_->window()->repaint();
    });
    giveUp_ = timers_.singleShot(kFirstPaintGiveUpMs, [this] {
      qInfo().noquote() << QStringLiteral("no first paint within %1 ms: going on without it")
                               .arg(kFirstPaintGiveUpMs);
      fire();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (fired_) return false;
    if (event->type() == QEvent::Show && !armed_ && matches_(watched))
      if (auto* widget = qobject_cast<QWidget*>(watched)) arm(widget);
    if (event->type() == QEvent::Paint && matches_(watched)) fire();
    return false;
  }

 private:
  void fire() {
    if (fired_) return;
    fired_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // The rest of the window paints in the same pass: run once it is out. The
    // timers go here, from inside their own callback at the latest.
    QTimer::singleShot(0, this, [this] {
      repaint_.reset();
      giveUp_.reset();
      if (context_ || !hadContext_) fn_();
      deleteLater();
    });
  }

  std::function<bool(const QObject*)> matches_;
  QPointer<QObject> context_;
  bool hadContext_ = !context_.isNull();
  std::function<void()> fn_;
  kit::TimerSource& timers_;
  QPointer<QWidget> shown_;
  std::unique_ptr<kit::MvTimer> repaint_;
  std::unique_ptr<kit::MvTimer> giveUp_;
  bool armed_ = false;
  bool fired_ = false;
};

bool within(const QObject* object, const std::function<bool(const QObject*)>& is) {
  for (; object; object = object->parent()) {
    if (is(object)) return true;
  }
  return false;
}

}  // namespace

void mvAfterFirstPaint(QWidget* root, QObject* context, std::function<void()> fn,
                       kit::TimerSource& timers) {
  QPointer<QObject> guard(context);
  // A page just put into a shown window is shown on the next turn: the window
  // decides whether a paint will come.
  if (!root || !root->window()->isVisible()) {
    QTimer::singleShot(0, context ? context : QCoreApplication::instance(), [guard, context, fn] {
      if (!context || guard) fn();
    });
    return;
  }
  QPointer<QWidget> target(root);
  auto* wait = new FirstPaintWait(
      [target](const QObject* watched) {
        return target && within(watched, [&](const QObject* o) { return o == target; });
      },
      context, std::move(fn), timers);
  wait->arm(root);
}

void mvAfterFirstPaint(const QString& objectName, std::function<void()> fn,
                       kit::TimerSource& timers) {
  new FirstPaintWait(
      [objectName](const QObject* watched) {
        return within(watched, [&](const QObject* o) { return o->objectName() == objectName; });
      },
      nullptr, std::move(fn), timers);
}

}  // namespace mirvan
