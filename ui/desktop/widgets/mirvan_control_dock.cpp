#include "desktop/widgets/mirvan_control_dock.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mirvan_max_quality.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "desktop/widgets/mv_popup_menu.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr QRgb kRule = 0xFFE9E8E6;
constexpr QRgb kNormal = 0xFF3A3633;
constexpr QRgb kChevron = 0xFF6B6862;
constexpr QRgb kAiGroup = 0xFFEDEAE3;
// A switch that is on: a face darker than the AI group and the hover.
constexpr QRgb kPressedFill = 0xFFDDD8CE;
constexpr int kChevronIcon = 0xF720;

// 1 wide and 30 high, with 8 of margin on each side.
class DividerLine : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(8, 0, 1, height()), mvColor(kRule));
  }
};

QWidget* makeDivider(QWidget* parent) {
  auto* d = new DividerLine(parent);
  d->setFixedSize(17, 30);
  d->setObjectName(QStringLiteral("dockDivider"));
  return d;
}

class AiGroup : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mvColor(kAiGroup));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

MvDockButton::MvDockButton(int icon, QString label, std::function<void()> action, bool chevron,
                           bool accent, QWidget* parent)
    : MvHoverTapArea({}, parent),
      icon_(icon),
      label_(std::move(label)),
      action_(std::move(action)),
      chevron_(chevron),
      accent_(accent) {
  setObjectName(QStringLiteral("dockButton"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setEnabled(bool(action_));
  setCursor(Qt::PointingHandCursor);
}

QSize MvDockButton::minimumSizeHint() const { return sizeHint(); }

void MvDockButton::setLabel(const QString& label) {
  label_ = label;
  updateGeometry();
  update();
}

void MvDockButton::setLabelShown(bool shown) {
  if (shown == labelShown_) return;
  labelShown_ = shown;
  updateGeometry();
  update();
}

int MvDockButton::widthFor(bool labelShown) const {
  const int iconRow = 20 + (chevron_ ? 13 : 0);
  // Without its label the face is the icon row and its padding: the 50-wide
  // least face is for a label's sake.
  if (!labelShown) return iconRow + 16 + 4;
  const int label = mvLineWidth(mvKitTr(label_), mvFont(MvFace::inter, 11));
  return std::max(50, std::max(iconRow, label) + 16) + 4;
}

QSize MvDockButton::sizeHint() const { return {widthFor(labelShown_), 5 + 20 + 2 + 11 + 5}; }

QString MvDockButton::shownLabel() const {
  if (!labelShown_) return {};
  return mvFitLine(mvKitTr(label_), mvFont(MvFace::inter, 11), width() - 4 - 16);
}

void MvDockButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  setEnabled(bool(action_));
}

void MvDockButton::setCheck(MvDockCheck check) {
  if (check_ == check) return;
  check_ = check;
  update();
}

void MvDockButton::click() {
  if (action_) action_();
}

void MvDockButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face = QRectF(rect()).adjusted(2, 0, -2, 0);
  p.setPen(Qt::NoPen);
  if (check_ == MvDockCheck::recording) {
    p.setPen(QPen(mvColor(palette::kDangerBorder), 1));
    p.setBrush(mvColor(hovered() && isEnabled() ? palette::kDangerHover : palette::kDangerFill));
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  } else if (check_ == MvDockCheck::pressed) {
    p.setBrush(mvColor(kPressedFill));
    p.drawRoundedRect(face, 8, 8);
  } else if (hovered() && isEnabled()) {
    p.setBrush(mvColor(palette::kHoverFill));
    p.drawRoundedRect(face, 8, 8);
  }
  const bool recording = check_ == MvDockCheck::recording;
  const QColor color = mvColor(recording ? palette::kError : accent_ ? palette::kInk : kNormal);
  const qreal iconRowWidth = 20 + (chevron_ ? 13 : 0);
  const qreal left = face.center().x() - iconRowWidth / 2;
  // A button without its label keeps its icon in the middle of the face.
  const qreal top = labelShown_ ? 5 : (face.height() - 20) / 2;
  mvPaintIcon(p, QRectF(left, top, 20, 20), icon_, 20, color);
  if (chevron_) {
    mvPaintIcon(p, QRectF(left + 20, top + 3.5, 13, 13), kChevronIcon, 13, mvColor(kChevron));
  }
  if (recording) {
    // The recording mark: a red dot at the icon's top right, ringed by the face.
    p.setPen(QPen(mvColor(palette::kDangerFill), 1.5));
    p.setBrush(mvColor(palette::kError));
    p.drawEllipse(QPointF(left + 18, top + 2), 4, 4);
  }
  if (!labelShown_) return;
  p.setFont(mvFont(MvFace::inter, 11));
  p.setPen(color);
  // The text may overshoot its box by under a pixel (mvFitLine): it is centred
  // on the face and not clipped to the box.
  const QRectF labelRect(face.left(), 27, face.width(), 11);
  p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shownLabel());
}

