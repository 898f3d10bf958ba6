#include "common/mirvan_online_poller.h"

#include <QDebug>
#include <QSet>

namespace mirvan::kit {

MvOnlinePoller::MvOnlinePoller(TimerSource& timers, std::function<void(const QStringList&)> ask)
    : timers_(timers), ask_(std::move(ask)) {}

MvOnlinePoller::~MvOnlinePoller() { stop(); }

void MvOnlinePoller::acquire() {
  if (++refCount_ == 1) start();
}

void MvOnlinePoller::release() {
  if (refCount_ == 0) return;
  if (--refCount_ == 0) stop();
}

quint64 MvOnlinePoller::addExtraIds(std::function<QStringList()> ids) {
  const quint64 source = ++lastSource_;
  if (ids) extraIds_.emplace_back(source, std::move(ids));
  return source;
}

void MvOnlinePoller::removeExtraIds(quint64 source) {
  std::erase_if(extraIds_, [source](const auto& entry) { return entry.first == source; });
}

QStringList MvOnlinePoller::idsToAsk() const {
  QStringList out;
  QSet<QString> seen;
  for (const auto& [source, ids] : extraIds_)
    for (const QString& id : ids())
      if (!seen.contains(id)) {
        seen.insert(id);
        out << id;
      }
  return out;
}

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
