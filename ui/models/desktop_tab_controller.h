// The tabs of the connection-manager window and which one is selected: one tab
// per incoming client, keyed by its connection id. The widget that shows them
// (desktop/cm/tab_bar_widget) follows changed() and, 100 ms after each
// selection, pageSync(); the 100 ms lets a tab that was just added lay out
// before the strip scrolls to it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/mv_timers.h"

namespace mirvan {

enum class DesktopTabType { cm };

struct TabInfo {
  QString key;                  // unique within a controller
  QString label;                // shown translated
  std::function<void()> onTap;  // after a click has selected the tab
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selectedIndex = 0;
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSyncDelayMs = 100;

  explicit DesktopTabController(kit::TimerSource& timers, DesktopTabType type = DesktopTabType::cm,
                                QObject* parent = nullptr);
  ~DesktopTabController() override;

  DesktopTabType tabType() const { return type_; }
  const DesktopTabState& state() const { return state_; }
  int length() const { return static_cast<int>(state_.tabs.size()); }
  int indexOf(const QString& key) const;

  // Appends the tab, or keeps an existing one with the same key as it was; then
  // selects it.
  void add(TabInfo tab);
  // Selects a tab; a negative index does nothing. Each call starts its own
  // 100 ms page sync. onTabSelected runs for an index inside the list.
  void jumpTo(int index);
  // Removes a tab and moves the selection (see the table in the tests), then
  // runs onTabRemoved. An index outside the list does nothing.
  void remove(int index);
  // Removes the tab with the key, or the selected tab without one.
  void closeBy(const std::optional<QString>& key = std::nullopt);
  // Empties the list without removal callbacks (a reload from the core).
  void clear();

  std::function<void(int index, const QString& key)> onTabSelected;
  std::function<void(int index, const QString& key)> onTabRemoved;

 signals:
  void changed();
  // The page view shows `index` and the strip scrolls it into view.
  void pageSync(int index);

 private:
  kit::TimerSource& timers_;
  DesktopTabType type_;
  DesktopTabState state_;
  std::vector<std::unique_ptr<kit::MvTimer>> syncs_;
};

}  // namespace mirvan
