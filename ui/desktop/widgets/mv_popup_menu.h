#pragma once
// Compact desktop popup menus: the menu layer (opens and closes at once, as
// wide as its widest item, kept inside the window without margin) and the
// menu-entry descriptions that turn into its items.

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_rx.h"
#include "common/theme.h"

namespace mirvan::kit {

struct MenuConfig {
  int height = 20;
  int dividerHeight = 3;
  std::optional<int> boxWidth{};
  QColor commonColor = mvColor(palette::kInk);
};

enum class SwitchType { sswitch, scheckbox };
enum class PopupMenuPosition { over, under };

// Where a menu of menuSize opens for an anchor (both in window coordinates):
// left edge at the anchor's left (right edge at its right in right-to-left
// text), top at the anchor's top, then clamped inside the window minus the
// window's padding. No margin is kept to the edges.
QRect mvMenuGeometry(const QRect& anchor, QSize menuSize, QSize window, QMargins windowPadding,
                     Qt::LayoutDirection dir = Qt::LeftToRight);

// Where a menu opens at a button (both in window coordinates): its left edge at
// the button's (right edge in right-to-left text), its top at the button's bottom,
// or, when the window has no room for it there, its bottom at the button's top;
// then kept inside the window.
QRect mvMenuGeometryAtButton(const QRect& button, QSize menuSize, QSize window,
                             Qt::LayoutDirection dir = Qt::LeftToRight);

class MvMenuRoute;

// Entries are shared: the items of an open menu keep their entry alive, so
// a caller may drop its list once the menu is open.
class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;
  bool dismissOnClicked = false;
  MvRxPtr<bool> enabled;  // created as true on first build when absent
  virtual QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) = 0;
};
using MenuEntryPtr = std::shared_ptr<MenuEntryBase>;

class MenuEntryButton : public MenuEntryBase {
 public:
  using ChildBuilder = std::function<QWidget*(const MvTextStyle& style)>;
  MenuEntryButton(ChildBuilder child, std::function<void()> proc, QMargins padding = {},
                  bool dismiss = false);
  // A button whose child is a text label (shown as given), with the menu's padding.
  static std::shared_ptr<MenuEntryButton> text(const QString& label, std::function<void()> proc,
                                               QMargins padding = {}, bool dismiss = true);
  QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) override;
  static MvTextStyle enabledStyle();
  static MvTextStyle disabledStyle();

 private:
  ChildBuilder child_;
  std::function<void()> proc_;
  QMargins padding_;
};

// Asynchronous getters and setters answer through a callback.
using MvBoolGetter = std::function<void(std::function<void(bool)> done)>;
using MvBoolSetter = std::function<void(bool value, std::function<void()> done)>;

class MenuEntrySwitch : public MenuEntryBase {
 public:
  MenuEntrySwitch(QString text, MvBoolGetter getter, MvBoolSetter setter,
                  QMargins padding = {}, SwitchType type = SwitchType::scheckbox);
  QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) override;
  // Applies a value: the setter, then the getter's answer becomes current.
  void setOption(std::optional<bool> v);
  const MvRxPtr<bool>& curOption() const { return cur_; }

 private:
  QString text_;
  MvBoolGetter getter_;
  MvBoolSetter setter_;
  QMargins padding_;
  MvRxPtr<bool> cur_ = mvRx(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MenuEntrySwitch2 : public MenuEntryBase {
 public:
  MenuEntrySwitch2(QString text, std::function<MvRxPtr<bool>()> getter, MvBoolSetter setter,
                   QMargins padding = {}, bool dismiss = true);
  QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) override;
  void setOption(std::optional<bool> v);

 private:
  QString text_;
  std::function<MvRxPtr<bool>()> getter_;
  MvBoolSetter setter_;
  QMargins padding_;
};

struct MenuEntryRadioOption {
  QString text;
  QString value;
  bool dismissOnClicked = false;
};

