#include "desktop/widgets/raw_input_widgets.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace mirvan {
namespace {

// One wheel notch (120 eighths of a degree) in logical pixels.
constexpr double kPixelsPerNotch = 50;

PointerKind kindOf(const QPointingDevice* device) {
  if (!device) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
      return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
      return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser
                 ? PointerKind::invertedStylus
                 : PointerKind::stylus;
    default:
      return PointerKind::unknown;
  }
}

}  // namespace

PointerEvent mvPointerEventFromQt(const QMouseEvent& e) {
  PointerEvent p;
  p.kind =
      e.source() == Qt::MouseEventSynthesizedBySystem || e.source() == Qt::MouseEventSynthesizedByQt
          ? PointerKind::touch
          : kindOf(e.pointingDevice());
  p.windowPos = e.scenePosition();
  // Qt's button bits are those of the pointer model: 1 left, 2 right,
  // 4 middle, 8 back, 16 forward.
  p.buttons = int(e.buttons() & 0x1F);
  return p;
}

QPointF mvScrollDeltaFromQt(const QWheelEvent& e) {
  const QPointF pixels = e.pixelDelta();
  if (!pixels.isNull()) return -pixels;
  return -QPointF(e.angleDelta()) / 120.0 * kPixelsPerNotch;
}

RawKeyFocusScope::RawKeyFocusScope(InputModel* model, KeyFilter filter, FocusChange onFocusChange,
                                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      filter_(std::move(filter)),
      onFocusChange_(std::move(onFocusChange)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void RawKeyFocusScope::setChild(QWidget* child) {
  if (child_) {
    layout()->removeWidget(child_);
    child_->deleteLater();
  }
  child_ = child;
  if (child_) layout()->addWidget(child_);
}

void RawKeyFocusScope::clearHandlers() {
  filter_ = nullptr;
  onFocusChange_ = nullptr;
}

bool RawKeyFocusScope::routeKey(const RawKeyEvent& e) {
  if (filter_ && filter_(e)) return true;
  if (model_) model_->handleRawKeyEvent(e);
  return true;
}

bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Every key belongs to the peer: no window shortcut may take it.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Handled here rather than in keyPressEvent so that Tab and Backtab
      // reach the peer instead of moving the focus.
      auto* key = static_cast<QKeyEvent*>(event);
      RawKeyEvent raw = mvRawKeyEventFromQt(*key, model_ ? &model_->lockTracker() : nullptr);
      routeKey(raw);
      event->accept();
      return true;
    }
    default:
      return QWidget::event(event);
  }
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusChange_) onFocusChange_(false);
}

RawPointerMouseRegion::RawPointerMouseRegion(InputModel* model, QWidget* target, Handler onEnter,
                                             Handler onExit)
    : QObject(target),
      model_(model),
      target_(target),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)) {
  target->setMouseTracking(true);  // hovers are pointer events too
  target->installEventFilter(this);
}

void RawPointerMouseRegion::clearHandlers() {
  onEnter_ = nullptr;
  onExit_ = nullptr;
}

bool RawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_ || !model_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      if (onEnter_) onEnter_();
      return false;
    case QEvent::Leave:
      if (onExit_) onExit_();
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      model_->onPointDownImage(mvPointerEventFromQt(*static_cast<QMouseEvent*>(event)));
      return false;
    case QEvent::MouseButtonRelease:
      model_->onPointUpImage(mvPointerEventFromQt(*static_cast<QMouseEvent*>(event)));
      return false;
    case QEvent::MouseMove: {
      const PointerEvent p = mvPointerEventFromQt(*static_cast<QMouseEvent*>(event));
      if (p.buttons == 0) {
        model_->onPointHoverImage(p);
      } else {
        model_->onPointMoveImage(p);
      }
      return false;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // Touch-pad gestures are pan-and-zoom, not scroll signals.
      if (kindOf(wheel->pointingDevice()) == PointerKind::trackpad) return false;
      model_->onPointerSignalImage(mvScrollDeltaFromQt(*wheel));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mirvan
