#include "desktop/pages/mirvan_settings_rows.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "common/theme.h"

namespace mirvan {

using namespace kit;

// ---------------------------------------------------------------- rules

bool mvRecordSessionAllowed(const QString& value) {
  const QString v = value.trimmed();
  return v.isEmpty() || v.toLower() == QLatin1String("y");
}

bool mvPasswordOnly(const QString& value) { return value == QLatin1String("password"); }

bool mvReadOptionRule(MvOptionRule rule, const QString& value) {
  switch (rule) {
    case MvOptionRule::onUnlessN:
      return value != QLatin1String("N");
    case MvOptionRule::onlyWithY:
      return value == QLatin1String("Y");
    case MvOptionRule::yesTrueOrOne:
      return value == QLatin1String("Y") || value == QLatin1String("true") ||
             value == QLatin1String("1");
    case MvOptionRule::recordSession:
      return mvRecordSessionAllowed(value);
    case MvOptionRule::passwordOnly:
      return mvPasswordOnly(value);
    case MvOptionRule::permanentMethod:
      return value == QLatin1String("use-permanent-password");
  }
  return false;
}

// ---------------------------------------------------------------- tabs

namespace {

const std::vector<MvSettingsTabInfo>& tabInfos() {
  static const std::vector<MvSettingsTabInfo> infos = {
      {MvSettingsTab::connection, "connection", "Connection",
       "Where Zolta routes your sessions, and how it handles your identity."},
      {MvSettingsTab::security, "security", "Security",
       "How sessions are encrypted, and who can initiate one."},
      {MvSettingsTab::input, "input", "Input & display",
       "Keyboard, mouse, clipboard and remote display behaviour."},
      {MvSettingsTab::files, "files", "File transfer", "Default folders and transfer behaviour."},
      {MvSettingsTab::advanced, "advanced", "Advanced",
       "Logging, custom STUN/TURN, and developer tools."},
      {MvSettingsTab::aiControl, "aiControl", "AI control",
       "Let an AI agent (Claude / Cursor) operate your fleet under your approval, over Zolta's "
       "encrypted relay."},
      {MvSettingsTab::aiAssistant, "aiAssistant", "AI assistant", nullptr},
      {MvSettingsTab::remoteManagement, "remoteManagement", "Remote management",
       "Enroll this machine into your fleet, then monitor and manage it from the cabinet."},
      {MvSettingsTab::account, "account", "Account", nullptr},
      {MvSettingsTab::about, "about", "About", "Version, licence, and credits."},
  };
  return infos;
}

}  // namespace

const MvSettingsTabInfo& mvSettingsTabInfo(MvSettingsTab tab) {
  for (const auto& info : tabInfos())
    if (info.tab == tab) return info;
  return tabInfos().front();
}

const std::vector<MvSettingsTab>& mvSettingsRailTabs() {
  static const std::vector<MvSettingsTab> tabs = {
      MvSettingsTab::connection,  MvSettingsTab::security,         MvSettingsTab::input,
      MvSettingsTab::files,       MvSettingsTab::advanced,         MvSettingsTab::aiControl,
      MvSettingsTab::aiAssistant, MvSettingsTab::remoteManagement, MvSettingsTab::about};
  return tabs;
}

MvSettingsTab mvSettingsInitialTab(const std::optional<QString>& name) {
  return name && *name == QLatin1String("account") ? MvSettingsTab::account
                                                   : MvSettingsTab::connection;
}

// ---------------------------------------------------------------- switches

const std::vector<MvSettingSwitch>& mvSettingSwitches() {
  using T = MvSettingsTab;
  using R = MvOptionRule;
  using W = MvSwitchWrite;
  static const std::vector<MvSettingSwitch> table = {
      {T::connection, "Permanent password", "verification-method", R::permanentMethod, false,
       W::checked},
      {T::connection, "Accept connections only with a password", "approve-mode", R::passwordOnly,
       false, W::checked},
      {T::connection, "Direct P2P when possible", "direct-server", R::yesTrueOrOne, true, W::yesNo},
      {T::connection, "Show on local network", "enable-lan-discovery", R::yesTrueOrOne, true,
       W::yesNo},
      {T::security, "Allow keyboard control", "enable-keyboard", R::onUnlessN, true, W::yesNo},
      {T::security, "Allow mouse control", "enable-mouse", R::onUnlessN, true, W::yesNo},
      {T::security, "Allow clipboard sync", "enable-clipboard", R::onUnlessN, true, W::yesNo},
      {T::security, "Allow file transfer", "enable-file-transfer", R::onUnlessN, true, W::yesNo},
      {T::input, "Adaptive bitrate", "enable-abr", R::onUnlessN, true, W::yesNo},
      {T::input, "Hardware codec (H.264 / H.265)", "enable-hwcodec", R::onUnlessN, true, W::yesNo},
      {T::input, "Swap modifier keys on macOS", "allow-swap-key", R::onlyWithY, false, W::yesNo},
      {T::files, "Allow recording session", "enable-record-session", R::recordSession, true,
       W::emptyOrN},
      {T::files, "Auto-record incoming sessions", "allow-auto-record-incoming", R::onlyWithY, false,
       W::yesNo},
      {T::advanced, "Enable IPv6", "enable-ipv6", R::onUnlessN, true, W::yesNo},
      {T::advanced, "Disable UDP", "disable-udp", R::onlyWithY, false, W::yesNo},
      {T::advanced, "Allow remote config modification", "allow-remote-config-modification",
       R::onlyWithY, false, W::yesNo},
      {T::advanced, "Automatically download updates", nullptr, R::onUnlessN, true, W::autoDownload},
      {T::aiControl, "Enable AI Control", nullptr, R::onlyWithY, false, W::brokerHandler},
  };
  return table;
}

const MvSettingSwitch* mvSettingSwitchFor(const QString& key) {
  for (const auto& s : mvSettingSwitches())
    if (s.key && key == QLatin1String(s.key)) return &s;
  return nullptr;
}

QString mvSwitchWrittenValue(const MvSettingSwitch& s, bool on) {
  if (s.write == MvSwitchWrite::emptyOrN) return on ? QString() : QStringLiteral("N");
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

// ---------------------------------------------------------------- section

MvSettingsSection::MvSettingsSection(const QString& title,
                                     const std::optional<QString>& description,
                                     const QList<QWidget*>& rows, QWidget* parent)
    : QWidget(parent), title_(title) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* heading = new MvText(mvKitTr(title), MvTextStyle{MvFace::interTight, 15, 600}, this);
  col->addWidget(heading);
  if (description) {
    col->addSpacing(2);
    auto* text =
        new MvText(mvKitTr(*description),
                   MvTextStyle{MvFace::inter, 12, 400}.withColor(mvColor(palette::kMuted)), this);
    text->setWrap(true);
    col->addWidget(text);
  }
  col->addSpacing(10);
  auto* card = new MvCard(QMargins(0, 0, 0, 0), 10, this);
  rows_ = card->body();
  rows_->setSpacing(0);
  for (QWidget* row : rows) rows_->addWidget(row);
  col->addWidget(card);
}

// ---------------------------------------------------------------- row

namespace {
constexpr int kPadX = 18;
constexpr int kPadY = 14;
constexpr int kGap = 16;
constexpr int kStackGap = 10;

int controlHeight(QWidget* c, int width) {
  return c->hasHeightForWidth() ? c->heightForWidth(width) : c->sizeHint().height();
}
}  // namespace

MvSettingRow::MvSettingRow(const QString& label, const std::optional<QString>& explanation,
                           QWidget* control, bool last, QWidget* parent)
    : QWidget(parent), label_(label), control_(control), last_(last) {
  text_ = new QWidget(this);
  auto* col = new QVBoxLayout(text_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(3);
  auto* title = new MvText(mvKitTr(label), MvTextStyle{MvFace::inter, 13, 500}, text_);
  title->setWrap(true);
  col->addWidget(title);
  if (explanation) {
    auto* more =
        new MvText(mvKitTr(*explanation),
                   MvTextStyle{MvFace::inter, 12, 400}.withColor(mvColor(palette::kMuted)), text_);
    more->setWrap(true);
    col->addWidget(more);
  }
  if (control_) control_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MvSettingRow::place(int width, bool apply, int* height) const {
  const int inner = std::max(0, width - 2 * kPadX);
  const bool stack = width < kStackBelow;
  stacked_ = stack;
  QSize control = control_ ? control_->sizeHint() : QSize();
  if (stack) {
    const int textH = text_->heightForWidth(inner);
    int h = kPadY + textH;
    if (control_) {
      const int cw = std::min(control.width(), inner);
      const int ch = controlHeight(control_, cw);
      if (apply) control_->setGeometry(kPadX, h + kStackGap, cw, ch);
      h += kStackGap + ch;
    }
    if (apply) text_->setGeometry(kPadX, kPadY, inner, textH);
    *height = h + kPadY;
    return;
  }
  // The control takes the room it needs, leaving the text at least a third.
  const int cw = control_ ? std::min(control.width(), std::max(0, inner * 2 / 3)) : 0;
  const int textW = std::max(0, inner - (control_ ? cw + kGap : 0));
  const int textH = text_->heightForWidth(textW);
  const int ch = control_ ? controlHeight(control_, cw) : 0;
  const int h = std::max(textH, ch);
  if (apply) {
    text_->setGeometry(kPadX, kPadY + (h - textH) / 2, textW, textH);
    if (control_) control_->setGeometry(kPadX + inner - cw, kPadY + (h - ch) / 2, cw, ch);
  }
  *height = kPadY + h + kPadY;
}

int MvSettingRow::heightForWidth(int width) const {
  int h = 0;
  place(width, false, &h);
  return h;
}

QSize MvSettingRow::sizeHint() const {
  const int w = 560;
  return {w, heightForWidth(w)};
}

QSize MvSettingRow::minimumSizeHint() const { return {0, 0}; }

void MvSettingRow::resizeEvent(QResizeEvent* e) {
  int h = 0;
  place(e->size().width(), true, &h);
  if (h != height()) updateGeometry();
}

void MvSettingRow::paintEvent(QPaintEvent*) {
  if (last_) return;
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
}

QWidget* mvSettingsColumn(const QList<QWidget*>& items, const QList<int>& gaps, int otherGaps) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    if (i > 0) col->addSpacing(gaps.value(i - 1, otherGaps));
    col->addWidget(items[i]);
  }
  return box;
}

}  // namespace mirvan
