#include "models/peer_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include "models/platform_ffi.h"

namespace mirvan {

namespace {

QString stringField(const QJsonObject& o, QLatin1String key) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString())
    throw MvPeerDecodeError("peer field " + std::string(key.data()) + " is not a string");
  return v.toString();
}

QList<Peer> decodeDocument(const QJsonDocument& doc) {
  if (!doc.isArray()) throw MvPeerDecodeError("peer list is not an array");
  const QJsonArray array = doc.array();
  QList<Peer> out;
  out.reserve(array.size());
  for (const QJsonValue& v : array) {
    if (!v.isObject()) throw MvPeerDecodeError("peer list element is not an object");
    out.append(Peer::fromJson(v.toObject()));
  }
  return out;
}

}  // namespace

Peer Peer::fromJson(const QJsonObject& o) {
  Peer p;
  p.id = stringField(o, QLatin1String("id"));
  p.username = stringField(o, QLatin1String("username"));
  p.hostname = stringField(o, QLatin1String("hostname"));
  p.platform = stringField(o, QLatin1String("platform"));
  p.alias = stringField(o, QLatin1String("alias"));
  const QJsonValue tags = o.value(QLatin1String("tags"));
  if (!tags.isUndefined() && !tags.isNull()) {
    if (!tags.isArray()) throw MvPeerDecodeError("peer tags are not an array");
    for (const QJsonValue& t : tags.toArray()) {
      if (!t.isString()) throw MvPeerDecodeError("peer tag is not a string");
      p.tags.append(t.toString());
    }
  }
  const QString status = stringField(o, QLatin1String("status"));
  const QJsonValue online = o.value(QLatin1String("online"));
  if (!online.isUndefined() && !online.isNull() && !online.isBool())
    throw MvPeerDecodeError("peer online is not a boolean");
  p.online = status == QLatin1String("online") || online.toBool(false);
  // A core that could not ask about the peer says so: not online, but not offline.
  p.onlineKnown = p.online || status != QLatin1String("unknown");
  return p;
}

QJsonObject Peer::toJson() const {
  return {{"id", id},
          {"username", username},
          {"hostname", hostname},
          {"platform", platform},
          {"alias", alias},
          {"tags", QJsonArray::fromStringList(tags)}};
}

QString Peer::toString() const {
  return "Peer(id:" + id + ", username: " + username + ", platform: " + platform +
         ", alias: " + alias + ", tags: [" + tags.join(", ") +
         "], online: " + (online ? "true" : "false") + ")";
}

QList<Peer> mvDecodePeers(const QByteArray& utf8) {
  if (utf8.isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
  if (error.error != QJsonParseError::NoError)
    throw MvPeerDecodeError(error.errorString().toStdString());
  return decodeDocument(doc);
}

QList<Peer> mvDecodePeers(const QString& text) { return mvDecodePeers(text.toUtf8()); }

// ---------------------------------------------------------------- registry

quint64 PlatformPeerEventRegistry::registerHandler(
    const QString& event, const QString& name, std::function<void(const QJsonObject&)> handler) {
  return ffi_.registerEventHandler(event, name, std::move(handler));
}

void PlatformPeerEventRegistry::unregisterHandler(quint64 id) { ffi_.unregisterEventHandler(id); }

PeerEventRegistry& mvNoPeerEventRegistry() {
  static struct : PeerEventRegistry {
    quint64 registerHandler(const QString&, const QString&,
                            std::function<void(const QJsonObject&)>) override {
      return 0;
    }
    void unregisterHandler(quint64) override {}
  } none;
  return none;
}

// ---------------------------------------------------------------- Peers

Peers::Peers(PeerEventRegistry& registry, QString name, QString loadEvent, QList<Peer> initial,
             QObject* parent)
    : QObject(parent),
      registry_(&registry),
      name_(std::move(name)),
      loadEvent_(std::move(loadEvent)),
      peers_(std::move(initial)) {
  QPointer<Peers> self(this);
  registration_ = registry_->registerHandler(loadEvent_, name_, [self](const QJsonObject& event) {
    if (self) self->handleEvent(event);
  });
}

Peers::~Peers() { dispose(); }

void Peers::dispose() {
  if (!registry_) return;
  if (registration_ != 0) registry_->unregisterHandler(registration_);
  registry_ = nullptr;
  registration_ = 0;
}

void Peers::handleEvent(const QJsonObject& event) {
  const QJsonValue value = event.value(QLatin1String("peers"));
  try {
    if (!value.isString() && !value.isUndefined() && !value.isNull())
      throw MvPeerDecodeError("peers is not a JSON text");
    peers_ = mvDecodePeers(value.toString());
  } catch (const std::exception& e) {
    // A stale list would show machines the core no longer lists.
    qDebug().noquote() << "peers(): " + QString::fromUtf8(e.what());
    peers_.clear();
  }
  emit changed();
}

// ---------------------------------------------------------------- PeersModel

PeersModel::PeersModel(std::function<QString()> lanPeersJson, QObject* parent)
    : QObject(parent), lanPeersJson_(std::move(lanPeersJson)) {}

void PeersModel::updateLanPeers() {
  qDebug() << "updateLanPeers";
  try {
    const QString text = lanPeersJson_ ? lanPeersJson_() : QString();
    qDebug().noquote() << "lanPeers:" << text;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
      throw std::runtime_error(error.errorString().toStdString());
    if (!doc.isArray()) throw std::runtime_error("not an array");
    QMap<QString, QJsonObject> next;
    for (const QJsonValue& v : doc.array()) {
      const QJsonObject o = v.toObject();
      const QJsonValue id = o.value(QLatin1String("id"));
      const QJsonValue ipMac = o.value(QLatin1String("ip_mac"));
      if (!id.isString() || !ipMac.isObject())
        throw std::runtime_error("element without id/ip_mac");
      next.insert(id.toString(), ipMac.toObject());
    }
    lanPeers_ = std::move(next);
    emit lanPeersChanged();
  } catch (const std::exception& e) {
    qDebug().noquote() << "failed to decode lanPeers json: " + QString::fromUtf8(e.what());
  }
}

}  // namespace mirvan
