#include "desktop/widgets/mv_session_overlays.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"

namespace mirvan::kit {

// ---------------------------------------------------------------- Draggable

Draggable::Draggable(bool keyboardCheck, QPoint position, QSize size, QWidget* parent)
    : QWidget(parent), keyboardCheck_(keyboardCheck), position_(position) {
  setFixedSize(size);
  place();
}

void Draggable::addDragHandle(QWidget* handle) { handle->installEventFilter(this); }

QSizeF Draggable::windowSize() const {
  return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size());
}

void Draggable::onPanUpdate(QPointF delta) {
  const QSizeF win = windowSize();
  qreal x = position_.x() + delta.x();
  qreal y = position_.y() + delta.y();
  if (x + width() > win.width()) {
    x = win.width() - width();
  } else if (x < 0) {
    x = 0;
  }
  if (y + height() > win.height()) {
    y = win.height() - height();
  } else if (y < 0) {
    y = 0;
  }
  position_ = {x, y};
  place();
}

void Draggable::setBottomInset(qreal bottom) {
  if (!keyboardCheck_) return;
  const bool visible = bottom != 0;
  if (!keyboardShown_ && visible) savedTop_ = position_.y();
  if (lastBottom_ > 0 && bottom == 0) position_.setY(savedTop_);
  if (keyboardShown_ && visible && position_.y() + height() + bottom > windowSize().height())
    position_.setY(windowSize().height() - height() - bottom);
  keyboardShown_ = visible;
  lastBottom_ = bottom;
  place();
}

void Draggable::place() { move(position_.toPoint()); }

bool Draggable::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      dragging_ = true;
      lastDrag_ = me->globalPosition();
      return false;
    }
    case QEvent::MouseMove: {
      if (!dragging_) return false;
      auto* me = static_cast<QMouseEvent*>(event);
      const QPointF now = me->globalPosition();
      onPanUpdate(now - lastDrag_);
      lastDrag_ = now;
      return true;
    }
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      return false;
    default:
      return false;
  }
}

bool Draggable::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) place();
  return QWidget::event(e);
}

// ---------------------------------------------------------------- mobile actions

namespace {

class RoundIconButton : public QWidget {
 public:
  RoundIconButton(int codepoint, std::function<void()> action, QWidget* parent)
      : QWidget(parent), codepoint_(codepoint), action_(std::move(action)) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (mirrored_ && layoutDirection() == Qt::RightToLeft) {
      p.translate(width(), 0);
      p.scale(-1, 1);
    }
    mvPaintIcon(p, QRectF(rect()), codepoint_, 20, Qt::white);
  }

 public:
  // Drawn mirrored in right-to-left reading direction.
  bool mirrored_ = false;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Only a click, not the end of a drag of the bar, runs the action.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_)
      action_();
  }

 private:
  int codepoint_;
  std::function<void()> action_;
};

}  // namespace

DraggableMobileActions::DraggableMobileActions(QPoint position, QSize size, MobileActions actions,
                                               QWidget* parent)
    : Draggable(false, position, size, parent), actions_(std::move(actions)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto add = [&](int cp, std::function<void()> fn) {
    auto* b = new RoundIconButton(cp, std::move(fn), this);
    b->mirrored_ = cp == 57490;  // back
    addDragHandle(b);
    row->addStretch(1);
    row->addWidget(b);
  };
  add(57490, actions_.back);
  add(58136, actions_.home);
  add(58370, actions_.recent);
  row->addStretch(1);
  auto* divider = new QWidget(this);
  divider->setFixedWidth(2);
  divider->setObjectName("mvActionsDivider");
  row->addWidget(divider);
  add(58195, actions_.hide);
  row->addStretch(1);
  addDragHandle(this);
}

void DraggableMobileActions::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0x660C0B0A));
  p.drawRoundedRect(QRectF(rect()), 15, 15);
  if (auto* d = findChild<QWidget*>("mvActionsDivider")) {
    p.setPen(QPen(QColor::fromRgba(0x1F0C0B0A), 2));
    const qreal x = d->geometry().center().x() + 0.5;
    p.drawLine(QPointF(x, 10), QPointF(x, height() - 10));
  }
}

// ---------------------------------------------------------------- chat window

CustomAppBar::CustomAppBar(QWidget* header, QWidget* parent) : QWidget(parent) {
  setMaximumHeight(56);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(header);
}

namespace {

class ChatHeader : public QWidget {
 public:
  ChatHeader(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
    setFixedHeight(38);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 0, 2, 1);
    row->setSpacing(0);
    row->addWidget(new MvIcon(57685, 20, mvColor(palette::kInk), this));
    row->addSpacing(6);
    row->addWidget(new MvText(mvKitTr("Chat"), MyTheme::bodyMedium().withColor(mvColor(palette::kStrong)), this));
    row->addStretch(1);
    auto* close = new CloseAction(std::move(onClose), this);
    row->addWidget(close);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(0x668B8780));
  }

 private:
  // The tab bar's close action: red fill and white glyph under the pointer.
  class CloseAction : public MvHoverTapArea {
   public:
    CloseAction(std::function<void()> fn, QWidget* parent) : MvHoverTapArea(std::move(fn), parent) {
      setFixedSize(32, 32);
      setToolTip(mvKitTr("Close"));
      setObjectName("chatClose");
    }

   protected:
    // The press goes on to the bar, so a drag that starts here still moves the window.
    void mousePressEvent(QMouseEvent* e) override { QWidget::mousePressEvent(e); }
    void mouseReleaseEvent(QMouseEvent* e) override {
      if (rect().contains(e->position().toPoint())) tapped();
    }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      if (hovered()) p.fillRect(rect(), QColor::fromRgba(0xFFC42B1C));
      mvPaintTabbarGlyph(p, QRectF(rect()), glyph::kTabbarClose, 12,
                         hovered() ? Qt::white : QColor::fromRgba(0xFF606060));
    }
  };
};

}  // namespace

