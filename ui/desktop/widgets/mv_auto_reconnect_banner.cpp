#include "desktop/widgets/mv_auto_reconnect_banner.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "common/atoms.h"
#include "common/mv_text.h"
#include "models/session_recovery.h"

namespace mirvan {

namespace {

constexpr QRgb kBannerBorder = 0xFFFEF3C7;
constexpr QRgb kSpinner = 0xFFD97706;
constexpr QRgb kText = 0xFF171614;

// A 14 x 14 turning arc, stroke 2, in the banner's amber.
class Spinner : public QWidget {
 public:
  Spinner() { setFixedSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(kSpinner), 2);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -angle_ * 16, 270 * 16);
  }
  void showEvent(QShowEvent*) override {
    if (!timer_) timer_ = startTimer(16);
  }
  void hideEvent(QHideEvent*) override {
    if (timer_) killTimer(timer_);
    timer_ = 0;
  }
  void timerEvent(QTimerEvent*) override {
    angle_ = (angle_ + 6) % 360;
    update();
  }

 private:
  int angle_ = 0;
  int timer_ = 0;
};

}  // namespace

MvAutoReconnectBanner::MvAutoReconnectBanner(MvAutoReconnect& reconnect, QWidget* parent)
    : QWidget(parent), card_(new QWidget(this)) {
  setObjectName(QStringLiteral("autoReconnectBanner"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  card_->setObjectName(QStringLiteral("autoReconnectCard"));
  card_->setAccessibleName(mvAutoReconnectTitle());
  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  row->addWidget(new Spinner, 0, Qt::AlignVCenter);
  auto* text = new kit::MvText(mvAutoReconnectTitle(),
                               {kit::MvFace::inter, 13, 600, 0, 0, QColor::fromRgba(kText)});
  text->setWrap(true);
  text->setObjectName(QStringLiteral("autoReconnectText"));
  row->addWidget(text, 1);
  card_->setMaximumWidth(420);
  connect(&reconnect, &MvAutoReconnect::activeChanged, this, &MvAutoReconnectBanner::follow);
  if (parent) parent->installEventFilter(this);
  follow(reconnect.active());
}

void MvAutoReconnectBanner::follow(bool active) {
  setVisible(active);
  if (active) {
    reposition();
    // A live region: assistive technologies announce the change.
    QAccessibleEvent event(card_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void MvAutoReconnectBanner::reposition() {
  QWidget* p = parentWidget();
  if (!p) return;
  const int width = std::max(0, p->width() - 24);
  const QSize card = QSize(std::min(420, width), card_->heightForWidth(std::min(420, width)) > 0
                                                     ? card_->heightForWidth(std::min(420, width))
                                                     : card_->sizeHint().height());
  // Room for the shadow around the card.
  setGeometry(12, p->height() - 16 - card.height() - 16, width, card.height() + 16);
  card_->setGeometry((width - card.width()) / 2, 0, card.width(), card.height());
  raise();
}

bool MvAutoReconnectBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) reposition();
  return QWidget::eventFilter(watched, event);
}

void MvAutoReconnectBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(card_->geometry());
  kit::mvPaintShadows(p, r, 10, {{QColor::fromRgba(0x1A000000), {0, 6}, 16}});
  p.setPen(QPen(QColor::fromRgba(kBannerBorder), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace mirvan
