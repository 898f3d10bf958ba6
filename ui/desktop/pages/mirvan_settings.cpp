#include "desktop/pages/mirvan_settings.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/kit_text.h"
#include "common/mv_flow_layout.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "models/server_model.h"
#include "models/updater_model.h"
#include "models/user_model.h"

namespace mirvan {

using namespace kit;

// A tab of the rail or a chip of the narrow strip. A rail tab fades its white
// fill and outline in or out when the selection moves; a chip changes at once.
class MvSettingsNavItem : public QWidget {
 public:
  static constexpr int kFadeMs = 200;
  static constexpr int kFrameMs = 16;

  MvSettingsNavItem(MvSettingsTab tab, const QString& label, bool chip, bool selected,
                    std::function<void()> onTap, QWidget* parent = nullptr)
      : QWidget(parent),
        tab_(tab),
        chip_(chip),
        selected_(selected),
        amount_(selected ? 1 : 0),
        onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(chip ? QMargins(12, 8, 12, 8) : QMargins(12, 9, 12, 9));
    text_ = new MvText(label, textStyle(), this);
    text_->setElide(true);
    row->addWidget(text_);
  }
  MvSettingsTab tab() const { return tab_; }
  bool selected() const { return selected_; }
  // How far the selected look has faded in: 0 unselected, 1 selected.
  qreal amount() const { return amount_; }
  QString label() const { return text_->text(); }

  void setSelected(bool on, TimerSource& timers) {
    if (on == selected_) return;
    selected_ = on;
    text_->setStyle(textStyle());
    if (chip_) {
      amount_ = on ? 1 : 0;
      update();
      return;
    }
    from_ = amount_;
    startedAt_ = timers.nowUtc();
    nextFrame(timers);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = chip_ ? r.height() / 2 : 8;
    if (chip_) {
      p.setPen(QPen(mvColor(selected_ ? palette::kInk : palette::kBorder), 1));
      p.setBrush(mvColor(selected_ ? palette::kInk : palette::kSurface));
      p.drawRoundedRect(r, radius, radius);
    } else if (amount_ > 0) {
      p.setOpacity(amount_);
      p.setPen(QPen(mvColor(palette::kBorder), 1));
      p.setBrush(mvColor(palette::kSurface));
      p.drawRoundedRect(r, radius, radius);
      p.setOpacity(1);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kHoverFill));
      p.drawRoundedRect(r, radius, radius);
    }
    if (hasFocus()) {
      p.setPen(QPen(mvColor(palette::kHint), 1, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
    }
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
        onTap_) {
      onTap_();
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  MvTextStyle textStyle() const {
    return MvTextStyle{MvFace::inter, 13, selected_ ? 600 : 500}.withColor(
        chip_ && selected_ ? mvColor(palette::kSurface)
                           : mvColor(selected_ ? palette::kStrong : palette::kBody));
  }
  // Frames every 16 ms, the last one exactly when the fade ends.
  void nextFrame(TimerSource& timers) {
    const qint64 left = kFadeMs - startedAt_.msecsTo(timers.nowUtc());
    fade_ = timers.singleShot(int(std::clamp<qint64>(left, 0, kFrameMs)), [this, &timers] {
      const qreal t = std::clamp(startedAt_.msecsTo(timers.nowUtc()) / qreal(kFadeMs), 0.0, 1.0);
      const qreal to = selected_ ? 1 : 0;
      amount_ = from_ + (to - from_) * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(t);
      update();
      if (t < 1) {
        nextFrame(timers);
      } else {
        fade_.reset();
      }
    });
  }

  MvSettingsTab tab_;
  bool chip_;
  bool selected_;
  qreal amount_;
  qreal from_ = 0;
  QDateTime startedAt_;
  std::unique_ptr<MvTimer> fade_;
  std::function<void()> onTap_;
  MvText* text_;
};

// ---------------------------------------------------------------- frame

MirvanSettings::MirvanSettings(std::optional<QString> initialTab, MvSettingsDeps deps,
                               QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), initialTab_(std::move(initialTab)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);

  // What the page reads once, each read with its fallback.
  brokerEnabled_ = deps_.ai && deps_.ai->brokerEnabledPref();
  try {
    fleet_ = MvFleetStatus::parse(deps_.core->fleetStatus());
  } catch (const std::exception&) {
    fleet_ = MvFleetStatus{};
  }
  rmmEnrolled_ = deps_.ai && deps_.ai->rmmEnrolled();
  for (const MvSettingSwitch& s : mvSettingSwitches())
    if (s.write != MvSwitchWrite::brokerHandler && s.write != MvSwitchWrite::checked &&
        s.rule != MvOptionRule::yesTrueOrOne)
      flags_[s.key ? QString::fromLatin1(s.key) : QString::fromLatin1(s.label)] = readFlag(s);
  if (deps_.makeUpdater) updater_ = deps_.makeUpdater(this);
  if (deps_.user) {
    connect(deps_.user, &UserModel::userNameChanged, this, [this] {
      if (tab_ == MvSettingsTab::account) rebuild();
    });
  }

  frame_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  frame_->setContentsMargins(0, 0, 0, 0);
  frame_->setSpacing(0);
  rail_ = new QWidget(this);
  rail_->setFixedWidth(200);
  chips_ = new QWidget(this);
  chipDivider_ = new QWidget(this);
  chipDivider_->setFixedHeight(1);
  chipDivider_->setAutoFillBackground(true);
  QPalette line = chipDivider_->palette();
  line.setColor(QPalette::Window, mvColor(palette::kBorder));
  chipDivider_->setPalette(line);
  pane_ = new QScrollArea(this);
  pane_->setFrameShape(QFrame::NoFrame);
  pane_->setWidgetResizable(true);
  pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pane_->verticalScrollBar()->setStyleSheet(mvThinScrollBarStyle());
  pane_->viewport()->setAutoFillBackground(false);
  frame_->addWidget(rail_);
  frame_->addWidget(chips_);
  frame_->addWidget(chipDivider_);
  frame_->addWidget(pane_, 1);

  startUp();
  applyWidth(width());
}

