#include "common/custom_alert_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/theme.h"

namespace mirvan::kit {

namespace {

// The content's scroll area answers the height its wrapped text needs at a
// given width, so that a narrow window grows the dialog rather than scrolling
// or cutting a few lines. The height is taken as if the scroll bar were
// shown: a bar shown once during layout would otherwise narrow the text, which
// then wraps into one more line and keeps the bar.
class ContentScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
  int heightForWidth(int w) const override {
    const QMargins m = contentsMargins();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return widget()->heightForWidth(w - m.left() - m.right() - bar) + m.top() + m.bottom();
  }
};

}  // namespace

CustomAlertDialog::CustomAlertDialog(Options opts, QWidget* parent)
    : QWidget(parent), opts_(std::move(opts)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground, false);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 24, 0, 0);
  col->setSpacing(0);
  if (opts_.title) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 24, 16);
    row->addWidget(opts_.title);
    col->addLayout(row);
  }
  if (opts_.content) {
    auto* scroll = new ContentScroll(this);
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* holder = new QWidget;
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(opts_.contentPadding, 10, opts_.contentPadding, 10);
    opts_.content->setMaximumWidth(opts_.contentMaxWidth);
    hl->addWidget(opts_.content);
    scroll->setWidget(holder);
    // Grow with the content until the window limits it; scroll beyond.
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    col->addWidget(scroll, 1);
  }
  if (!opts_.actions.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 8, 24, 24);
    row->setSpacing(8);
    row->addStretch(1);
    for (auto* a : opts_.actions) row->addWidget(a);
    col->addLayout(row);
  } else {
    col->addSpacing(24);
  }
}

QMargins CustomAlertDialog::insetWithin(int width) const {
  if (width >= opts_.narrowBelow) return kInset;
  return {kNarrowSide, kInset.top(), kNarrowSide, kInset.bottom()};
}

void CustomAlertDialog::refit() {
  // Setting the content again makes the scroll area forget the size it cached.
  // Taking it out takes the focus from the field the user is typing in: it goes
  // back there.
  if (scroll_ && scroll_->widget()) {
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (!focused || !scroll_->widget()->isAncestorOf(focused))
      focused = scroll_->widget()->focusWidget();
    scroll_->widget()->layout()->invalidate();
    scroll_->setWidget(scroll_->takeWidget());
    if (focused && scroll_->widget()->isAncestorOf(focused) && focused->isVisible())
      focused->setFocus(Qt::OtherFocusReason);
    // The frame's layout keeps the scroll area's last size hint until told.
    scroll_->updateGeometry();
  }
  layout()->invalidate();
  updateGeometry();
  // A parent without a layout (the overlay's mask) learns of the new size only so.
  for (QWidget* w = this; w->parentWidget() && !w->isWindow(); w = w->parentWidget()) {
    if (!w->parentWidget()->layout())
      QCoreApplication::postEvent(w->parentWidget(), new QEvent(QEvent::LayoutRequest));
  }
}

void CustomAlertDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(palette::kSurface));
  p.drawRoundedRect(QRectF(rect()), 16, 16);
}

void CustomAlertDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (opts_.onCancel && !e->isAutoRepeat()) {
      auto fn = opts_.onCancel;
      fn();
    }
    e->accept();
    return;
  }
  // Only the main Enter key submits; the keypad's Enter passes on.
  if (e->key() == Qt::Key_Return && opts_.onSubmit) {
    if (!e->isAutoRepeat()) {
      auto fn = opts_.onSubmit;
      fn();
    }
    e->accept();
    return;
  }
  e->ignore();
}

void CustomAlertDialog::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape || (e->key() == Qt::Key_Return && opts_.onSubmit)) {
    e->accept();
    return;
  }
  e->ignore();
}

void CustomAlertDialog::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A field of the content that took the focus as it was shown (before the frame,
  // whose children show first) keeps it: typing right after the dialog opens goes
  // there. Otherwise the frame takes it, for Enter and Escape.
  QPointer<QWidget> field = focusWidget();
  if (field == this || !isAncestorOf(field)) field = nullptr;
  auto takeFocus = [this, field] {
    if (field && field->isVisible())
      field->setFocus(Qt::OtherFocusReason);
    else
      setFocus(Qt::OtherFocusReason);
  };
  takeFocus();
  // A field elsewhere may take focus back in the same turn of the event loop.
  // A dialog answered in that same turn is hidden by then and takes nothing:
  // the keyboard would go with it.
  QPointer<CustomAlertDialog> self(this);
  QTimer::singleShot(0, this, [self, takeFocus] {
    if (self && self->isVisible() && !self->hasFocus() &&
        !self->isAncestorOf(QApplication::focusWidget()))
      takeFocus();
  });
}

}  // namespace mirvan::kit
