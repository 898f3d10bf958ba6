#include "desktop/widgets/mirvan_session_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_text.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kPaddingLeft = 78;
constexpr int kPaddingRight = 16;
constexpr int kAvatar = 26;
constexpr int kAvatarGap = 10;
constexpr int kTagsGap = 14;
constexpr int kTagSpacing = 8;
// The room the name keeps before figures are left out, and the least a figure
// is shown in (an ellipsis with a few letters).
constexpr int kNameRoom = 96;
constexpr int kLeastFigure = 48;

MvTextStyle titleStyle() { return {MvFace::inter, 13, 600, -0.065, 1.1, mvColor(0xFF171614)}; }
MvTextStyle secondLineStyle() { return {MvFace::mono, 10, 400, 0.4, 0, mvColor(0xFF6B6862)}; }

MvTag* plainTag(const QString& text, QWidget* parent) {
  auto* tag = new MvTag(text, MvTagKind::defaultKind, parent);
  tag->setObjectName(QStringLiteral("sessionBarTag"));
  tag->label()->setStyle(tag->label()->style().withSize(11));
  auto s = tag->label()->style();
  s.face = MvFace::mono;
  tag->label()->setStyle(s);
  return tag;
}

struct StatusLook {
  const char* text;
  MvTagKind tag;
  MvDotStatus dot;
};

