#include "models/ai/option_ledger.h"

#include <exception>

#include "models/ai/ai_env.h"

namespace mirvan {

namespace {

QString failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void notify(std::vector<MvOptionLedger::Done> dones, const QString& error) {
  for (auto& d : dones)
    if (d) d(error);
}

}  // namespace

QString MvOptionLedger::read(MvAiEnv& env, const QString& key, bool remember) {
  auto it = slots_.find(key);
  if (it != slots_.end() && (*it)->known) return *(*it)->known;
  const QString value = env.localOption(key);
  if (remember) {
    auto& slot = slots_[key];
    if (!slot) slot = std::make_shared<Slot>();
    slot->known = value;
    slot->remembered = true;
  }
  return value;
}

bool MvOptionLedger::pending(const QString& key) const {
  auto it = slots_.find(key);
  return it != slots_.end() && (*it)->inFlight;
}

void MvOptionLedger::update(std::shared_ptr<MvAiEnv> env, const QString& key,
                            const Transform& transform, Done done) {
  QString value;
  try {
    value = transform(read(*env, key));
  } catch (...) {
    if (done) done(failureText(std::current_exception()));
    return;
  }
  auto& slot = slots_[key];
  if (!slot) slot = std::make_shared<Slot>();
  const auto flightEnv = slot->flightEnv.lock();
  if (slot->inFlight && (!flightEnv || !flightEnv->context())) {
    // The window that sent the write in flight closed before the core answered it.
    finished(key, slot->flight, QStringLiteral("window closed before the option was written"));
  }
  slot->known = value;
  slot->remembered = false;
  if (slot->inFlight) {
    slot->next = value;
    slot->nextEnv = env;
    slot->nextWaiting.push_back(std::move(done));
    return;
  }
  slot->waiting.push_back(std::move(done));
  send(key, std::move(env), value);
}

void MvOptionLedger::send(const QString& key, std::shared_ptr<MvAiEnv> env, const QString& value) {
  Slot& slot = *slots_[key];
  slot.inFlight = true;
  const quint64 flight = ++slot.flight;
  slot.flightEnv = env;
  try {
    env->setLocalOption(
        key, value, [this, key, flight](const QString& error) { finished(key, flight, error); });
  } catch (...) {
    finished(key, flight, failureText(std::current_exception()));
  }
}

void MvOptionLedger::finished(const QString& key, quint64 flight, const QString& error) {
  std::shared_ptr<Slot> slot = slots_.value(key);
  if (!slot || !slot->inFlight || slot->flight != flight) return;
  auto dones = std::move(slot->waiting);
  slot->waiting.clear();
  if (slot->next) {
    const QString value = *slot->next;
    slot->next.reset();
    slot->waiting = std::move(slot->nextWaiting);
    slot->nextWaiting.clear();
    if (auto env = slot->nextEnv.lock(); env && env->context()) {
      send(key, std::move(env), value);
    } else {
      // The window that asked for it is gone; what the core holds now stands.
      auto orphaned = std::move(slot->waiting);
      slot->waiting.clear();
      slot->inFlight = false;
      slot->known.reset();
      notify(std::move(orphaned), QStringLiteral("window closed before the option was written"));
    }
  } else {
    slot->inFlight = false;
    if (!slot->remembered) slot->known.reset();
  }
  notify(std::move(dones), error);
}

MvOptionLedger& mvProcessOptionLedger() {
  // One per process because the core keeps one option store per process; every
  // window's writes must queue behind each other's.
  static MvOptionLedger ledger;
  return ledger;
}

}  // namespace mirvan
