#include "models/peer_states.h"

#include "models/window_engine.h"

namespace mirvan {

void PeerSharedValue::set(const QVariant& v) {
  if (v == value_) return;
  value_ = v;
  emit changed();
}

void ConnectionType::setSecure(bool secure) {
  secure_ = secure ? QStringLiteral("secure") : QStringLiteral("insecure");
  emit changed();
}

void ConnectionType::setDirect(bool direct) {
  direct_ = direct ? QString() : QStringLiteral("_relay");
  emit changed();
}

QObject* PeerStateRegistry::get(const QString& tag) const {
  auto it = values_.find(tag);
  return it == values_.end() ? nullptr : it->second.get();
}

void PeerStateRegistry::putIfAbsent(const QString& tag, std::unique_ptr<QObject> value) {
  values_.try_emplace(tag, std::move(value));
}

void PeerStateRegistry::remove(const QString& tag) { values_.erase(tag); }

PeerStateRegistry& peerStateRegistry() {
  // Values belong to the window: each engine keeps its own registry.
  if (WindowEngine* engine = WindowEngine::current()) {
    if (auto* r = engine->services().get<PeerStateRegistry>()) return *r;
    return *engine->services().put(std::make_shared<PeerStateRegistry>());
  }
  static PeerStateRegistry registry;
  return registry;
}

void ConnectionTypeState::init(const QString& peerId) {
  peerStateRegistry().putIfAbsent(tag(peerId), std::make_unique<ConnectionType>());
}

ConnectionType* ConnectionTypeState::tryFind(const QString& peerId) {
  return qobject_cast<ConnectionType*>(peerStateRegistry().get(tag(peerId)));
}

ConnectionType& ConnectionTypeState::find(const QString& peerId) {
  if (auto* v = tryFind(peerId)) return *v;
  throw PeerStateNotFound(("not registered: " + tag(peerId)).toStdString());
}

void ConnectionTypeState::remove(const QString& peerId) { peerStateRegistry().remove(tag(peerId)); }

void RemoteCountState::init() {
  peerStateRegistry().putIfAbsent(tag(), std::make_unique<PeerSharedValue>(1));
}

PeerSharedValue* RemoteCountState::tryFind() {
  return qobject_cast<PeerSharedValue*>(peerStateRegistry().get(tag()));
}

PeerSharedValue& RemoteCountState::find() {
  auto* v = tryFind();
  if (!v) throw PeerStateNotFound("not registered: remote_count_");
  return *v;
}

}  // namespace mirvan
