#include "desktop/ai/mv_ai_card_parts.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include "common/dialog_widgets.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"

namespace mirvan::ai_card {

using namespace kit;

namespace {
constexpr int kCloseIcon = 0xe5cd;
}

MvText* wrapped(const QString& text, const MvTextStyle& style, const char* name) {
  auto* t = new MvText(text, style);
  t->setWrap(true);
  if (name) t->setObjectName(name);
  return t;
}

Pressable::Pressable(QWidget* content, QMargins padding, std::function<void()> onPressed)
    : onPressed_(std::move(onPressed)) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(padding);
  l->addWidget(content);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pressable::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(palette::kHoverFill));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void Pressable::enterEvent(QEnterEvent*) { update(); }
void Pressable::leaveEvent(QEvent*) { update(); }

void Pressable::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !onPressed_)
    return;
  auto fn = onPressed_;  // the action may rebuild the card and delete this link
  fn();
}

void setUpCard(QWidget* card, int width) {
  card->setFixedWidth(width);
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 26));
  card->setGraphicsEffect(shadow);
}

void paintCardFrame(QWidget* card) {
  QPainter p(card);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
  p.setBrush(mvColor(palette::kSurface));
  p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QSize cardSize(const QWidget* card, int width) {
  QLayout* l = card->layout();
  if (!l) return {width, 0};
  return {width, l->hasHeightForWidth() ? l->heightForWidth(width) : l->sizeHint().height()};
}

QWidget* header(int icon, const QString& title, std::function<void()> onClose) {
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  // 14/12/8/12 with the frame's 1-pixel border inside the card's own margins.
  h->setContentsMargins(13, 11, 7, 11);
  h->setSpacing(0);
  h->addWidget(new MvIcon(icon, 16, mvColor(palette::kStrong)), 0, Qt::AlignVCenter);
  h->addSpacing(8);
  h->addWidget(new MvText(title, inter(13, 600, palette::kStrong)), 1);
  auto* close = new Pressable(new MvIcon(kCloseIcon, 16, mvColor(palette::kMuted)),
                              QMargins(4, 4, 4, 4), [onClose] {
                                if (onClose) onClose();
                              });
  close->setObjectName("cardClose");
  h->addWidget(close, 0, Qt::AlignVCenter);
  return header;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
  line->setPalette(pal);
  return line;
}

QWidget* link(const QString& text, const char* name, std::function<void()> onPressed) {
  auto* label = new MvText(text, inter(12, 600, palette::kStrong));
  auto* w = new Pressable(label, QMargins(2, 4, 2, 4), std::move(onPressed));
  w->setObjectName(name);
  return w;
}

QWidget* spinnerRow(int size, const QString& text, QRgb color, int gap) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(gap);
  auto* spinner = new MvSpinner(size);
  spinner->setFixedSize(size, size);
  spinner->setStroke(2);
  h->addWidget(spinner, 0, Qt::AlignVCenter);
  auto* label = new MvText(text, inter(12, 400, color));
  label->setWrap(true);
  h->addWidget(label, 1);
  return row;
}

}  // namespace mirvan::ai_card
