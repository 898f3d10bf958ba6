#pragma once
// Peer records and the lists of them the core sends: recents and favourites come
// as global events ("load_recent_peers", "load_fav_peers") whose `peers` value is
// a JSON text; a list replaces its content with every such event. The machines
// found on the local network (with their addresses, for Wake-on-LAN) are read
// from the core on demand.
//
//   Peers recents(registry, "mirvan-home-recents", "load_recent_peers");
//   QObject::connect(&recents, &Peers::changed, page, [&] { rebuild(recents.peers()); });
//   FRB::mainLoadRecentPeers();  // the core answers with the event

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace mirvan {

class PlatformFFI;

// A value of the wrong type in a peer record.
class MvPeerDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Peer {
  QString id;
  QString username;
  QString hostname;
  QString platform;
  QString alias;
  QStringList tags;
  bool online = false;
  // False when the core could not tell whether the peer is online (status
  // "unknown"): such a peer is not shown as offline.
  bool onlineKnown = true;

  // Missing keys and nulls read as empty; a wrong type throws MvPeerDecodeError.
  static Peer fromJson(const QJsonObject& object);
  // Never carries the online state.
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const Peer&) const = default;
};

// The records of a peer-list text: the empty text is the empty list; anything but
// an array of valid records throws (MvPeerDecodeError, with the parser's reason).
QList<Peer> mvDecodePeers(const QString& text);
QList<Peer> mvDecodePeers(const QByteArray& utf8);

// Where a list registers for its event: the window's global event registry in the
// App, a plain table in tests.
class PeerEventRegistry {
 public:
  virtual ~PeerEventRegistry() = default;
  // The registration's id; 0 when the registry takes no handler.
  virtual quint64 registerHandler(const QString& event, const QString& name,
                                  std::function<void(const QJsonObject&)> handler) = 0;
  // Removes that registration only: a list built again under the same name
  // before the old one is disposed keeps its own.
  virtual void unregisterHandler(quint64 id) = 0;
};

// The registry of a window's PlatformFFI.
class PlatformPeerEventRegistry : public PeerEventRegistry {
 public:
  explicit PlatformPeerEventRegistry(PlatformFFI& ffi) : ffi_(ffi) {}
  quint64 registerHandler(const QString& event, const QString& name,
                          std::function<void(const QJsonObject&)> handler) override;
  void unregisterHandler(quint64 id) override;

 private:
  PlatformFFI& ffi_;
};

// A registry that takes no handler: the lists of a page without a window engine
// stay empty.
PeerEventRegistry& mvNoPeerEventRegistry();

class Peers : public QObject {
  Q_OBJECT
 public:
  // Registers at once; the registry must outlive the list (or its dispose()).
  Peers(PeerEventRegistry& registry, QString name, QString loadEvent, QList<Peer> initial = {},
        QObject* parent = nullptr);
  ~Peers() override;

  const QString& name() const { return name_; }
  const QString& loadEvent() const { return loadEvent_; }
  const QList<Peer>& peers() const { return peers_; }
  // False when the registry took no handler (a page without a window engine).
  bool registered() const { return registration_ != 0; }

  // Unregisters the handler; later events do not reach the list. Also run by
  // the destructor.
  void dispose();

  // What an event of the list's kind does (public for tests and benchmarks).
  void handleEvent(const QJsonObject& event);

 signals:
  void changed();

 private:
  PeerEventRegistry* registry_;
  QString name_;
  QString loadEvent_;
  QList<Peer> peers_;
  quint64 registration_ = 0;
};

// The marks of the two kinds of list.
class FavPeers : public Peers {
  Q_OBJECT
 public:
  using Peers::Peers;
};
class RecentPeers : public Peers {
  Q_OBJECT
 public:
  using Peers::Peers;
};

// The machines the core found on the local network: peer ID -> that peer's
// `ip_mac` map (addresses as the core gives them).
class PeersModel : public QObject {
  Q_OBJECT
 public:
  // `lanPeersJson` is the core's main_get_lan_peers (may throw).
  explicit PeersModel(std::function<QString()> lanPeersJson, QObject* parent = nullptr);

  const QMap<QString, QJsonObject>& lanPeers() const { return lanPeers_; }
  // Reloads the map; a text that does not decode leaves it as it was (logged).
  void updateLanPeers();

 signals:
  void lanPeersChanged();

 private:
  std::function<QString()> lanPeersJson_;
  QMap<QString, QJsonObject> lanPeers_;
};

}  // namespace mirvan
