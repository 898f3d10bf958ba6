#include "common/mv_tooltip.h"

#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

namespace mirvan::kit {

namespace {

class DelayedTooltip : public QObject {
 public:
  DelayedTooltip(QWidget* widget, QString text, int delayMs)
      : QObject(widget), widget_(widget), text_(std::move(text)) {
    setObjectName(QStringLiteral("mvDelayedTooltip"));
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (!text_.isEmpty() && widget_->underMouse())
        QToolTip::showText(QCursor::pos(), text_, widget_);
    });
    widget->installEventFilter(this);
  }
  const QString& text() const { return text_; }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Enter:
        timer_.start();
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        timer_.stop();
        QToolTip::hideText();
        break;
      case QEvent::ToolTip:
        return true;  // the timer decides when
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* widget_;
  QString text_;
  QTimer timer_;
};

DelayedTooltip* find(const QWidget* widget) {
  return widget->findChild<DelayedTooltip*>(QStringLiteral("mvDelayedTooltip"),
                                            Qt::FindDirectChildrenOnly);
}

}  // namespace

void mvSetDelayedTooltip(QWidget* widget, const QString& text, int delayMs) {
  delete find(widget);
  new DelayedTooltip(widget, text, delayMs);
}

QString mvDelayedTooltip(const QWidget* widget) {
  const DelayedTooltip* t = find(widget);
  return t ? t->text() : QString();
}

}  // namespace mirvan::kit