const QStringList& MirvanControlDock::qualityKeys() {
  static const QStringList keys = [] {
    QStringList out;
    for (const MvQualityChoice& choice : mvQualityChoices()) out << choice.key;
    return out;
  }();
  return keys;
}

std::optional<QString> MirvanControlDock::qualityLabel(const QString& key) {
  auto text = qualityLabelKey(key);
  if (!text) return std::nullopt;
  return mvKitTr(*text);
}

std::optional<QString> MirvanControlDock::qualityLabelKey(const QString& key) {
  return mvQualityLabelKey(key);
}

MirvanControlDock::MirvanControlDock(MirvanControlDockActions a, QWidget* parent)
    : QWidget(parent), actions_(std::move(a)) {
  setObjectName(QStringLiteral("controlDock"));
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 1, 12, 0);
  row->setSpacing(0);

  // The session groups, centred in the room Disconnect leaves them. A narrow
  // window drops labels (fitLabels) rather than scroll a control out of sight.
  strip_ = new QWidget(this);
  auto* groups = new QHBoxLayout(strip_);
  groups->setContentsMargins(0, 0, 0, 0);
  groups->setSpacing(0);
  groups->addStretch(1);

  // Quality menu: the face shows the current choice; a click opens the menu at it.
  qualityFace_ = new MvDockButton(0xF596, QString(), {}, true, false, strip_);
  qualityFace_->setAction([this] { openQualityMenu(); });
  qualityFace_->setObjectName(QStringLiteral("dockQuality"));
  qualityFace_->setToolTip(mvKitTr(QStringLiteral("Image quality")));
  groups->addWidget(qualityFace_);
  setQualityKey(actions_.qualityKey);

  // The buttons of each group between dividers, the AI group last.
  QList<QList<MvDockButton*>> grouped{{qualityFace_}};
  auto add = [&](int icon, const char* label, std::function<void()> fn, bool chevron = false,
                 bool accent = false, QWidget* into = nullptr, QHBoxLayout* layout = nullptr) {
    auto* b = new MvDockButton(icon, QString::fromUtf8(label), std::move(fn), chevron, accent,
                               into ? into : strip_);
    (layout ? layout : groups)->addWidget(b);
    grouped.last() << b;
    return b;
  };
  auto endGroup = [&] {
    groups->addWidget(makeDivider(strip_));
    grouped.append(QList<MvDockButton*>());
  };
  add(0xF7A6, "Fullscreen", actions_.onFullscreen);
  endGroup();
  add(0xF0258, "Controls", actions_.onControls, true);
  endGroup();
  files_ = add(0xF091, "Files", actions_.onFiles);
  systemMonitor_ = add(0xF0635, "System monitor", {});
  setSystemMonitor(actions_.onSystemMonitor);
  record_ = add(0xE265, "Record", actions_.onRecord);
  endGroup();

  auto* ai = new AiGroup(strip_);
  aiGroup_ = ai;
  ai->setObjectName(QStringLiteral("dockAiGroup"));
  ai->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* aiRow = new QHBoxLayout(ai);
  aiRow->setContentsMargins(4, 0, 4, 0);
  aiRow->setSpacing(0);
  add(0xF7DF, "Health", actions_.onHealth, false, true, ai, aiRow);
  add(0xF01F1, "Report", actions_.onReport, false, true, ai, aiRow);
  translate_ = add(0xF0250, "Translate", actions_.onTranslate, false, true, ai, aiRow);
  add(0xF121, "Ask AI", actions_.onAskAi, false, true, ai, aiRow);
  if (actions_.micButton) {
    actions_.micButton->setParent(ai);
    aiRow->addSpacing(2);
    aiRow->addWidget(actions_.micButton);
    aiRow->addSpacing(2);
  }
  groups->addWidget(ai, 0, Qt::AlignVCenter);
  groups->addStretch(1);
  row->addWidget(strip_, 1);

  row->addWidget(makeDivider(this), 0, Qt::AlignVCenter);
  row->addSpacing(8);
  auto* disconnect = new MvBtn(mvKitTr(QStringLiteral("Disconnect")), MvBtnVariant::danger,
                               MvSize::md, actions_.onDisconnect, this);
  disconnect->setObjectName(QStringLiteral("dockDisconnect"));
  disconnect_ = disconnect;
  row->addWidget(disconnect, 0, Qt::AlignVCenter);

  // The session group beside the AI group is the first to go bare, the AI group the last.
  groups_ = int(grouped.size());
  for (int g = 0; g < groups_; ++g) {
    const bool ai = g == groups_ - 1;
    for (MvDockButton* button : grouped[g]) bareFrom_[button] = ai ? groups_ : groups_ - 1 - g;
  }
  fitLabels();
}