// Green once connected, amber while the session is on its way or waits for
// someone, grey when it is over.
StatusLook lookOf(MvSessionStatus status) {
  switch (status) {
    case MvSessionStatus::connecting:
      return {"Connecting...", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::waitingForAccept:
      return {"Waiting for Accept", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::waitingForPassword:
      return {"Password Required", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::waitingForCode:
      return {"Two-factor authentication", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::reconnecting:
      return {"Reconnecting...", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::offline:
      return {"Waiting for the remote computer", MvTagKind::away, MvDotStatus::away};
    case MvSessionStatus::connected:
      return {"Connected", MvTagKind::online, MvDotStatus::online};
    case MvSessionStatus::disconnected:
      break;
  }
  return {"Disconnected", MvTagKind::offline, MvDotStatus::offline};
}

}  // namespace

void mvStartDragging(QWidget* widget) {
  if (!widget) return;
  if (QWindow* w = widget->window()->windowHandle()) w->startSystemMove();
}

MirvanSessionBar::MirvanSessionBar(MirvanSessionBarData data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingLeft, 0, kPaddingRight, 1);
  row->setSpacing(0);

  // Peer block: avatar, then name over "id · platform".
  avatar_ = new MvAvatar(QString(), data_.avatarColor, 26, this);
  row->addWidget(avatar_);
  row->addSpacing(kAvatarGap);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->setContentsMargins(0, 0, 0, 0);
  title_ = new MvText(QString(), titleStyle(), this);
  title_->setObjectName(QStringLiteral("sessionBarTitle"));
  title_->setElide(true);
  secondLine_ = new MvText(QString(), secondLineStyle(), this);
  secondLine_->setObjectName(QStringLiteral("sessionBarSecondLine"));
  // In a narrow window the texts give way, each ending with an ellipsis, rather
  // than being cut off at the window's edge.
  secondLine_->setElide(true);
  names->addStretch();
  names->addWidget(title_);
  names->addWidget(secondLine_);
  names->addStretch();
  row->addLayout(names);
  row->addSpacing(kTagsGap);

  // Status tag with its dot, then the figures the page knows. A hidden tag
  // takes no room and no spacing.
  auto* tags = new QHBoxLayout;
  tags->setContentsMargins(0, 0, 0, 0);
  tags->setSpacing(kTagSpacing);
  status_ = new MvTag(QString(), MvTagKind::offline, this);
  status_->setObjectName(QStringLiteral("sessionBarStatus"));
  statusDot_ = new MvDot(MvDotStatus::offline, 5, status_);
  if (auto* tagRow = qobject_cast<QHBoxLayout*>(status_->layout())) {
    tagRow->insertWidget(0, statusDot_, 0, Qt::AlignVCenter);
    tagRow->insertSpacing(1, 5);
  }
  tags->addWidget(status_, 0, Qt::AlignVCenter);
  for (MvTag** figure : {&latency_, &resolution_, &seal_}) {
    *figure = plainTag(QString(), this);
    tags->addWidget(*figure, 0, Qt::AlignVCenter);
  }
  row->addLayout(tags);
  row->addStretch(1);
  fill(data_);
}

void MirvanSessionBar::setData(MirvanSessionBarData data) {
  if (data == data_) return;
  data_ = std::move(data);
  fill(data_);
}

void MirvanSessionBar::fill(const MirvanSessionBarData& d) {
  avatar_->setInitials(d.initials);
  avatar_->setColor(d.avatarColor);
  title_->setText(mvIsolatedPeerText(d.title));
  secondLine_->setText(d.peerIdText + QStringLiteral(" · ") + d.platformLabel);
  const StatusLook look = lookOf(d.status);
  status_->setText(mvKitTr(QString::fromLatin1(look.text)));
  status_->setKind(look.tag);
  statusDot_->setStatus(look.dot);
  const std::optional<QString> latency =
      d.latencyMs ? std::optional<QString>(QString::number(*d.latencyMs) + " ms") : std::nullopt;
  const std::pair<MvTag*, const std::optional<QString>&> figures[] = {
      {latency_, latency}, {resolution_, d.resolution}, {seal_, d.sealLabel}};
  for (const auto& [tag, text] : figures) {
    if (text) tag->setText(*text);
    tag->setProperty("mvHasFigure", text.has_value());
  }
  fitTags();
}

void MirvanSessionBar::fitTags() {
  // The bar asks its window for the avatar and the status only: everything else
  // gives way or waits, so that a narrow window never cuts the bar at its edge.
  const int fixed = kPaddingLeft + kPaddingRight + kAvatar + kAvatarGap + kTagsGap +
                    status_->sizeHint().width();
  setMinimumWidth(fixed);
  int room = width() - fixed - std::min(kNameRoom, title_->sizeHint().width());
  bool full = false;
  for (MvTag* tag : {latency_, resolution_, seal_}) {
    const bool has = tag->property("mvHasFigure").toBool();
    const int need = kTagSpacing + tag->sizeHint().width();
    if (!has || full) {
      tag->setVisible(false);
      continue;
    }
    if (need <= room) {
      tag->setGivesWay(false);
      tag->setMinimumWidth(0);
      tag->setMaximumWidth(QWIDGETSIZE_MAX);
      tag->setVisible(true);
      room -= need;
    } else if (room - kTagSpacing >= kLeastFigure) {
      tag->setGivesWay(true);
      tag->setFixedWidth(room - kTagSpacing);
      tag->setVisible(true);
      full = true;
    } else {
      tag->setVisible(false);
      full = true;
    }
  }
}

void MirvanSessionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTags();
}

QStringList MirvanSessionBar::tagTexts() const {
  QStringList out;
  for (const MvTag* tag : {latency_, resolution_, seal_}) {
    if (!tag->isHidden()) out << tag->label()->text();
  }
  return out;
}

void MirvanSessionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), mvColor(0xFFFFFFFF));
  p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(0xFFE9E8E6));
}

void MirvanSessionBar::mousePressEvent(QMouseEvent* event) {
  // Taken so that the following moves reach the bar; nothing on it reacts to
  // a plain click, so a press without movement does nothing else.
  if (event->button() == Qt::LeftButton) pressAt_ = event->position();
  event->accept();
}

void MirvanSessionBar::mouseMoveEvent(QMouseEvent* event) {
  if (pressAt_ && (event->position() - *pressAt_).manhattanLength() >= 3) {
    pressAt_.reset();
    mvStartDragging(this);
  }
}

void MirvanSessionBar::mouseReleaseEvent(QMouseEvent*) { pressAt_.reset(); }

}  // namespace mirvan
