#include "desktop/widgets/mv_popup_menu.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <cmath>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"

namespace mirvan::kit {

QRect mvMenuGeometry(const QRect& anchor, QSize menuSize, QSize window, QMargins pad,
                     Qt::LayoutDirection dir) {
  int x = dir == Qt::RightToLeft ? anchor.right() + 1 - menuSize.width() : anchor.left();
  int y = anchor.top();
  if (x < pad.left()) {
    x = pad.left();
  } else if (x + menuSize.width() > window.width() - pad.right()) {
    x = window.width() - pad.right() - menuSize.width();
  }
  if (y < pad.top()) {
    y = pad.top();
  } else if (y + menuSize.height() > window.height() - pad.bottom()) {
    y = window.height() - pad.bottom() - menuSize.height();
  }
  return {QPoint(x, y), menuSize};
}

QRect mvMenuGeometryAtButton(const QRect& button, QSize menuSize, QSize window,
                             Qt::LayoutDirection dir) {
  int y = button.bottom() + 1;
  if (y + menuSize.height() > window.height() && button.top() - menuSize.height() >= 0) {
    y = button.top() - menuSize.height();
  }
  const QRect anchor(button.left(), y, button.width(), button.height());
  return mvMenuGeometry(anchor, menuSize, window, QMargins(), dir);
}

namespace {

// The menu's card: white, with the corners the route asks for.
class MenuSurface : public QWidget {
 public:
  explicit MenuSurface(QWidget* parent) : QWidget(parent) {}
  void setRadius(qreal radius) {
    radius_ = radius;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mvColor(palette::kSurface));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  qreal radius_ = 0;
};

// One item of a checked menu.
class CheckedMenuItem : public MvHoverTapArea {
 public:
  static constexpr int kHeight = 48;
  static constexpr int kPadding = 16;
  static constexpr int kCheck = 24;  // the leading mark's box
  static constexpr int kGap = 16;

  CheckedMenuItem(const QString& text, bool checked, std::function<void()> onTap)
      : MvHoverTapArea(std::move(onTap)), text_(text), checked_(checked) {
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  bool checked() const { return checked_; }
  QSize sizeHint() const override {
    const QFontMetricsF fm(entryFont());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + kPadding + kCheck + kGap +
                kPadding,
            kHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered()) p.fillRect(rect(), QColor::fromRgba(0x140C0B0A));
    if (checked_) {
      mvPaintIcon(p, QRectF(kPadding, (height() - kCheck) / 2.0, kCheck, kCheck), 57686, kCheck,
                  mvColor(palette::kInk));
    }
    p.setFont(entryFont());
    p.setPen(mvColor(palette::kStrong));
    const int x = kPadding + kCheck + kGap;
    p.drawText(QRect(x, 0, width() - x - kPadding, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text_);
  }

 private:
  static QFont entryFont() { return mvFont(MvFace::inter, 14); }
  QString text_;
  bool checked_;
};

// One menu item: a flat button that fills the item, content left-aligned.
class MenuItem : public MvHoverTapArea {
 public:
  MenuItem(QWidget* content, const MenuConfig& conf, QMargins padding, bool enabled,
           std::function<void()> onPress)
      : MvHoverTapArea(std::move(onPress)) {
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(0);
    content->setParent(this);
    row->addWidget(content, 1);
    setMinimumHeight(conf.height);
    if (conf.boxWidth) setFixedWidth(*conf.boxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(std::max(conf.height, content->sizeHint().height() + padding.top() +
                                             padding.bottom()));
  }

 protected:
  void tapped() override {
    if (isEnabled()) MvHoverTapArea::tapped();
  }
  void paintEvent(QPaintEvent*) override {
    if (!hovered() || !isEnabled()) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0x140C0B0A));
  }
};

// A checkbox drawn at 0.8 scale.
class MenuCheck : public QWidget {
 public:
  explicit MenuCheck(bool on) : on_(on) {
    setFixedSize(15, 15);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("menuCheck"));
    setProperty("mvOn", on);
  }
  void setOn(bool on) {
    on_ = on;
    setProperty("mvOn", on);  // what the mark shows, for tests and accessibility
    update();
  }
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, 1.5, 12, 12);
    if (on_) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kInk));
      p.drawRoundedRect(box, 2, 2);
      QPen pen(Qt::white, 1.6);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.drawPolyline(QPolygonF({QPointF(4.5, 7.8), QPointF(6.6, 9.8), QPointF(10.6, 5.2)}));
    } else {
      p.setPen(QPen(mvColor(palette::kMuted), 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box, 2, 2);
    }
  }

 private:
  bool on_;
};