MirvanSettings::~MirvanSettings() = default;

void MirvanSettings::startUp() {
  if (started_) return;
  started_ = true;
  if (updater_) updater_->beginPolling();
  for (const char* key :
       {"direct-server", "enable-lan-discovery", "verification-method", "approve-mode"}) {
    const MvSettingSwitch* s = mvSettingSwitchFor(QString::fromLatin1(key));
    bool on = false;
    try {
      on = mvReadOptionRule(s->rule, deps_.core->option(QString::fromLatin1(key)));
    } catch (const std::exception&) {
      // The two plain switches keep their table fallback; the checked ones stay off.
      on = s->write == MvSwitchWrite::checked ? false : s->fallback;
    }
    flags_[QString::fromLatin1(key)] = on;
  }
  tab_ = mvSettingsInitialTab(initialTab_);
  rebuildNavigation();
  rebuild();
}

bool MirvanSettings::readFlag(const MvSettingSwitch& s) {
  try {
    if (s.write == MvSwitchWrite::autoDownload) return deps_.core->autoDownload();
    return mvReadOptionRule(s.rule, deps_.core->option(QString::fromLatin1(s.key)));
  } catch (const std::exception&) {
    return s.fallback;
  }
}

void MirvanSettings::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  applyWidth(width());
}

void MirvanSettings::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  applyWidth(width());
}

void MirvanSettings::applyWidth(int width) {
  const bool narrow = width < kNarrowBelow;
  narrow_ = narrow;
  const auto direction = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (frame_->direction() != direction) frame_->setDirection(direction);
  rail_->setVisible(!narrow);
  chips_->setVisible(narrow);
  chipDivider_->setVisible(narrow);
}

void MirvanSettings::rebuildNavigation() {
  for (QWidget* holder : {rail_, chips_}) {
    if (QLayout* old = holder->layout()) {
      while (QLayoutItem* item = old->takeAt(0)) {
        if (QWidget* w = item->widget()) {
          w->hide();
          w->deleteLater();
        }
        delete item;
      }
      delete old;
    }
  }
  auto* col = new QVBoxLayout(rail_);
  col->setContentsMargins(12, 24, 12, 24);
  col->setSpacing(2);
  auto* kicker = new MvKicker(mvKitTr("Settings"), 11, rail_);
  kicker->setContentsMargins(12, 0, 0, 8);
  col->addWidget(kicker);
  col->addSpacing(8);
  auto* strip = new MvFlowLayout(6, 6, Qt::AlignLeft, chips_);
  strip->setContentsMargins(12, 8, 12, 8);
  chips_->setAutoFillBackground(true);
  QPalette white = chips_->palette();
  white.setColor(QPalette::Window, mvColor(palette::kSurface));
  chips_->setPalette(white);
  QPointer<MirvanSettings> guard(this);
  navItems_.clear();
  for (MvSettingsTab tab : mvSettingsRailTabs()) {
    const QString label = mvKitTr(mvSettingsTabInfo(tab).label);
    auto select = [guard, tab] {
      if (guard) guard->selectTab(tab);
    };
    auto* item = new MvSettingsNavItem(tab, label, false, tab == tab_, select, rail_);
    auto* chip = new MvSettingsNavItem(tab, label, true, tab == tab_, select, chips_);
    col->addWidget(item);
    strip->addWidget(chip);
    navItems_ << item << chip;
  }
  col->addStretch(1);
}

qreal MirvanSettings::railSelection(MvSettingsTab tab) const {
  for (MvSettingsNavItem* item : navItems_)
    if (item && item->parentWidget() == rail_ && item->tab() == tab) return item->amount();
  return -1;
}