DraggableChatWindow::DraggableChatWindow(QPoint position, QSize size, QWidget* body,
                                         std::function<void()> onClose, QWidget* parent)
    : Draggable(true, position, size, parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  header_ = new ChatHeader(std::move(onClose), this);
  auto* bar = new CustomAppBar(header_, this);
  col->addWidget(bar);
  if (body) {
    body->setParent(this);
    col->addWidget(body, 1);
  } else {
    col->addStretch(1);
  }
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);
  addDragHandle(header_);
}

// ---------------------------------------------------------------- quality

QColor mvBadgeDotColor(const std::optional<QString>& delay) {
  static const QRegularExpression digits("\\d+");
  const auto m = digits.match(delay.value_or(QString()));
  if (!m.hasMatch()) return QColor::fromRgba(0xFF9AA0A6);
  bool ok = false;
  const qlonglong ms = m.captured(0).toLongLong(&ok);
  if (!ok || ms >= 150) return QColor::fromRgba(0xFFD64545);
  if (ms < 60) return QColor::fromRgba(0xFF22A843);
  return QColor::fromRgba(0xFFE0A020);
}

QString mvBadgeLabel(const mirvan::QualityMonitorData& data) {
  QStringList parts;
  if (data.delay && !data.delay->isEmpty()) parts << *data.delay + " ms";
  if (data.fps && !data.fps->isEmpty()) parts << *data.fps + " fps";
  return parts.join(" · ");
}

namespace {

// The quality figures come every second: the panel and the badge take new
// ones in place rather than being made again, which cost their labels, a
// layout and a repaint of the whole panel.
class QualityPanel : public QWidget {
 public:
  explicit QualityPanel(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(0);
    const MvTextStyle style{MvFace::inter, 14, 400, 0, 0, QColor::fromRgba(0xFFEDEAE3)};
    for (MvText*& line : lines_) {
      line = new MvText(QString(), style, this);
      col->addWidget(line);
    }
  }
  void setData(const mirvan::QualityMonitorData& d) {
    auto v = [](const std::optional<QString>& s) { return s.value_or(QString()); };
    const QString texts[] = {
        "Speed: " + v(d.speed), "FPS: " + v(d.fps), "Delay: " + v(d.delay) + " ms",
        "Target Bitrate: " + v(d.targetBitrate) + "kb", "Codec: " + v(d.codecFormat)};
    for (int i = 0; i < 5; ++i) lines_[i]->setText(texts[i]);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(0x780C0B0A));
  }

 private:
  MvText* lines_[5] = {};
};

class MiniBadge : public QWidget {
 public:
  explicit MiniBadge(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8 + 7 + 6, 4, 8, 4);
    row->setSpacing(0);
    label_ =
        new MvText(QString(), {MvFace::inter, 11, 600, 0, 0, QColor::fromRgba(0xFFEDEAE3)}, this);
    row->addWidget(label_);
  }
  void setData(const mirvan::QualityMonitorData& d) {
    const QColor dot = mvBadgeDotColor(d.delay);
    if (dot != dot_) {
      dot_ = dot;
      update();
    }
    const bool noDelay = !d.delay || d.delay->isEmpty();
    const bool noFps = !d.fps || d.fps->isEmpty();
    // Nothing known yet: no badge at all, not an empty pill.
    if (noDelay && noFps) {
      setFixedSize(0, 0);
      return;
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    label_->setText(mvBadgeLabel(d));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x960C0B0A));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setBrush(dot_);
    p.drawEllipse(QRectF(8, (height() - 7) / 2.0, 7, 7));
  }

 private:
  MvText* label_ = nullptr;
  QColor dot_;
};

}  // namespace

QualityMonitor::QualityMonitor(mirvan::QualityMonitorModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (parent) parent->installEventFilter(this);
  if (model) {
    // By name, so that this widget needs only the model's declaration.
    connect(model, SIGNAL(changed()), this, SLOT(refresh()));
    setState(model->show(), model->data());
  } else {
    rebuild();
  }
}

void QualityMonitor::refresh() {
  if (model_) setState(model_->show(), model_->data());
}

void QualityMonitor::setState(bool show, const mirvan::QualityMonitorData& data) {
  show_ = show;
  data_ = data;
  rebuild();
}

void QualityMonitor::rebuild() {
  // A new widget only when switching between the panel and the badge.
  if (!content_ || contentIsPanel_ != show_) {
    delete content_;
    contentIsPanel_ = show_;
    content_ = show_ ? static_cast<QWidget*>(new QualityPanel(this))
                     : static_cast<QWidget*>(new MiniBadge(this));
    content_->setObjectName(show_ ? "qualityPanel" : "qualityBadge");
    layout()->addWidget(content_);
  }
  if (show_) {
    static_cast<QualityPanel*>(content_)->setData(data_);
  } else {
    static_cast<MiniBadge*>(content_)->setData(data_);
  }
  // A child made while this widget is on screen stays hidden until shown, and a
  // hidden child would size this widget to nothing.
  content_->show();
  // New texts count at once, not on a later turn.
  if (content_->layout()) content_->layout()->activate();
  layout()->activate();
  adjustSize();
  place();
}

void QualityMonitor::place() {
  if (!parentWidget()) return;
  const QSize s = sizeHint();
  setGeometry(parentWidget()->width() - 10 - s.width(), 10, s.width(), s.height());
}

bool QualityMonitor::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) place();
  return false;
}

bool QualityMonitor::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange && parentWidget()) {
    parentWidget()->installEventFilter(this);
    place();
  }
  return QWidget::event(e);
}

}  // namespace mirvan::kit
