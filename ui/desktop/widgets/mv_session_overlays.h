#pragma once
// Floating widgets above a remote screen: the draggable box, the mobile
// actions bar, the chat window frame and the stream-quality panel.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "common/overlay_dialog_manager.h"
#include "models/quality_monitor_model.h"

namespace mirvan::kit {

// A fixed-size box placed directly in a stack or overlay, kept inside its
// parent while dragged. Drag handles are the widgets given to addDragHandle.
class Draggable : public QWidget {
  Q_OBJECT
 public:
  Draggable(bool keyboardCheck, QPoint position, QSize size, QWidget* parent = nullptr);

  void addDragHandle(QWidget* handle);
  // Moves by a drag delta, clamped to the parent (far edge tested first).
  void onPanUpdate(QPointF delta);
  QPointF position() const { return position_; }
  // The on-screen keyboard's height (0 when none); desktop platforms have
  // none, touch shells report it here.
  void setBottomInset(qreal bottom);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;

 private:
  void place();
  QSizeF windowSize() const;
  bool keyboardCheck_;
  QPointF position_;
  bool keyboardShown_ = false;
  qreal savedTop_ = 0;
  qreal lastBottom_ = 0;
  QPointF lastDrag_;
  bool dragging_ = false;
};

// The bar of back, home, recent and hide; every part of it drags.
class DraggableMobileActions : public Draggable {
  Q_OBJECT
 public:
  DraggableMobileActions(QPoint position, QSize size, MobileActions actions,
                         QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MobileActions actions_;
};

// The header strip a page can use for dragging its window.
class CustomAppBar : public QWidget {
  Q_OBJECT
 public:
  // At most 56 high; as high as the header within that.
  explicit CustomAppBar(QWidget* header, QWidget* parent = nullptr);
};

// The floating chat window: a draggable 250 x 350 frame with a header
// (Chat, close) and the chat page as body. Only the header drags.
class DraggableChatWindow : public Draggable {
  Q_OBJECT
 public:
  DraggableChatWindow(QPoint position, QSize size, QWidget* body, std::function<void()> onClose,
                      QWidget* parent = nullptr);
  QWidget* header() const { return header_; }

 private:
  QWidget* header_;
};

// The full quality panel or the mini badge, following a quality model.
class QualityMonitor : public QWidget {
  Q_OBJECT
 public:
  explicit QualityMonitor(mirvan::QualityMonitorModel* model, QWidget* parent = nullptr);
  // Rebuilds from explicit values (the model's show and data).
  void setState(bool show, const mirvan::QualityMonitorData& data);
  bool showsPanel() const { return show_; }

 public slots:
  void refresh();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void rebuild();
  void place();
  QPointer<mirvan::QualityMonitorModel> model_;
  bool show_ = false;
  mirvan::QualityMonitorData data_;
  QWidget* content_ = nullptr;
  bool contentIsPanel_ = false;
};

// Latency colour of the badge's dot for a delay text.
QColor mvBadgeDotColor(const std::optional<QString>& delay);
// The badge's label ("42 ms · 30 fps"); empty when nothing is known.
QString mvBadgeLabel(const mirvan::QualityMonitorData& data);

}  // namespace mirvan::kit
