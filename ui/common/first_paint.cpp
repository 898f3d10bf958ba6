#include "common/first_paint.h"

#include <QCoreApplication>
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
                 std::function<void()> fn)
      : matches_(std::move(matches)), context_(context), fn_(std::move(fn)) {
    QCoreApplication::instance()->installEventFilter(this);
    // Gone with the context; a filter left behind would never fire.
    if (context) connect(context, &QObject::destroyed, this, &QObject::deleteLater);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (fired_ || event->type() != QEvent::Paint || !matches_(watched)) return false;
    fired_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // The rest of the window paints in the same pass: run once it is out.
    QTimer::singleShot(0, this, [this] {
      if (context_ || !hadContext_) fn_();
      deleteLater();
    });
    return false;
  }

 private:
  std::function<bool(const QObject*)> matches_;
  QPointer<QObject> context_;
  bool hadContext_ = !context_.isNull();
  std::function<void()> fn_;
  bool fired_ = false;
};

bool within(const QObject* object, const std::function<bool(const QObject*)>& is) {
  for (; object; object = object->parent()) {
    if (is(object)) return true;
  }
  return false;
}

}  // namespace

void mvAfterFirstPaint(QWidget* root, QObject* context, std::function<void()> fn) {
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
  new FirstPaintWait(
      [target](const QObject* watched) {
        return target && within(watched, [&](const QObject* o) { return o == target; });
      },
      context, std::move(fn));
}

void mvAfterFirstPaint(const QString& objectName, std::function<void()> fn) {
  new FirstPaintWait(
      [objectName](const QObject* watched) {
        return within(watched, [&](const QObject* o) { return o->objectName() == objectName; });
      },
      nullptr, std::move(fn));
}

}  // namespace mirvan
