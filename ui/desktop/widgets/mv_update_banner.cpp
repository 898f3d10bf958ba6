#include "desktop/widgets/mv_update_banner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/retire_widget.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"

namespace mirvan::kit {

namespace {

std::function<void()> actionFor(QPointer<UpdaterModel> m, UpdateBannerContent::Action a) {
  return [m, a] {
    if (!m) return;
    switch (a) {
      case UpdateBannerContent::Action::applyAndRestart: m->applyAndRestart(); break;
      case UpdateBannerContent::Action::dismiss: m->dismiss(); break;
      case UpdateBannerContent::Action::checkNow: m->checkNow(); break;
      case UpdateBannerContent::Action::dismissJustUpdated: m->dismissJustUpdated(); break;
    }
  };
}

}  // namespace

UpdateBanner::UpdateBanner(UpdaterModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (model) connect(model, &UpdaterModel::changed, this, &UpdateBanner::rebuild);
  rebuild();
}

QStringList UpdateBanner::buttonLabels() const {
  QStringList out;
  if (body_)
    for (auto* b : body_->findChildren<MvTextButton*>()) out << b->label();
  return out;
}

void UpdateBanner::rebuild() {
  // The banner's own buttons change the model, whose change comes here.
  mvRetireWidget(body_);
  body_ = nullptr;
  const auto c = model_ ? mvUpdateBannerContent(*model_) : UpdateBannerContent{};
  setVisible(!c.isEmpty());
  if (c.isEmpty()) return;
  body_ = new QWidget(this);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(16, 10, 16, 11);
  row->setSpacing(0);
  row->addWidget(new MvIcon(c.icon, 18, mvColor(palette::kStrong), body_), 0, Qt::AlignVCenter);
  row->addSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  const MvTextStyle base = MyTheme::bodyMedium().withColor(mvColor(palette::kStrong));
  if (c.subtitle.isEmpty()) {
    auto* t = new MvText(c.title, base, body_);
    t->setElide(true);
    texts->addWidget(t);
  } else {
    auto* t = new MvText(c.title, base.withWeight(600), body_);
    t->setElide(true);
    texts->addWidget(t);
    texts->addSpacing(2);
    auto* s = new MvText(c.subtitle, base.withSize(12.5).withColor(mvColor(palette::kBody)), body_);
    s->setWrap(true);
    texts->addWidget(s);
  }
  row->addLayout(texts, 1);
  for (const auto& [label, action] : c.buttons)
    row->addWidget(new MvTextButton(label, actionFor(model_, action), {12, 6, 12, 6}, 32, body_),
                   0, Qt::AlignVCenter);
  layout()->addWidget(body_);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), mvColor(palette::kContainer));
  p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
}

UpdateCheckTile::UpdateCheckTile(UpdaterModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (model) connect(model, &UpdaterModel::changed, this, &UpdateCheckTile::rebuild);
  rebuild();
}

void UpdateCheckTile::rebuild() {
  mvRetireWidget(body_);
  body_ = new QWidget(this);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(18, 14, 18, 15);
  row->setSpacing(16);
  auto* col = new QVBoxLayout;
  col->setSpacing(0);
  col->addWidget(new MvText(mvKitTr("Check for updates"),
                            {MvFace::inter, 13, 400, -0.065, 0, mvColor(palette::kStrong)}, body_));
  col->addSpacing(3);
  const QStringList lines = model_ ? mvUpdateTileLines(*model_) : QStringList{};
  for (const auto& line : lines) {
    auto* t = new MvText(line, {MvFace::inter, 12, 400, 0, 1.45, mvColor(palette::kMuted)}, body_);
    t->setWrap(true);
    col->addWidget(t);
  }
  row->addLayout(col, 1);
  QPointer<UpdaterModel> m = model_;
  const bool checking = model_ && model_->checkStatus() == "checking";
  auto* btn = new MvTextButton(mvKitTr("Check now"),
                               checking ? std::function<void()>() : [m] {
                                 if (m) m->checkNow();
                               },
                               {12, 6, 12, 6}, 32, body_);
  btn->setObjectName("checkNow");
  btn->setEnabled(!checking);
  row->addWidget(btn, 0, Qt::AlignVCenter);
  layout()->addWidget(body_);
}

void UpdateCheckTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
}

}  // namespace mirvan::kit
