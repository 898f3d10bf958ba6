#include "desktop/widgets/mv_recording_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "common/mv_icons.h"
#include "common/theme.h"
#include "models/session_services.h"

namespace mirvan {

namespace {
constexpr int kAllowedIcon = 62604;
constexpr int kActiveIcon = 57957;
constexpr int kMarginTop = 8;
constexpr int kMarginRight = 4;

}  // namespace

MvRecordingBanner::MvRecordingBanner(MvRecordingNotice notice, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // Outer margin (top 8, right 4) plus inner padding (10 across, 6 down).
  row->setContentsMargins(10, kMarginTop + 6, kMarginRight + 10, 6);
  row->setSpacing(8);
  icon_ = new kit::MvIcon(kAllowedIcon, 14, Qt::black, this);
  label_ = new QLabel(this);
  label_->setWordWrap(true);
  QFont f = kit::MyTheme::bodyMedium().font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  label_->setFont(f);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setNotice(notice);
}

void MvRecordingBanner::setNotice(MvRecordingNotice notice) {
  notice_ = notice;
  if (notice == MvRecordingNotice::active) {
    background_ = QColor::fromRgba(0xFFB00020);
    foreground_ = QColor::fromRgba(0xFFFFFFFF);
  } else {
    background_ = QColor::fromRgba(kit::palette::kBorder);
    background_.setAlphaF(0.12);
    const QColor body = kit::MyTheme::bodyMedium().color;
    foreground_ = body.isValid() ? body : QColor::fromRgba(0xDD000000);
  }
  icon_->setCodepoint(iconCodepoint());
  icon_->setColor(foreground_);
  label_->setText(text());
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, foreground_);
  label_->setPalette(pal);
  setVisible(notice != MvRecordingNotice::none);
  updateGeometry();
  update();
}

QString MvRecordingBanner::text() const {
  switch (notice_) {
    case MvRecordingNotice::none:
      return {};
    case MvRecordingNotice::allowed:
      return mvSessionTranslate("Recording of this session is allowed");
    case MvRecordingNotice::active:
      return mvSessionTranslate("This session is being recorded.");
  }
  return {};
}

int MvRecordingBanner::iconCodepoint() const {
  return notice_ == MvRecordingNotice::active ? kActiveIcon : kAllowedIcon;
}

QSize MvRecordingBanner::sizeHint() const {
  if (notice_ == MvRecordingNotice::none) return {0, 0};
  return QWidget::sizeHint();
}

void MvRecordingBanner::paintEvent(QPaintEvent*) {
  if (notice_ == MvRecordingNotice::none) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0, kMarginTop, -kMarginRight, 0);
  QPainterPath path;
  path.addRoundedRect(box, 6, 6);
  p.fillPath(path, background_);
}

}  // namespace mirvan
