#include "desktop/widgets/mv_window_chrome.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "common/retire_widget.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"

namespace mirvan::kit {

// ---------------------------------------------------------------- window control

QtWindowControl::QtWindowControl(QWidget* window) : MvWindowControl(window), window_(window) {
  window->installEventFilter(this);
  wasMaximized_ = window->isMaximized();
}

void QtWindowControl::isMaximized(std::function<void(bool)> answer) {
  answer(window_ && window_->isMaximized());
}
void QtWindowControl::maximize() {
  if (window_) window_->showMaximized();
}
void QtWindowControl::unmaximize() {
  if (window_) window_->showNormal();
}
void QtWindowControl::minimize() {
  if (window_) window_->showMinimized();
}
void QtWindowControl::close() {
  if (window_) window_->close();
}
void QtWindowControl::startDragging() {
  if (window_ && window_->windowHandle()) window_->windowHandle()->startSystemMove();
}

bool QtWindowControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::WindowStateChange) {
    const bool now = window_->isMaximized();
    if (now != wasMaximized_) {
      wasMaximized_ = now;
      if (now) {
        emit maximized();
      } else {
        emit unmaximized();
      }
    }
  } else if (event->type() == QEvent::WindowActivate) {
    emit focused();
  }
  return false;
}

// ---------------------------------------------------------------- title bar

namespace {

constexpr int kIconMinimize = 58646;
constexpr int kIconRestore = 61551;
constexpr int kIconMaximize = 61341;
constexpr int kIconClose = 57706;

class HoverCtrl : public MvHoverTapArea {
 public:
  HoverCtrl(int icon, std::function<void()> onTap, bool borderLeft, bool isClose, QWidget* parent)
      : MvHoverTapArea(std::move(onTap), parent), icon_(icon), borderLeft_(borderLeft),
        isClose_(isClose) {
    setFixedSize(46, 36);
    setCursor(Qt::ArrowCursor);
  }
  void setIcon(int icon) {
    icon_ = icon;
    update();
  }
  int icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (hovered())
      p.fillRect(rect(), isClose_ ? mvColor(0xFFE81123) : mvColor(palette::kHoverFill));
    if (borderLeft_) p.fillRect(QRect(0, 0, 1, height()), mvColor(palette::kOutlineVariant));
    const QColor c = hovered() && isClose_ ? QColor(Qt::white) : mvColor(palette::kBody);
    mvPaintIcon(p, QRectF(rect()), icon_, 12, c);
  }

 private:
  int icon_;
  bool borderLeft_;
  bool isClose_;
};

}  // namespace

MirvanTitlebar::MirvanTitlebar(QString title, MvWindowControl* control,
                               std::function<QString()> token, std::function<void()> refreshUser,
                               QWidget* parent)
    : QWidget(parent), control_(control), token_(std::move(token)),
      refreshUser_(std::move(refreshUser)) {
  setFixedHeight(36);
  setObjectName("mirvanTitlebar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 1);
  row->setSpacing(0);

  dragArea_ = new QWidget(this);
  dragArea_->setObjectName("titlebarDragArea");
  auto* drag = new QHBoxLayout(dragArea_);
  drag->setContentsMargins(14, 0, 0, 0);
  drag->setSpacing(10);
  auto* mark = new MvMark(14, dragArea_);
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  drag->addWidget(mark, 0, Qt::AlignVCenter);
  drag->addWidget(new MvText(title, {MvFace::inter, 12, 500, -0.06, 0, mvColor(palette::kStrong)},
                             dragArea_),
                  0, Qt::AlignVCenter);
  drag->addStretch(1);
  dragArea_->installEventFilter(this);
  row->addWidget(dragArea_, 1);

  QPointer<MvWindowControl> c = control_;
  buttons_ << new HoverCtrl(kIconMinimize, [c] { if (c) c->minimize(); }, true, false, this);
  buttons_ << new HoverCtrl(kIconMaximize, [this] { toggleMaximize(); }, false, false, this);
  buttons_ << new HoverCtrl(kIconClose, [c] { if (c) c->close(); }, false, true, this);
  for (auto* b : buttons_) row->addWidget(b);

  lastToken_ = readToken();
  if (control_) {
    connect(control_, &MvWindowControl::maximized, this, [this] { refreshMaximized(); });
    connect(control_, &MvWindowControl::unmaximized, this, [this] { refreshMaximized(); });
    connect(control_, &MvWindowControl::focused, this, [this] { onFocus(); });
  }
  refreshMaximized();
}

QWidget* MirvanTitlebar::button(int index) const { return buttons_.value(index); }

int MirvanTitlebar::middleIcon() const {
  return static_cast<HoverCtrl*>(buttons_.at(1))->icon();
}

QString MirvanTitlebar::readToken() const {
  try {
    return token_ ? token_() : QString();
  } catch (...) {
    return {};
  }
}

void MirvanTitlebar::refreshMaximized() {
  if (!control_) return;
  std::weak_ptr<bool> alive = alive_;
  control_->isMaximized([this, alive](bool max) {
    // An answer after the bar is gone is dropped.
    if (!alive.lock() || max == maximized_) return;
    maximized_ = max;
    static_cast<HoverCtrl*>(buttons_.at(1))->setIcon(max ? kIconRestore : kIconMaximize);
  });
}

void MirvanTitlebar::toggleMaximize() {
  if (!control_) return;
  QPointer<MvWindowControl> c = control_;
  control_->isMaximized([c](bool max) {
    if (!c) return;
    if (max) {
      c->unmaximize();
    } else {
      c->maximize();
    }
  });
}

void MirvanTitlebar::onFocus() {
  const QString now = readToken();
  if (now == lastToken_) return;
  lastToken_ = now;
  if (refreshUser_) refreshUser_();
}

bool MirvanTitlebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != dragArea_) return false;
  auto& pressAt = dragPressAt_;
  auto& pressed = dragPressed_;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      pressed = me->button() == Qt::LeftButton;
      pressAt = me->position().toPoint();
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (pressed && (me->position().toPoint() - pressAt).manhattanLength() >=
                         QApplication::startDragDistance()) {
        pressed = false;
        if (control_) control_->startDragging();
      }
      return false;
    }
    case QEvent::MouseButtonRelease:
      pressed = false;
      return false;
    case QEvent::MouseButtonDblClick:
      pressed = false;
      toggleMaximize();
      return true;
    default:
      return false;
  }
}

void MirvanTitlebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
}

// ---------------------------------------------------------------- side bar

QString mvShortcutHint(const QKeySequence& shortcut) {
  if (shortcut.isEmpty()) return {};
  const QKeyCombination combination = shortcut[0];
  QString hint;
  // Qt's Control is the command key on macOS.
#ifdef Q_OS_MACOS
  if (combination.keyboardModifiers() & Qt::ControlModifier) hint += QChar(0x2318);
#else
  if (combination.keyboardModifiers() & Qt::ControlModifier) hint += QChar(0x2303);
#endif
  return hint + QKeySequence(combination.key()).toString(QKeySequence::NativeText);
}

const QList<MvNavRow>& mvNavRows() {
  static const QList<MvNavRow> rows = [] {
    QList<MvNavRow> out = {
        {MvNavItem::home, 61703, "Home", Qt::CTRL | Qt::Key_1, {}},
        {MvNavItem::addressBook, 61890, "Address book", Qt::CTRL | Qt::Key_2, {}},
        {MvNavItem::fleet, 61396, "Fleet health", Qt::CTRL | Qt::Key_3, {}},
        {MvNavItem::session, 61235, "Active session", Qt::CTRL | Qt::Key_4, {}},
        {MvNavItem::files, 62475, "File transfer", Qt::CTRL | Qt::Key_5, {}},
        {MvNavItem::ai, 62376, "Zolta AI", Qt::CTRL | Qt::Key_6, {}},
        {MvNavItem::account, 58519, "Account", Qt::CTRL | Qt::Key_7, {}},
        {MvNavItem::settings, 62318, "Settings", Qt::CTRL | Qt::Key_Comma, {}},
    };
    for (MvNavRow& row : out) row.keyHint = mvShortcutHint(row.shortcut);
    return out;
  }();
  return rows;
}

namespace {

// A clickable area with a rounded hover ink.
class Pressable : public MvHoverTapArea {
 public:
  Pressable(std::function<void()> onTap, qreal radius, QWidget* parent)
      : MvHoverTapArea(std::move(onTap), parent), radius_(radius) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintHover(QPainter& p) {
    if (!hovered()) return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x0A0C0B0A));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

  qreal radius_;
};

class NavRowWidget : public Pressable {
 public:
  NavRowWidget(const MvNavRow& row, bool selected, std::function<void()> onTap, QWidget* parent)
      : Pressable(std::move(onTap), 6, parent), selected_(selected) {
    setObjectName("navRow:" + row.label);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(11, 8, 11, 8);
    l->setSpacing(0);
    auto* icon = new MvIcon(row.icon, 13, mvColor(selected ? palette::kStrong : palette::kMuted),
                            this);
    icon->setBoxSize(QSize(16, 16));
    l->addWidget(icon, 0, Qt::AlignVCenter);
    l->addSpacing(10);
    auto* label = new MvText(mvKitTr(row.label),
                             {MvFace::inter, 13, selected ? 600 : 500, -0.065, 1.1,
                              mvColor(selected ? palette::kStrong : palette::kBody)},
                             this);
    label->setElide(true);
    l->addWidget(label, 1, Qt::AlignVCenter);
    l->addSpacing(6);
    l->addWidget(new MvText(row.keyHint, {MvFace::mono, 10, 400, 0.4, 1.1, mvColor(palette::kHint)},
                            this),
                 0, Qt::AlignVCenter);
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(0x05000000));
      p.drawRoundedRect(box.translated(0, 1), 6, 6);
      p.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
      p.setBrush(Qt::white);
      p.drawRoundedRect(box, 6, 6);
    } else {
      paintHover(p);
    }
  }

 private:
  bool selected_;
};

