#include "common/mv_timers.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace mirvan::kit {

namespace {

class QtTimer : public MvTimer {
 public:
  QtTimer(int ms, bool repeat, std::function<void()> fn)
      : timer_(new QTimer), firing_(std::make_shared<bool>(false)) {
    timer_->setSingleShot(!repeat);
    timer_->setInterval(ms);
    // The flag is the lambda's own: Qt keeps the lambda alive while it runs, even
    // when the callback deletes this object and its timer.
    QObject::connect(timer_, &QTimer::timeout, timer_, [firing = firing_, fn = std::move(fn)] {
      *firing = true;
      fn();
      *firing = false;
    });
    timer_->start();
  }
  ~QtTimer() override { cancel(); }
  void cancel() override {
    if (!timer_) return;
    QTimer* timer = timer_;
    timer_ = nullptr;
    timer->stop();
    if (*firing_) {
      // The callback is running right now and may own this object.
      timer->deleteLater();
    } else {
      // At once: a deferred delete is a posted event, and each posted event wakes
      // the event loop with a system call.
      delete timer;
    }
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }

 private:
  QPointer<QTimer> timer_;
  std::shared_ptr<bool> firing_;
};

class SystemTimerSource : public TimerSource {
 public:
  std::unique_ptr<MvTimer> singleShot(int ms, std::function<void()> fn) override {
    return std::make_unique<QtTimer>(ms, false, std::move(fn));
  }
  std::unique_ptr<MvTimer> periodic(int ms, std::function<void()> fn) override {
    return std::make_unique<QtTimer>(ms, true, std::move(fn));
  }
  QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
};

}  // namespace

TimerSource& TimerSource::system() {
  static SystemTimerSource source;
  return source;
}

struct ManualTimerSource::Entry {
  qint64 due = 0;
  qint64 period = 0;  // 0 = single shot
  quint64 seq = 0;
  bool active = true;
  std::function<void()> fn;
};

class ManualTimerSource::Handle : public MvTimer {
 public:
  explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
  ~Handle() override { cancel(); }
  void cancel() override { entry_->active = false; }
  bool isActive() const override { return entry_->active; }

 private:
  std::shared_ptr<Entry> entry_;
};

ManualTimerSource::ManualTimerSource(QDateTime start) : start_(std::move(start)) {}
ManualTimerSource::~ManualTimerSource() = default;

std::unique_ptr<MvTimer> ManualTimerSource::add(int ms, bool repeat, std::function<void()> fn) {
  auto e = std::make_shared<Entry>();
  e->due = now_ + std::max(ms, 0);
  e->period = repeat ? std::max(ms, 1) : 0;
  e->seq = seq_++;
  e->fn = std::move(fn);
  entries_.push_back(e);
  return std::make_unique<Handle>(e);
}

std::unique_ptr<MvTimer> ManualTimerSource::singleShot(int ms, std::function<void()> fn) {
  return add(ms, false, std::move(fn));
}
std::unique_ptr<MvTimer> ManualTimerSource::periodic(int ms, std::function<void()> fn) {
  return add(ms, true, std::move(fn));
}

QDateTime ManualTimerSource::nowUtc() const { return start_.addMSecs(now_); }

int ManualTimerSource::activeCount() const {
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return e->active; }));
}

void ManualTimerSource::advance(qint64 ms) {
  const qint64 target = now_ + ms;
  for (;;) {
    std::erase_if(entries_, [](auto& e) { return !e->active; });
    std::shared_ptr<Entry> next;
    for (auto& e : entries_) {
      if (e->due > target) continue;
      if (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)) next = e;
    }
    if (!next) break;
    now_ = next->due;
    if (next->period > 0) {
      next->due += next->period;
    } else {
      next->active = false;
    }
    auto fn = next->fn;  // the callback may destroy the handle that owns it
    fn();
  }
  now_ = target;
}

}  // namespace mirvan::kit