MvTextStyle entryTextStyle() { return {MvFace::inter, 14, 400, 0, 0, mvColor(palette::kStrong)}; }

void ensureEnabled(MenuEntryBase& e) {
  if (!e.enabled) e.enabled = mvRx(true);
}

void closeIfAsked(MvMenuRoute* route, bool dismiss) {
  if (dismiss && route && !route->isClosed()) route->close();
}

QWidget* switchRow(const QString& text, bool on, MenuCheck** check) {
  auto* w = new QWidget;
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new MvText(text, entryTextStyle(), w));
  row->addStretch(1);
  *check = new MenuCheck(on);
  row->addWidget(*check);
  return w;
}

}  // namespace

// ---------------------------------------------------------------- entries

MenuEntryButton::MenuEntryButton(ChildBuilder child, std::function<void()> proc,
                                 QMargins padding, bool dismiss)
    : child_(std::move(child)), proc_(std::move(proc)), padding_(padding) {
  dismissOnClicked = dismiss;
}

std::shared_ptr<MenuEntryButton> MenuEntryButton::text(const QString& label,
                                                       std::function<void()> proc,
                                                       QMargins padding, bool dismiss) {
  return std::make_shared<MenuEntryButton>(
      [label](const MvTextStyle& style) { return new MvText(label, style); }, std::move(proc),
      padding, dismiss);
}

MvTextStyle MenuEntryButton::enabledStyle() { return entryTextStyle(); }
MvTextStyle MenuEntryButton::disabledStyle() {
  return entryTextStyle().withColor(mvColor(0xFF9E9E9E));
}

QList<QWidget*> MenuEntryButton::build(MvMenuRoute* route, const MenuConfig& conf) {
  ensureEnabled(*this);
  const bool on = enabled->get();
  QWidget* child = child_(on ? enabledStyle() : disabledStyle());
  child->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPointer<MvMenuRoute> r(route);
  const bool dismiss = dismissOnClicked;
  auto proc = proc_;
  auto* item = new MenuItem(child, conf, padding_, on, [r, dismiss, proc] {
    closeIfAsked(r, dismiss);
    if (proc) proc();
  });
  item->setObjectName("menuButton");
  return {item};
}

MenuEntrySwitch::MenuEntrySwitch(QString text, MvBoolGetter getter, MvBoolSetter setter,
                                 QMargins padding, SwitchType)
    : text_(std::move(text)), getter_(std::move(getter)), setter_(std::move(setter)),
      padding_(padding) {
  dismissOnClicked = true;
  std::weak_ptr<bool> alive = alive_;
  auto cur = cur_;
  if (getter_) getter_([alive, cur](bool v) {
      if (alive.lock()) cur->set(v);
    });
}

void MenuEntrySwitch::setOption(std::optional<bool> v) {
  if (!v || !setter_) return;
  std::weak_ptr<bool> alive = alive_;
  auto cur = cur_;
  auto getter = getter_;
  setter_(*v, [alive, cur, getter] {
    if (!alive.lock() || !getter) return;
    getter([alive, cur](bool answer) {
      if (alive.lock() && answer != cur->get()) cur->set(answer);
    });
  });
}

QList<QWidget*> MenuEntrySwitch::build(MvMenuRoute* route, const MenuConfig& conf) {
  ensureEnabled(*this);
  MenuCheck* check = nullptr;
  QWidget* content = switchRow(text_, cur_->get(), &check);
  QPointer<MvMenuRoute> r(route);
  const bool dismiss = dismissOnClicked;
  auto keep = weak_from_this().lock();
  auto* item = new MenuItem(content, conf, padding_, enabled->get(), [this, keep, r, dismiss] {
    const bool next = !cur_->get();
    closeIfAsked(r, dismiss);
    setOption(next);
  });
  cur_->listen(check, [check](const bool& v) { check->setOn(v); });
  item->setObjectName("menuSwitch");
  return {item};
}

