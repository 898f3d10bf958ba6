#pragma once
// A tiny observable value for widgets that follow state owned elsewhere
// (menu check marks, enabled flags).

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace mirvan::kit {

template <class T>
class MvRx {
 public:
  explicit MvRx(T v = T{}) : value_(std::move(v)) {}
  const T& get() const { return value_; }
  void set(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    auto listeners = listeners_;
    for (auto& [ctx, fn] : listeners)
      if (ctx) fn(value_);
    std::erase_if(listeners_, [](auto& l) { return l.first.isNull(); });
  }
  // Calls fn on every change while context lives.
  void listen(QObject* context, std::function<void(const T&)> fn) {
    listeners_.emplace_back(QPointer<QObject>(context), std::move(fn));
  }

 private:
  T value_;
  std::vector<std::pair<QPointer<QObject>, std::function<void(const T&)>>> listeners_;
};

template <class T>
using MvRxPtr = std::shared_ptr<MvRx<T>>;

template <class T>
MvRxPtr<T> mvRx(T v = T{}) {
  return std::make_shared<MvRx<T>>(std::move(v));
}

}  // namespace mirvan::kit
