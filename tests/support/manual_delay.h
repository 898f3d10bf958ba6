// A delay (MvDelay) that only fires when the test says so, for timer-driven
// shell behaviour such as the 2-second limits.
#pragma once

#include <QList>
#include <functional>
#include <utility>

#include "common.h"

namespace mirvan::testing {

struct ManualDelay {
  QList<int> asked;  // the delays asked for, in milliseconds
  QList<std::function<void()>> pending;

  MvDelay fn() {
    return [this](int ms, QObject*, std::function<void()> f) {
      asked.append(ms);
      pending.append(std::move(f));
    };
  }
  // Lets every pending delay run out.
  void fireAll() {
    const auto now = std::exchange(pending, {});
    for (const auto& f : now) f();
  }
};

}  // namespace mirvan::testing