MenuEntrySwitch2::MenuEntrySwitch2(QString text, std::function<MvRxPtr<bool>()> getter,
                                   MvBoolSetter setter, QMargins padding, bool dismiss)
    : text_(std::move(text)), getter_(std::move(getter)), setter_(std::move(setter)),
      padding_(padding) {
  dismissOnClicked = dismiss;
}

void MenuEntrySwitch2::setOption(std::optional<bool> v) {
  if (v && setter_) setter_(*v, [] {});
}

QList<QWidget*> MenuEntrySwitch2::build(MvMenuRoute* route, const MenuConfig& conf) {
  ensureEnabled(*this);
  auto value = getter_ ? getter_() : mvRx(false);
  MenuCheck* check = nullptr;
  QWidget* content = switchRow(text_, value->get(), &check);
  QPointer<MvMenuRoute> r(route);
  const bool dismiss = dismissOnClicked;
  auto keep = weak_from_this().lock();
  auto* item = new MenuItem(content, conf, padding_, enabled->get(),
                            [this, keep, r, dismiss, value] {
    const bool next = !value->get();
    closeIfAsked(r, dismiss);
    setOption(next);
  });
  value->listen(check, [check](const bool& v) { check->setOn(v); });
  item->setObjectName("menuSwitch2");
  return {item};
}

MenuEntryRadios::MenuEntryRadios(OptionsGetter options, CurGetter cur, Setter setter,
                                 QMargins padding)
    : options_(std::move(options)), curGetter_(std::move(cur)), setter_(std::move(setter)),
      padding_(padding) {
  std::weak_ptr<bool> alive = alive_;
  auto curRx = cur_;
  if (curGetter_) curGetter_([alive, curRx](const QString& v) {
      if (alive.lock()) curRx->set(v);
    });
}

void MenuEntryRadios::setOption(const QString& value) {
  if (!setter_) return;
  std::weak_ptr<bool> alive = alive_;
  auto cur = cur_;
  auto getter = curGetter_;
  setter_(cur_->get(), value, [alive, cur, getter, value] {
    if (!alive.lock() || cur->get() == value || !getter) return;
    getter([alive, cur](const QString& answer) {
      if (alive.lock() && answer != cur->get()) cur->set(answer);
    });
  });
}

QList<QWidget*> MenuEntryRadios::build(MvMenuRoute* route, const MenuConfig& conf) {
  ensureEnabled(*this);
  QList<QWidget*> items;
  for (const auto& opt : options_ ? options_() : QList<MenuEntryRadioOption>{}) {
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new MvText(opt.text, entryTextStyle(), content));
    row->addStretch(1);
    auto* mark = new MvIcon(57686, 16, mvColor(palette::kInk), content);  // check mark
    mark->setVisible(cur_->get() == opt.value);
    auto* markBox = new QWidget(content);
    markBox->setFixedSize(32, 16);
    auto* ml = new QHBoxLayout(markBox);
    ml->setContentsMargins(8, 0, 8, 0);
    mark->setParent(markBox);
    ml->addWidget(mark);
    row->addWidget(markBox);
    const QString value = opt.value;
    cur_->listen(mark, [mark, value](const QString& v) { mark->setVisible(v == value); });
    QPointer<MvMenuRoute> r(route);
    const bool dismiss = opt.dismissOnClicked;
    auto keep = weak_from_this().lock();
  auto* item = new MenuItem(content, conf, padding_, enabled->get(),
                            [this, keep, r, dismiss, value] {
      closeIfAsked(r, dismiss);
      setOption(value);
    });
    item->setObjectName("menuRadio:" + value);
    items.append(item);
  }
  return items;
}

QList<QWidget*> MenuEntryDivider::build(MvMenuRoute*, const MenuConfig& conf) {
  auto* w = new QWidget;
  w->setFixedHeight(conf.dividerHeight);
  w->setObjectName("menuDivider");
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* line = new QWidget(w);
  line->setObjectName("menuDividerLine");
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
  line->setPalette(pal);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addStretch(1);
  line->setFixedHeight(1);
  l->addWidget(line);
  l->addStretch(1);
  return {w};
}