int MirvanControlDock::widthWith(int bare) const { return widthWith(layout(), bare); }

// The dock's rows have no spacing: a row is as wide as its margins and its shown items.
int MirvanControlDock::widthWith(const QLayout* layout, int bare) const {
  const QMargins margins = layout->contentsMargins();
  int width = margins.left() + margins.right();
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    QWidget* widget = item->widget();
    if (widget && widget->isHidden()) continue;
    if (auto* button = qobject_cast<MvDockButton*>(widget)) {
      width += button->widthFor(labelShownWith(button, bare));
    } else if (widget == strip_ || widget == aiGroup_) {
      width += widthWith(widget->layout(), bare);
    } else {
      width += item->sizeHint().width();
    }
  }
  return width;
}

bool MirvanControlDock::labelShownWith(MvDockButton* button, int bare) const {
  return bare < bareFrom_.value(button);
}

void MirvanControlDock::showLabels(int bare) {
  for (auto it = bareFrom_.cbegin(); it != bareFrom_.cend(); ++it) {
    MvDockButton* button = it.key();
    const bool shown = labelShownWith(button, bare);
    button->setLabelShown(shown);
    // The quality face keeps its own tooltip; the others name themselves when bare.
    if (button != qualityFace_) button->setToolTip(shown ? QString() : mvKitTr(button->label()));
  }
}

void MirvanControlDock::fitLabels() {
  setMinimumWidth(widthWith(groups_));
  int bare = 0;
  while (bare < groups_ && widthWith(bare) > width()) ++bare;
  showLabels(bare);
}

void MirvanControlDock::resizeEvent(QResizeEvent*) { fitLabels(); }

void MirvanControlDock::setQualityKey(const QString& key) {
  qualityKey_ = key;
  qualityFace_->setLabel(qualityLabelKey(key).value_or(QStringLiteral("Quality")));
  if (disconnect_) fitLabels();
}

QList<MvCheckedChoice> MirvanControlDock::qualityChoices() {
  QList<MvCheckedChoice> out;
  for (const QString& key : qualityKeys()) {
    MvCheckedChoice choice{key, *qualityLabel(key), {}};
    if (key == QLatin1String("max")) {
      choice.tooltip = mvKitTr(QStringLiteral(
          "Sharper text: up to 4× the bitrate and full colour when both sides are updated"));
    }
    out << choice;
  }
  return out;
}

MvMenuRoute* MirvanControlDock::openQualityMenu() {
  QPointer<MirvanControlDock> self(this);
  return showCheckedMenu(qualityFace_, qualityChoices(), qualityKey_, [self](const QString& key) {
    if (self && self->actions_.onQuality) self->actions_.onQuality(key);
  });
}

void MirvanControlDock::setSystemMonitor(std::function<void()> action) {
  systemMonitor_->setVisible(bool(action));
  systemMonitor_->setAction(std::move(action));
  if (disconnect_) fitLabels();
}

void MirvanControlDock::setFilesAllowed(bool allowed) {
  files_->setVisible(allowed);
  if (disconnect_) fitLabels();
}

void MirvanControlDock::setRecordAllowed(bool allowed) {
  record_->setVisible(allowed);
  if (disconnect_) fitLabels();
}

void MirvanControlDock::setRecording(bool on) {
  record_->setCheck(on ? MvDockCheck::recording : MvDockCheck::off);
}

void MirvanControlDock::setTranslating(bool on) {
  translate_->setCheck(on ? MvDockCheck::pressed : MvDockCheck::off);
}

QStringList MirvanControlDock::buttonLabels() const {
  QStringList out;
  for (auto* b : strip_->findChildren<MvDockButton*>()) {
    if (!b->isHidden()) out << b->label();
  }
  return out;
}

MvDockButton* MirvanControlDock::button(const QString& labelKey) const {
  for (auto* b : strip_->findChildren<MvDockButton*>()) {
    if (!b->isHidden() && b->label() == labelKey) return b;
  }
  return nullptr;
}

void MirvanControlDock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), mvColor(0xFFFFFFFF));
  p.fillRect(QRect(0, 0, width(), 1), mvColor(kRule));
}

}  // namespace mirvan
