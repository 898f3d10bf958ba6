#pragma once
// Keeps the core asking which peers are online while a page with online dots is
// shown: at once, in a burst over the first nine seconds (so dots settle fast),
// then every six seconds. Pages hold it by count; it runs once however many hold
// it and stops with the last release. It only asks: the answers reach the pages
// through the core (its online set and the lists' online flags).

#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/mv_timers.h"

namespace mirvan::kit {

class MvOnlinePoller {
 public:
  // When the start burst asks, in milliseconds after the start.
  static constexpr int kBurstMs[] = {800, 1800, 3000, 4500, 6500, 9000};
  static constexpr int kPeriodMs = 6000;

  // `ask` sends one query (the core's query_onlines) and may throw; failures are
  // ignored.
  MvOnlinePoller(TimerSource& timers, std::function<void(const QStringList& ids)> ask);
  ~MvOnlinePoller();

  void acquire();
  void release();
  int refCount() const { return refCount_; }
  bool running() const { return periodic_ != nullptr; }

  // The IDs each ask carries: those of every source a page added while it lives,
  // in order, once each. A page built again adds its source before the old page
  // removes its own, so a removal takes that one source only.
  quint64 addExtraIds(std::function<QStringList()> ids);
  void removeExtraIds(quint64 source);
  QStringList idsToAsk() const;

 private:
  void start();
  void stop();
  void askOnce();

  TimerSource& timers_;
  std::function<void(const QStringList&)> ask_;
  std::vector<std::pair<quint64, std::function<QStringList()>>> extraIds_;
  quint64 lastSource_ = 0;
  int refCount_ = 0;
  std::unique_ptr<MvTimer> periodic_;
  std::vector<std::unique_ptr<MvTimer>> burst_;
};

}  // namespace mirvan::kit
