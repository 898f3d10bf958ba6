#include "desktop/files/mirvan_file_window_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/kit_text.h"
#include "common/mv_icons.h"

namespace mirvan {

bool mvIsCloseWindowChord(int key, bool controlHeld) {
  return controlHeld && (key == Qt::Key_W || key == Qt::Key_F4);
}

bool mvControlHeld(Qt::KeyboardModifiers modifiers) {
#ifdef Q_OS_MACOS
  return modifiers & Qt::MetaModifier;
#else
  return modifiers & Qt::ControlModifier;
#endif
}

namespace {

// The title area: a press and move drags the window, a double click toggles
// maximised.
class DragArea : public QLabel {
 public:
  DragArea(const QString& text, MvFileWindowFrame::Actions* actions, QWidget* parent)
      : QLabel(text, parent), actions_(actions) {
    setObjectName(QStringLiteral("mv-file-window-drag"));
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: #171614;"));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { pressed_ = e->button() == Qt::LeftButton; }
  void mouseMoveEvent(QMouseEvent*) override {
    if (pressed_ && actions_->startDrag) {
      pressed_ = false;
      actions_->startDrag();
    }
  }
  void mouseReleaseEvent(QMouseEvent*) override { pressed_ = false; }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (actions_->toggleMaximize) actions_->toggleMaximize();
  }
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 public:
  QString full_;

 private:
  MvFileWindowFrame::Actions* actions_;
  bool pressed_ = false;
};

}  // namespace

MvFileWindowFrame::MvFileWindowFrame(QString peerId, Actions actions, QWidget* child,
                                     QWidget* parent, QString titleKey)
    : QWidget(parent),
      peerId_(std::move(peerId)),
      titleKey_(std::move(titleKey)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("mvFileWindowFrame"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("mvFileWindowTitleBar"));
  bar->setFixedHeight(36);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("QWidget#mvFileWindowTitleBar { background: #FBFAF7;"
                                    " border-bottom: 1px solid #E9E8E6; }"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 0, 4, 0);
  auto* drag = new DragArea(title(), &actions_, bar);
  drag->full_ = title();
  row->addWidget(drag, 1);
  auto button = [&](const char* name, int code, int size, const QString& tip,
                    std::function<void()>* action) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setIcon(QIcon(kit::mvIconPixmap(code, size, QColor(0x17, 0x16, 0x14), 2.0)));
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    b->setFixedSize(32, 32);
    connect(b, &QToolButton::clicked, this, [action] {
      if (*action) (*action)();
    });
    row->addWidget(b);
  };
  button("mv-file-window-minimize", 0xE516, 18, kit::mvKitTr(QStringLiteral("Minimize")),
         &actions_.minimize);
  button("mv-file-window-maximize", 0xE1AE, 16, kit::mvKitTr(QStringLiteral("Maximize")),
         &actions_.toggleMaximize);
  button("mv-file-window-close", 0xE16A, 18,
         kit::mvKitTr(QStringLiteral("Close")) + QStringLiteral(" (Ctrl+W)"), &actions_.close);
  column->addWidget(bar);
  if (child) column->addWidget(child, 1);
  // Every key of the window passes here first, also from a focused text field.
  qApp->installEventFilter(this);
}

MvFileWindowFrame::~MvFileWindowFrame() { qApp->removeEventFilter(this); }

QString MvFileWindowFrame::title() const {
  return QStringLiteral("Mirvan - ") + kit::mvKitTr(titleKey_) +
         QStringLiteral(" - ") + peerId_;
}

bool MvFileWindowFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (w != this && !isAncestorOf(w))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->isAutoRepeat()) return false;
  if (!mvIsCloseWindowChord(key->key(), mvControlHeld(key->modifiers()))) return false;
  if (actions_.close) actions_.close();
  return true;
}

}  // namespace mirvan