class MenuEntryRadios : public MenuEntryBase {
 public:
  using OptionsGetter = std::function<QList<MenuEntryRadioOption>()>;
  using CurGetter = std::function<void(std::function<void(QString)> done)>;
  using Setter =
      std::function<void(const QString& oldValue, const QString& newValue, std::function<void()>)>;
  MenuEntryRadios(OptionsGetter options, CurGetter cur, Setter setter, QMargins padding = {});
  QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) override;
  QList<MenuEntryRadioOption> options() const { return options_(); }
  void setOption(const QString& value);
  const MvRxPtr<QString>& curOption() const { return cur_; }

 private:
  OptionsGetter options_;
  CurGetter curGetter_;
  Setter setter_;
  QMargins padding_;
  MvRxPtr<QString> cur_ = mvRx(QString());
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MenuEntryDivider : public MenuEntryBase {
 public:
  QList<QWidget*> build(MvMenuRoute* route, const MenuConfig& conf) override;
};

// The open menu: a transparent full-window barrier in the window's overlay
// (a click outside closes it) holding the menu surface. While open it has the
// keyboard: Escape closes it, no key reaches what is under it, and the focus
// goes back where it was.
class MvMenuRoute : public QWidget {
  Q_OBJECT
 public:
  MvMenuRoute(const QRect& anchor, QList<QWidget*> items, int elevation,
              Qt::LayoutDirection dir);
  void close();
  bool isClosed() const { return closed_; }
  // Places the surface again after its items changed.
  void relayout();
  QWidget* surface() const { return surface_; }
  // Opens at a button instead of the anchor (mvMenuGeometryAtButton).
  void placeAtButton(const QRect& button);
  void setCornerRadius(qreal radius);

 signals:
  void closed();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  bool event(QEvent*) override;

 private:
  QRect anchor_;
  std::optional<QRect> button_;
  Qt::LayoutDirection dir_;
  QWidget* surface_;
  int elevation_;
  qreal radius_ = 0;
  bool closed_ = false;
  QPointer<QWidget> focusBefore_;
};

// Opens a menu in the window that holds `within`; anchor is in that window's
// coordinates. onClosed runs once when the menu closes. Returns the route, or
// nullptr when the window has no overlay.
MvMenuRoute* showMenu(QWidget* within, const QRect& anchor, const QList<QWidget*>& items,
                      int elevation = 8, std::function<void()> onClosed = {});
// Builds the items of entries for a route.
QList<QWidget*> mvBuildMenuItems(const QList<MenuEntryPtr>& entries, MvMenuRoute* route,
                                 const MenuConfig& conf);
// Opens a menu built from entries below (or over) a button.
MvMenuRoute* showEntriesMenu(QWidget* button, const QList<MenuEntryPtr>& entries,
                             const MenuConfig& conf,
                             PopupMenuPosition position = PopupMenuPosition::under);
// Opens a menu built from entries at an anchor in the window of `within`.
MvMenuRoute* showEntriesMenuAt(QWidget* within, const QRect& anchor,
                               const QList<MenuEntryPtr>& entries, const MenuConfig& conf,
                               int elevation);

// One choice of a checked menu.
struct MvCheckedChoice {
  QString value;
  QString text;     // shown as given
  QString tooltip;  // none when empty
};

// The toolkit's stock menu of checked choices: items 48 high with 16 of padding
// and a check mark before the current one, 8 above and below them, rounded
// corners. It opens at the button (mvMenuGeometryAtButton); choosing an item
// closes the menu and then calls onChosen with its value.
MvMenuRoute* showCheckedMenu(QWidget* button, const QList<MvCheckedChoice>& choices,
                             const QString& current, std::function<void(const QString&)> onChosen);

// An icon button that opens the items its builder returns (nothing when none).
class PopupMenuButton : public QWidget {
  Q_OBJECT
 public:
  PopupMenuButton(int icon, std::function<QList<MenuEntryPtr>()> itemBuilder, MenuConfig conf,
                  PopupMenuPosition position = PopupMenuPosition::under, QWidget* parent = nullptr);
  MvMenuRoute* open();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int icon_;
  std::function<QList<MenuEntryPtr>()> builder_;
  MenuConfig conf_;
  PopupMenuPosition position_;
};

}  // namespace mirvan::kit