void MirvanSettings::selectTab(MvSettingsTab tab) {
  tab_ = tab;
  if (tab == MvSettingsTab::security && !tfaStarted_) {
    tfaStarted_ = true;
    loadTfa();
  }
  TimerSource& timers = deps_.timers ? *deps_.timers : TimerSource::system();
  for (MvSettingsNavItem* item : std::as_const(navItems_))
    if (item) item->setSelected(item->tab() == tab, timers);
  pane_->verticalScrollBar()->setValue(0);
  rebuild();
}

void MirvanSettings::rebuild() {
  const int scroll = pane_->verticalScrollBar()->value();
  if (QWidget* old = pane_->takeWidget()) {
    // The old content may hold the control whose press led here.
    old->hide();
    old->deleteLater();
  }
  switches_.clear();
  relayFields_.removeAll(nullptr);

  const MvSettingsTabInfo& info = mvSettingsTabInfo(tab_);
  content_ = new QWidget;
  content_->setAutoFillBackground(true);
  QPalette pal = content_->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  content_->setPalette(pal);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(28, 28, 28, 28);
  col->setSpacing(0);
  auto* title = new MvText(mvKitTr(info.label), MyTheme::displayLarge().withSize(24), content_);
  title->setElide(true);
  col->addWidget(title);
  if (info.subtitle) {
    col->addSpacing(4);
    auto* subtitle = new MvText(
        mvKitTr(info.subtitle),
        MvTextStyle{MvFace::inter, 13, 400}.withColor(mvColor(palette::kMuted)), content_);
    subtitle->setWrap(true);
    subtitle->setMaxTextWidth(480);
    col->addWidget(subtitle, 0, Qt::AlignLeft);
  }
  col->addSpacing(22);
  col->addWidget(buildTab(tab_));
  col->addStretch(1);
  pane_->setWidget(content_);
  content_->adjustSize();
  pane_->verticalScrollBar()->setValue(scroll);
  QPointer<QScrollArea> pane(pane_);
  QTimer::singleShot(0, this, [pane, scroll] {
    if (pane) pane->verticalScrollBar()->setValue(scroll);
  });
}

QWidget* MirvanSettings::buildTab(MvSettingsTab tab) {
  switch (tab) {
    case MvSettingsTab::connection:
      return connectionTab();
    case MvSettingsTab::security:
      return securityTab();
    case MvSettingsTab::input:
      return inputTab();
    case MvSettingsTab::files:
      return filesTab();
    case MvSettingsTab::advanced:
      return advancedTab();
    case MvSettingsTab::aiControl:
      return aiControlTab();
    case MvSettingsTab::aiAssistant:
      return aiAssistantTab();
    case MvSettingsTab::remoteManagement:
      return remoteManagementTab();
    case MvSettingsTab::account:
      return accountTab();
    case MvSettingsTab::about:
      return aboutTab();
  }
  return new QWidget;
}

MvSettingRow* MirvanSettings::row(const QString& label) const {
  if (!content_) return nullptr;
  for (MvSettingRow* r : content_->findChildren<MvSettingRow*>())
    if (r->label() == label && r->isVisibleTo(content_)) return r;
  return nullptr;
}

MvSwitch* MirvanSettings::switchOf(const QString& label) const {
  MvSettingRow* r = row(label);
  if (!r || !r->control()) return nullptr;
  if (auto* s = qobject_cast<MvSwitch*>(r->control())) return s;
  const auto all = r->control()->findChildren<MvSwitch*>();
  return all.isEmpty() ? nullptr : all.front();
}

QList<MvInput*> MirvanSettings::relayFields() const {
  QList<MvInput*> out;
  for (const auto& f : relayFields_)
    if (f) out << f;
  return out;
}

// ---------------------------------------------------------------- common handlers

MvSwitch* MirvanSettings::makeSwitch(const QString& key, bool value,
                                     std::function<void(bool)> changed) {
  auto* s = new MvSwitch(value, std::move(changed));
  switches_[key] = s;
  return s;
}

void MirvanSettings::setFlag(const QString& key, bool on) {
  flags_[key] = on;
  if (MvSwitch* s = switches_.value(key)) s->setValue(on);
}

void MirvanSettings::flipSwitch(const QString& key, bool on) {
  setFlag(key, on);
  if (const MvSettingSwitch* entry = mvSettingSwitchFor(key))
    deps_.core->setOption(key, mvSwitchWrittenValue(*entry, on));
  else
    deps_.core->setAutoDownload(on);  // the one switch without an option
}

void MirvanSettings::toast(const QString& text) { showToast(this, text); }

void MirvanSettings::toastCode(const QString& code) {
  if (auto message = privilegedSettingMessage(code)) toast(mvKitTr(*message));
}

void MirvanSettings::copyToClipboard(const QString& text, const QString& message) {
  QGuiApplication::clipboard()->setText(text);
  toast(mvKitTr(message));
}

void MirvanSettings::openLink(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return;
  if (deps_.openUrl) deps_.openUrl(url);
}

}  // namespace mirvan