QList<QWidget*> mvBuildMenuItems(const QList<MenuEntryPtr>& entries, MvMenuRoute* route,
                                 const MenuConfig& conf) {
  QList<QWidget*> out;
  for (const auto& e : entries)
    if (e) out += e->build(route, conf);
  return out;
}

// ---------------------------------------------------------------- route

namespace {

// The release of the key that closed a menu belongs to the menu too: it must
// not reach the widget the focus went back to (the remote image sends keys on).
class SwallowKeyRelease : public QObject {
 public:
  explicit SwallowKeyRelease(int key) : QObject(qApp), key_(key) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == key_ && k->isAutoRepeat()) return true;
    const bool theRelease = e->type() == QEvent::KeyRelease && k->key() == key_;
    // Done either way: the release came, or another key shows it was missed.
    qApp->removeEventFilter(this);
    deleteLater();
    return theRelease;
  }

 private:
  int key_;
};

}  // namespace

MvMenuRoute::MvMenuRoute(const QRect& anchor, QList<QWidget*> items, int elevation,
                         Qt::LayoutDirection dir)
    : anchor_(anchor), dir_(dir), surface_(new MenuSurface(this)), elevation_(elevation) {
  setAccessibleName(QString());
  auto* col = new QVBoxLayout(surface_);
  col->setContentsMargins(0, 8, 0, 8);
  col->setSpacing(0);
  int widest = 0;
  for (auto* it : items) widest = std::max(widest, it->sizeHint().width());
  for (auto* it : items) {
    if (it->minimumWidth() < widest && it->maximumWidth() >= widest) it->setMinimumWidth(widest);
    col->addWidget(it);
  }
  surface_->setObjectName("menuSurface");
  setFocusPolicy(Qt::StrongFocus);
}

void MvMenuRoute::placeAtButton(const QRect& button) {
  button_ = button;
  relayout();
}

void MvMenuRoute::setCornerRadius(qreal radius) {
  radius_ = radius;
  static_cast<MenuSurface*>(surface_)->setRadius(radius);
  update();
}

void MvMenuRoute::close() {
  if (closed_) return;
  closed_ = true;
  const bool hadKeyboard = hasFocus() || isAncestorOf(QApplication::focusWidget());
  hide();
  if (hadKeyboard && focusBefore_ && focusBefore_->isVisible())
    focusBefore_->setFocus(Qt::PopupFocusReason);
  emit closed();
  deleteLater();
}

void MvMenuRoute::showEvent(QShowEvent*) {
  if (!focusBefore_ && !isAncestorOf(QApplication::focusWidget()))
    focusBefore_ = QApplication::focusWidget();
  setFocus(Qt::PopupFocusReason);
}

bool MvMenuRoute::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease:
      e->accept();
      return true;
    case QEvent::KeyPress:
      // Also what an item of the menu left unhandled.
      if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && !closed_) {
        new SwallowKeyRelease(Qt::Key_Escape);
        close();
      }
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

void MvMenuRoute::relayout() {
  surface_->layout()->activate();
  const QSize s = surface_->layout()->sizeHint().boundedTo(size());
  surface_->setGeometry(button_ ? mvMenuGeometryAtButton(*button_, s, size(), dir_)
                                : mvMenuGeometry(anchor_, s, size(), QMargins(), dir_));
  update();
}

void MvMenuRoute::resizeEvent(QResizeEvent*) { relayout(); }

void MvMenuRoute::mousePressEvent(QMouseEvent* e) {
  if (!surface_->geometry().contains(e->position().toPoint())) close();
}

void MvMenuRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r(surface_->geometry());
  mvPaintShadows(p, r, radius_,
                 {{QColor(0, 0, 0, 40), {0, elevation_ / 2.0}, static_cast<qreal>(elevation_)},
                  {QColor(0, 0, 0, 25), {0, 1}, 2}});
}

