#pragma once
// Timers behind one small interface so that every time-driven behaviour of
// the kit (self-update checks, watchdogs, toasts, polls) can run on a manual
// clock in tests.

#include <QDateTime>
#include <functional>
#include <memory>
#include <vector>

namespace mirvan::kit {

// A running timer. Destroying it cancels it; cancelling from inside its own
// callback is allowed.
class MvTimer {
 public:
  virtual ~MvTimer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual std::unique_ptr<MvTimer> singleShot(int ms, std::function<void()> fn) = 0;
  virtual std::unique_ptr<MvTimer> periodic(int ms, std::function<void()> fn) = 0;
  virtual QDateTime nowUtc() const = 0;

  // QTimer-backed source on the calling thread's event loop.
  static TimerSource& system();
};

// A clock that only moves when told to. advance() fires every due timer in
// time order, periodic ones as often as they fall due.
class ManualTimerSource : public TimerSource {
 public:
  explicit ManualTimerSource(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000,
                                                                             Qt::UTC));
  ~ManualTimerSource() override;
  std::unique_ptr<MvTimer> singleShot(int ms, std::function<void()> fn) override;
  std::unique_ptr<MvTimer> periodic(int ms, std::function<void()> fn) override;
  QDateTime nowUtc() const override;

  void advance(qint64 ms);
  qint64 elapsedMs() const { return now_; }
  int activeCount() const;

 private:
  struct Entry;
  class Handle;
  std::unique_ptr<MvTimer> add(int ms, bool repeat, std::function<void()> fn);

  QDateTime start_;
  qint64 now_ = 0;
  quint64 seq_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace mirvan::kit
