// The connection-manager window's tab bar with its page view: a 28-pixel bar
// (logo, one tab per client, the window buttons) over the page of the tab the
// controller last synced to. A tab's page is built once per key and kept
// while the key is listed, so a reload of the list keeps each card's state.
#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/mv_timers.h"
#include "models/desktop_tab_controller.h"

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

namespace mirvan {

class CmWindow;

namespace kit {
class OverlayDialogManager;
}

class DesktopTab : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 27;
  static constexpr int kLabelMaxWidth = 100;
  static constexpr int kWheelDebounceMs = 50;

  struct Options {
    DesktopTabController* controller = nullptr;
    // Wraps the page view; its result fills the space under the bar.
    std::function<QWidget*(QWidget* pageView)> pageViewWrapper{};
    // The widget of one tab around its label.
    std::function<QWidget*(const QString& key, QWidget* label)> tabWidgetBuilder{};
    // The page of a tab, built once per key.
    std::function<QWidget*(const QString& key)> pageBuilder{};
    QWidget* trailing = nullptr;
    // The close button's question; answer true to close the window.
    std::function<void(std::function<void(bool)> answer)> onCloseRequest{};
    QColor selectedTabColor{};
    CmWindow* window = nullptr;
    kit::TimerSource* timers = nullptr;
  };

  explicit DesktopTab(Options options, QWidget* parent = nullptr);
  ~DesktopTab() override;

  // The key of the page the view shows, or the empty text.
  QString currentPageKey() const;
  QWidget* pageOf(const QString& key) const { return pages_.value(key); }
  // Scrolls the strip by `dx` pixels (animated).
  void scrollStripBy(int dx);
  QScrollArea* strip() const { return strip_; }
  // The tab cells, in order (tests).
  QList<QWidget*> tabCells() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void sync();
  void rebuildCells();
  void restyleCells();
  void showPage(int index);
  void reveal(int index);
  void animateStripTo(int value, int ms);

  Options options_;
  QScrollArea* strip_;
  QWidget* stripBody_;
  QHBoxLayout* stripRow_;
  QStackedWidget* pageView_;
  QHash<QString, QWidget*> pages_;
  QHash<QString, QWidget*> retired_;  // pages of removed keys, until the turn ends
  QStringList cellKeys_;
  QList<QWidget*> cells_;
  int pagerIndex_ = 0;
  QVariantAnimation* stripAnimation_;
  std::unique_ptr<kit::MvTimer> wheelDebounce_;
  int lastWheelDelta_ = 0;
};

// The window buttons at the right end of the bar: `trailing`, minimise and
// close (which asks `onCloseRequest` first).
class WindowActionPanel : public QWidget {
  Q_OBJECT
 public:
  WindowActionPanel(QWidget* trailing, CmWindow* window,
                    std::function<void(std::function<void(bool)>)> onCloseRequest,
                    QWidget* parent = nullptr);
};

// "Disconnect all devices?" with the box "Confirm before closing multiple
// tabs" ticked. OK stores the box in "enable-confirm-closing-tabs" ("" ticked,
// "N" not) and answers true; Cancel and Esc answer false and store nothing.
void closeConfirmDialog(kit::OverlayDialogManager& dialogs,
                        std::function<void(const QString& key, const QString& value)> setOption,
                        std::function<void(bool)> answer);

}  // namespace mirvan
