// The session clock (sessionServices().schedule and now) on a hand-moved
// clock: advance() runs every task that falls due, in time order.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "models/session_services.h"

namespace mirvan::testing {

class ManualSchedule {
 public:
  void install() {
    sessionServices().schedule = [this](int ms, std::function<void()> fn) {
      tasks_.push_back({now_ + ms, std::move(fn)});
    };
    sessionServices().now = [this] { return static_cast<qint64>(now_); };
  }
  void advance(long long ms) {
    const long long target = now_ + ms;
    for (;;) {
      auto it = std::min_element(tasks_.begin(), tasks_.end(),
                                 [](const Task& a, const Task& b) { return a.due < b.due; });
      if (it == tasks_.end() || it->due > target) break;
      now_ = it->due;
      auto fn = std::move(it->fn);
      tasks_.erase(it);
      fn();
    }
    now_ = target;
  }
  std::size_t pending() const { return tasks_.size(); }
  long long now() const { return now_; }

 private:
  struct Task {
    long long due;
    std::function<void()> fn;
  };
  long long now_ = 0;
  std::vector<Task> tasks_;
};

}  // namespace mirvan::testing
