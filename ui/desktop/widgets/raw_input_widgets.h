// The two thin adapters between Qt's events and the session's input model:
// a key focus scope that hands every key event of the remote-control page to
// the model (after the page's own filter), and a pointer region that watches
// the remote image and hands it pointer presses, moves, releases, hovers and
// wheel turns.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/input_model.h"

class QMouseEvent;
class QWheelEvent;

namespace mirvan {

// Pointer data of a Qt mouse event: kind (mouse unless a touch screen, pen or
// touch pad produced or synthesised it), window position and button bits.
PointerEvent mvPointerEventFromQt(const QMouseEvent& event);
// Scroll delta of a wheel event in logical pixels, positive down and right.
QPointF mvScrollDeltaFromQt(const QWheelEvent& event);

class RawKeyFocusScope : public QWidget {
  Q_OBJECT
 public:
  using KeyFilter = std::function<bool(const RawKeyEvent&)>;
  using FocusChange = std::function<void(bool hasFocus)>;

  RawKeyFocusScope(InputModel* model, KeyFilter filter, FocusChange onFocusChange,
                   QWidget* parent = nullptr);
  // The page's content; the scope keeps the keyboard focus for it.
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }
  void setInputModel(InputModel* model) { model_ = model; }
  // Drops the filter and the focus callback; the owner calls it first thing in
  // its destructor, since the focus leaves the scope after that has run.
  void clearHandlers();

  // Routes one key event: the filter first, the model when the filter does
  // not take it. Always handled.
  bool routeKey(const RawKeyEvent& event);

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QPointer<InputModel> model_;
  KeyFilter filter_;
  FocusChange onFocusChange_;
  QWidget* child_ = nullptr;
};

// Watches `target` (the remote image) without owning it.
class RawPointerMouseRegion : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void()>;
  RawPointerMouseRegion(InputModel* model, QWidget* target, Handler onEnter, Handler onExit);
  void setInputModel(InputModel* model) { model_ = model; }
  // Drops both handlers (see RawKeyFocusScope::clearHandlers).
  void clearHandlers();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<InputModel> model_;
  QPointer<QWidget> target_;
  Handler onEnter_;
  Handler onExit_;
};

}  // namespace mirvan
