#include "desktop/widgets/mv_input_paused_banner.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"

namespace mirvan {

using namespace kit;

namespace {

class BannerCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(8, 2, -8, -14);  // room for the shadow
    mvPaintShadows(p, r, 10, {{mvColor(0x1A000000), QPointF(0, 6), 16}});
    p.setPen(QPen(mvColor(0xFFFEF3C7), 1));
    p.setBrush(mvColor(0xFFFFFFFF));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

class CloseButton : public QToolButton {
 public:
  explicit CloseButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAutoRaise(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(0xFFE8E4DD));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    mvPaintIcon(p, QRectF(4, 4, 16, 16), 0xF647, 16, mvColor(0xFF6B6862));
  }
};

}  // namespace

MvInputPausedBanner::MvInputPausedBanner(MvInputPausedNotice* notice, QWidget* parent)
    : QWidget(parent), notice_(notice) {
  setObjectName(QStringLiteral("inputPausedBanner"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addStretch(1);
  card_ = new BannerCard(this);
  card_->setMaximumWidth(460 + 16);
  card_->setAccessibleName(mvKitTr(mvInputPausedTitle()));
  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(8 + 14, 2 + 12, 8 + 8, 14 + 14);
  row->setSpacing(0);
  auto* icon = new MvIcon(0xF0054, 18, mvColor(0xFFD97706), card_);
  auto* iconBox = new QVBoxLayout;
  iconBox->setContentsMargins(0, 1, 0, 0);
  iconBox->addWidget(icon);
  iconBox->addStretch(1);
  row->addLayout(iconBox);
  row->addSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(new MvText(mvKitTr(mvInputPausedTitle()),
                               {MvFace::inter, 13, 600, 0, 0, mvColor(0xFF171614)}, card_));
  auto* text = new MvText(QString(), {MvFace::inter, 12, 400, 0, 1.4, mvColor(0xFF3A3633)}, card_);
  text->setWrap(true);
  text->setObjectName(QStringLiteral("inputPausedText"));
  text_ = text;
  column->addWidget(text);
  row->addLayout(column, 1);
  row->addSpacing(4);
  auto* close = new CloseButton(card_);
  close->setToolTip(mvKitTr(QStringLiteral("Close")));
  close->setObjectName(QStringLiteral("inputPausedClose"));
  connect(close, &QToolButton::clicked, this, [this] {
    if (notice_) notice_->close();
  });
  auto* closeBox = new QVBoxLayout;
  closeBox->addWidget(close);
  closeBox->addStretch(1);
  row->addLayout(closeBox);
  outer->addWidget(card_, 0);
  outer->addStretch(1);
  if (notice_) connect(notice_, &MvInputPausedNotice::stateChanged, this, [this] { sync(); });
  if (parent) parent->installEventFilter(this);
  sync();
}

QString MvInputPausedBanner::shownText() const {
  return isVisibleTo(parentWidget()) ? static_cast<MvText*>(text_)->text() : QString();
}

void MvInputPausedBanner::sync() {
  const auto state = notice_ ? notice_->state() : std::nullopt;
  if (!state) {
    hide();
    return;
  }
  static_cast<MvText*>(text_)->setText(mvKitTr(mvInputPausedText(*state)));
  setVisible(true);
  reposition();
  raise();
  QAccessibleEvent announce(card_, QAccessible::Alert);
  QAccessible::updateAccessibility(&announce);
}

void MvInputPausedBanner::reposition() {
  QWidget* p = parentWidget();
  if (!p) return;
  const int w = std::max(0, p->width() - 24);
  const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
  setGeometry(12, p->height() - 16 - h + 14, w, h);
}

bool MvInputPausedBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) reposition();
  return false;
}

void MvInputPausedBanner::paintEvent(QPaintEvent*) {}

}  // namespace mirvan
