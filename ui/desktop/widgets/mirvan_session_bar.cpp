#include "desktop/widgets/mirvan_session_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_text.h"

namespace mirvan {

using namespace kit;

namespace {

MvTextStyle titleStyle() { return {MvFace::inter, 13, 600, -0.065, 1.1, mvColor(0xFF171614)}; }
MvTextStyle secondLineStyle() { return {MvFace::mono, 10, 400, 0.4, 0, mvColor(0xFF6B6862)}; }

MvTag* plainTag(const QString& text, QWidget* parent) {
  auto* tag = new MvTag(text, MvTagKind::defaultKind, parent);
  tag->setObjectName(QStringLiteral("sessionBarTag"));
  tag->label()->setStyle(tag->label()->style().withSize(11));
  auto s = tag->label()->style();
  s.face = MvFace::mono;
  tag->label()->setStyle(s);
  tag->label()->setMinimumWidth(tag->label()->sizeHint().width());
  return tag;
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
  row->setContentsMargins(78, 0, 16, 1);
  row->setSpacing(0);

  // Peer block: avatar, then name over "id · platform".
  row->addWidget(new MvAvatar(data_.initials, data_.avatarColor, 26, this));
  row->addSpacing(10);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->setContentsMargins(0, 0, 0, 0);
  auto* title = new MvText(data_.title, titleStyle(), this);
  title->setObjectName(QStringLiteral("sessionBarTitle"));
  title->setElide(true);
  auto* second = new MvText(data_.peerIdText + QStringLiteral(" · ") + data_.platformLabel,
                            secondLineStyle(), this);
  second->setObjectName(QStringLiteral("sessionBarSecondLine"));
  names->addStretch();
  names->addWidget(title);
  names->addWidget(second);
  names->addStretch();
  row->addLayout(names);
  row->addSpacing(14);

  // Status tag with its dot.
  const bool on = data_.connected;
  auto* status =
      new MvTag(mvKitTr(on ? QStringLiteral("Connected") : QStringLiteral("Disconnected")),
                on ? MvTagKind::online : MvTagKind::offline, this);
  status->setObjectName(QStringLiteral("sessionBarStatus"));
  if (auto* tagRow = qobject_cast<QHBoxLayout*>(status->layout())) {
    tagRow->insertWidget(0, new MvDot(on ? MvDotStatus::online : MvDotStatus::offline, 5, status),
                         0, Qt::AlignVCenter);
    tagRow->insertSpacing(1, 5);
  }
  row->addWidget(status, 0, Qt::AlignVCenter);

  // Optional figures, shown as the page gives them.
  for (const std::optional<QString>& text :
       {data_.latencyMs ? std::optional<QString>(QString::number(*data_.latencyMs) + " ms")
                        : std::nullopt,
        data_.resolution, data_.sealLabel}) {
    if (!text) continue;
    row->addSpacing(8);
    row->addWidget(plainTag(*text, this), 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
}

QStringList MirvanSessionBar::tagTexts() const {
  QStringList out;
  for (auto* tag : findChildren<MvTag*>(QStringLiteral("sessionBarTag"))) {
    out << tag->label()->text();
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
