#include "common/mirvan_online_poller.h"

#include <QDebug>

namespace mirvan::kit {

MvOnlinePoller::MvOnlinePoller(TimerSource& timers,
                               std::function<void(const QStringList&)> ask)
    : timers_(timers), ask_(std::move(ask)) {
  resetExtraIds();
}

MvOnlinePoller::~MvOnlinePoller() { stop(); }

void MvOnlinePoller::acquire() {
  if (++refCount_ == 1) start();
}

void MvOnlinePoller::release() {
  if (refCount_ == 0) return;
  if (--refCount_ == 0) stop();
}

void MvOnlinePoller::setExtraIds(std::function<QStringList()> ids) {
  extraIds_ = ids ? std::move(ids) : [] { return QStringList(); };
}

void MvOnlinePoller::resetExtraIds() {
  extraIds_ = [] { return QStringList(); };
}

QStringList MvOnlinePoller::idsToAsk() const { return extraIds_(); }

void MvOnlinePoller::start() {
  askOnce();
  for (int ms : kBurstMs) burst_.push_back(timers_.singleShot(ms, [this] { askOnce(); }));
  periodic_ = timers_.periodic(kPeriodMs, [this] { askOnce(); });
}

void MvOnlinePoller::stop() {
  periodic_.reset();
  burst_.clear();
}

void MvOnlinePoller::askOnce() {
  try {
    if (ask_) ask_(idsToAsk());
  } catch (const std::exception& e) {
    qDebug().noquote() << "query_onlines failed: " + QString::fromUtf8(e.what());
  }
}

}  // namespace mirvan::kit