MvMenuRoute* showMenu(QWidget* within, const QRect& anchor, const QList<QWidget*>& items,
                      int elevation, std::function<void()> onClosed) {
  auto* scope = KitScope::attach(within ? within->window() : nullptr);
  if (!scope || !scope->rootOverlay()) {
    qDeleteAll(items);
    return nullptr;
  }
  auto* route = new MvMenuRoute(anchor, items, elevation, within->layoutDirection());
  if (onClosed) QObject::connect(route, &MvMenuRoute::closed, route, std::move(onClosed));
  scope->rootOverlay()->insert(route);
  return route;
}

MvMenuRoute* showEntriesMenu(QWidget* button, const QList<MenuEntryPtr>& entries,
                             const MenuConfig& conf, PopupMenuPosition position) {
  if (!button) return nullptr;
  QWidget* win = button->window();
  const QPoint offset = position == PopupMenuPosition::under ? QPoint(0, button->height())
                                                             : QPoint(0, 0);
  return showEntriesMenuAt(button, QRect(button->mapTo(win, offset), button->size()), entries,
                           conf, 8);
}

MvMenuRoute* showEntriesMenuAt(QWidget* within, const QRect& anchor,
                               const QList<MenuEntryPtr>& entries, const MenuConfig& conf,
                               int elevation) {
  if (!within || entries.isEmpty()) return nullptr;
  // Items are built against the route, which does not exist yet: build into
  // a holder route and move them over.
  auto* route = showMenu(within, anchor, {}, elevation);
  if (!route) return nullptr;
  auto items = mvBuildMenuItems(entries, route, conf);
  auto* col = static_cast<QVBoxLayout*>(route->surface()->layout());
  int widest = 0;
  for (auto* it : items) widest = std::max(widest, it->sizeHint().width());
  for (auto* it : items) {
    if (it->maximumWidth() >= widest) it->setMinimumWidth(widest);
    col->addWidget(it);
    it->show();  // the route is visible already: hidden items would not count
  }
  route->relayout();
  return route;
}

MvMenuRoute* showCheckedMenu(QWidget* button, const QList<MvCheckedChoice>& choices,
                             const QString& current, std::function<void(const QString&)> onChosen) {
  if (!button || choices.isEmpty()) return nullptr;
  QWidget* win = button->window();
  auto* route = showMenu(button, QRect(button->mapTo(win, QPoint(0, 0)), button->size()), {}, 8);
  if (!route) return nullptr;
  QPointer<MvMenuRoute> r(route);
  auto* col = static_cast<QVBoxLayout*>(route->surface()->layout());
  int widest = 0;
  QList<QWidget*> items;
  for (const MvCheckedChoice& choice : choices) {
    const QString value = choice.value;
    auto* item = new CheckedMenuItem(choice.text, choice.value == current, [r, value, onChosen] {
      if (r) r->close();
      if (onChosen) onChosen(value);
    });
    item->setObjectName("menuChoice:" + value);
    item->setProperty("mvChecked", choice.value == current);
    if (!choice.tooltip.isEmpty()) item->setToolTip(choice.tooltip);
    widest = std::max(widest, item->sizeHint().width());
    items << item;
  }
  for (QWidget* item : items) {
    item->setMinimumWidth(widest);
    col->addWidget(item);
    item->show();
  }
  route->setCornerRadius(4);
  route->placeAtButton(QRect(button->mapTo(win, QPoint(0, 0)), button->size()));
  return route;
}

// ---------------------------------------------------------------- button

PopupMenuButton::PopupMenuButton(int icon, std::function<QList<MenuEntryPtr>()> itemBuilder,
                                 MenuConfig conf, PopupMenuPosition position, QWidget* parent)
    : QWidget(parent), icon_(icon), builder_(std::move(itemBuilder)), conf_(std::move(conf)),
      position_(position) {
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
}

MvMenuRoute* PopupMenuButton::open() {
  const auto entries = builder_ ? builder_() : QList<MenuEntryPtr>{};
  if (entries.isEmpty()) return nullptr;
  return showEntriesMenu(this, entries, conf_, position_);
}

void PopupMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  mvPaintIcon(p, QRectF(rect()), icon_, 24, mvColor(palette::kBody));
}

void PopupMenuButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open();
}

}  // namespace mirvan::kit
