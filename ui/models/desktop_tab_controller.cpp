#include "models/desktop_tab_controller.h"

#include <QDebug>
#include <algorithm>
#include <exception>

namespace mirvan {

DesktopTabController::DesktopTabController(kit::TimerSource& timers, DesktopTabType type,
                                           QObject* parent)
    : QObject(parent), timers_(timers), type_(type) {}

DesktopTabController::~DesktopTabController() = default;

int DesktopTabController::indexOf(const QString& key) const {
  for (int i = 0; i < length(); ++i)
    if (state_.tabs[static_cast<size_t>(i)].key == key) return i;
  return -1;
}

void DesktopTabController::add(TabInfo tab) {
  int target = indexOf(tab.key);
  if (target < 0) {
    state_.tabs.push_back(std::move(tab));
    target = length() - 1;
    emit changed();
  }
  try {
    jumpTo(target);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to jumpTo: " + QString::fromUtf8(e.what());
  }
}

void DesktopTabController::jumpTo(int index) {
  if (index < 0) return;
  state_.selectedIndex = index;
  emit changed();
  // Finished syncs are dropped here; running ones each apply their own index.
  std::erase_if(syncs_, [](const auto& t) { return !t->isActive(); });
  syncs_.push_back(timers_.singleShot(kSyncDelayMs, [this, index] { emit pageSync(index); }));
  if (index < length() && onTabSelected) {
    auto fn = onTabSelected;
    fn(index, state_.tabs[static_cast<size_t>(index)].key);
  }
}

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index > n - 1) return;
  const int s = state_.selectedIndex;
  int next = 0;
  if (index == n - 1) {
    next = std::max(0, s - 1);
  } else if (index < s) {
    next = s - 1;
  }
  const QString key = state_.tabs[static_cast<size_t>(index)].key;
  state_.tabs.erase(state_.tabs.begin() + index);
  emit changed();
  jumpTo(next);
  if (onTabRemoved) {
    auto fn = onTabRemoved;
    fn(index, key);
  }
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    remove(state_.selectedIndex);
    return;
  }
  const int index = indexOf(*key);
  if (index >= 0) remove(index);
}

void DesktopTabController::clear() {
  state_.tabs.clear();
  emit changed();
}

}  // namespace mirvan