class AccountBlock : public Pressable {
 public:
  AccountBlock(const MirvanSidebar::Props& props, QWidget* parent)
      : Pressable(props.onAccount, 8, parent) {
    setObjectName("accountBlock");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 15);
    row->setSpacing(10);
    row->addWidget(new MvAvatar(props.initials, mvColor(0xFF5B6470), 26, this), 0,
                   Qt::AlignVCenter);
    auto* col = new QVBoxLayout;
    col->setSpacing(1);
    auto* name = new MvText(props.accountName,
                            {MvFace::inter, 13, 600, -0.13, 1.15, mvColor(palette::kStrong)}, this);
    name->setElide(true);
    const MvTextStyle machineStyle{MvFace::inter, 11, 400, 0, 1.1, mvColor(palette::kMuted)};
    auto* machine = new MvText(props.machineLabel, machineStyle, this);
    machine->setObjectName("machineLabel");
    machine->setElide(true);
    col->addWidget(name);
    if (props.machineId.isEmpty()) {
      col->addWidget(machine);
    } else {
      // As wide as the label needs, narrower only when the ID needs the room.
      machine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      auto* line = new QHBoxLayout;
      line->setSpacing(0);
      line->addWidget(machine);
      auto* id = new MvText(QStringLiteral(" · ") + props.machineId, machineStyle, this);
      id->setObjectName("machineId");
      line->addWidget(id);
      line->addStretch(1);
      col->addLayout(line);
    }
    row->addLayout(col, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintHover(p);
    p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
  }
};

}  // namespace

MirvanSidebar::MirvanSidebar(Props props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setFixedWidth(220);
  setObjectName("mirvanSidebar");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kContainer));
  setPalette(pal);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // The hints the rows show are live in the whole window.
  for (const auto& row : mvNavRows()) {
    auto* shortcut = new QShortcut(row.shortcut, this);
    shortcut->setContext(Qt::WindowShortcut);
    const MvNavItem item = row.item;
    connect(shortcut, &QShortcut::activated, this, [this, item] {
      if (props_.onSelect) props_.onSelect(item);
    });
  }
  rebuild();
}

void MirvanSidebar::setProps(Props props) {
  props_ = std::move(props);
  rebuild();
}

void MirvanSidebar::rebuild() {
  // A nav row's own click comes here (the page it chose refreshes the bar).
  mvRetireWidget(body_);
  body_ = new QWidget(this);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(12, 12, 13, 12);
  col->setSpacing(0);
  col->addWidget(new AccountBlock(props_, body_));
  col->addSpacing(8);
  for (const auto& row : mvNavRows()) {
    auto select = props_.onSelect;
    const MvNavItem item = row.item;
    col->addWidget(new NavRowWidget(row, row.item == props_.active,
                                    [select, item] {
                                      if (select) select(item);
                                    },
                                    body_));
    col->addSpacing(2);
  }
  col->addStretch(1);

  auto* footer = new MvCard(QMargins(12, 10, 12, 10), 8, body_);
  footer->setObjectName("relayFooter");
  auto* fb = footer->body();
  fb->addWidget(new MvText(mvKitTr("Zolta Cloud Relay"),
                           {MvFace::inter, 12, 600, -0.12, 0, mvColor(palette::kStrong)}, footer));
  fb->addSpacing(3);
  auto* host = new MvText(props_.relayHost, {MvFace::inter, 11.5, 400, 0, 1.5, mvColor(palette::kMuted)},
                          footer);
  host->setElide(true);
  fb->addWidget(host);
  fb->addSpacing(4);
  auto* status = new QHBoxLayout;
  status->setSpacing(6);
  status->addWidget(new MvDot(props_.connected ? MvDotStatus::online : MvDotStatus::offline, 6,
                              footer),
                    0, Qt::AlignVCenter);
  auto* statusText = new MvText(mvKitTr(props_.connected ? "Connected" : "Disconnected"),
                                {MvFace::inter, 11, 400, 0, 0, mvColor(palette::kBody)}, footer);
  statusText->setElide(true);
  statusText->setObjectName("relayStatus");
  status->addWidget(statusText, 1);
  fb->addLayout(status);
  col->addWidget(footer);
  layout()->addWidget(body_);
}

void MirvanSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(width() - 1, 0, 1, height()), mvColor(palette::kOutlineVariant));
}

}  // namespace mirvan::kit
