// Peer records, the lists the core fills through events, the LAN-peer map and
// the online-status poller on a manual clock.
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "common/mirvan_online_poller.h"
#include "models/peer_model.h"
#include "test_main.h"

using namespace mirvan;

namespace {

// Registrations in order, each removed by its own id, as the window's registry
// keeps them.
class TableRegistry : public PeerEventRegistry {
 public:
  quint64 registerHandler(const QString& event, const QString& name,
                          std::function<void(const QJsonObject&)> handler) override {
    handlers.push_back({++lastId, event, name, std::move(handler)});
    return lastId;
  }
  void unregisterHandler(quint64 id) override {
    std::erase_if(handlers, [id](const Entry& e) { return e.id == id; });
  }
  void emitEvent(const QJsonObject& event) {
    auto copy = handlers;
    for (auto& e : copy)
      if (e.event == event.value("name").toString()) e.fn(event);
  }
  int count(const QString& event, const QString& name) const {
    return int(std::count_if(handlers.begin(), handlers.end(),
                             [&](const Entry& e) { return e.event == event && e.name == name; }));
  }
  struct Entry {
    quint64 id;
    QString event;
    QString name;
    std::function<void(const QJsonObject&)> fn;
  };
  std::vector<Entry> handlers;
  quint64 lastId = 0;
};

QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

QJsonObject listEvent(const QString& name, const QString& peers) {
  return {{"name", name}, {"peers", peers}};
}

}  // namespace

class PeersTest : public QObject {
  Q_OBJECT

 private slots:
  void peerFromJson_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("online");
    QTest::newRow("null id, alias") << R"({"id":null,"alias":"Office"})" << "" << "Office"
                                    << QStringList() << false;
    QTest::newRow("status online wins over online false")
        << R"({"id":"1","status":"online","online":false})" << "1" << "" << QStringList() << true;
    QTest::newRow("online true, other status")
        << R"({"id":"1","status":"offline","online":true})" << "1" << "" << QStringList() << true;
    QTest::newRow("neither key") << R"({"id":"1"})" << "1" << "" << QStringList() << false;
    QTest::newRow("tags copied, null tags") << R"({"id":"2","tags":["WORK","HOME"]})" << "2" << ""
                                            << QStringList{"WORK", "HOME"} << false;
    QTest::newRow("null tags") << R"({"id":"2","tags":null})" << "2" << "" << QStringList()
                               << false;
  }
  void peerFromJson() {
    QFETCH(QString, json);
    const Peer p = Peer::fromJson(obj(json.toUtf8()));
    QTEST(p.id, "id");
    QTEST(p.alias, "alias");
    QTEST(p.tags, "tags");
    QTEST(p.online, "online");
    QCOMPARE(p.username, QString());
  }

  void peerWrongTypesThrow() {
    for (const char* json : {R"({"id":5})", R"({"tags":"WORK"})", R"({"tags":[1]})",
                             R"({"online":"yes"})", R"({"alias":[]})"}) {
      QVERIFY_THROWS_EXCEPTION(MvPeerDecodeError, Peer::fromJson(obj(json)));
    }
  }

  void peerToJsonDropsOnline() {
    Peer p = Peer::fromJson(obj(
        R"({"id":"123456789","username":"u","hostname":"h","platform":"Mac OS","alias":"A","tags":["T"],"status":"online"})"));
    const QJsonObject o = p.toJson();
    QVERIFY(!o.contains("online"));
    QVERIFY(!o.contains("status"));
    Peer back = Peer::fromJson(o);
    QVERIFY(!back.online);
    back.online = true;
    QCOMPARE(back, p);
    QCOMPARE(p.toString(),
             QString("Peer(id:123456789, username: u, platform: Mac OS, alias: A, tags: [T], "
                     "online: true)"));
  }

  void listsFollowTheirEvents() {
    TableRegistry registry;
    FavPeers fav(registry, "mirvan-ab-fav", "load_fav_peers");
    FavPeers broker(registry, "mirvan-broker-fav", "load_fav_peers");
    RecentPeers recents(registry, "mirvan-home-recents", "load_recent_peers");
    QSignalSpy favChanged(&fav, &Peers::changed);
    QSignalSpy recentChanged(&recents, &Peers::changed);

    registry.emitEvent(listEvent("load_fav_peers", R"([{"id":"1"},{"id":"2","alias":"B"}])"));
    QCOMPARE(fav.peers().size(), 2);
    QCOMPARE(broker.peers().size(), 2);
    QCOMPARE(fav.peers()[1].alias, QString("B"));
    QCOMPARE(recentChanged.count(), 0);

    // Empty text and empty array both empty the list, and both notify.
    registry.emitEvent(listEvent("load_fav_peers", ""));
    QVERIFY(fav.peers().isEmpty());
    registry.emitEvent(listEvent("load_fav_peers", R"([{"id":"1"}])"));
    registry.emitEvent(listEvent("load_fav_peers", "[]"));
    QVERIFY(fav.peers().isEmpty());
    QCOMPARE(favChanged.count(), 4);

    // One malformed element empties the whole list rather than keep stale peers.
    registry.emitEvent(listEvent("load_recent_peers", R"([{"id":"1"},{"id":"2"}])"));
    QCOMPARE(recents.peers().size(), 2);
    registry.emitEvent(listEvent("load_recent_peers", R"([{"id":"1"},{"id":7}])"));
    QVERIFY(recents.peers().isEmpty());
    registry.emitEvent(listEvent("load_recent_peers", "not json"));
    QVERIFY(recents.peers().isEmpty());
    QCOMPARE(recentChanged.count(), 3);

    // A list built again under the name of a live one (its page built again
    // before the old page is gone) has its own handler; disposing the old list
    // leaves the new one receiving.
    FavPeers again(registry, "mirvan-ab-fav", "load_fav_peers");
    QVERIFY(again.registered());
    QCOMPARE(registry.count("load_fav_peers", "mirvan-ab-fav"), 2);
    fav.dispose();
    fav.dispose();
    QCOMPARE(registry.count("load_fav_peers", "mirvan-ab-fav"), 1);
    registry.emitEvent(listEvent("load_fav_peers", R"([{"id":"9"}])"));
    QVERIFY(fav.peers().isEmpty());
    QCOMPARE(again.peers().size(), 1);
    QCOMPARE(broker.peers().size(), 1);
  }

  void decodeIsAllOrNothing() {
    QCOMPARE(mvDecodePeers(QString()).size(), 0);
    QCOMPARE(mvDecodePeers(QString(R"([{"id":"1"}])")).size(), 1);
    QVERIFY_THROWS_EXCEPTION(MvPeerDecodeError, mvDecodePeers(QString("{}")));
    QVERIFY_THROWS_EXCEPTION(MvPeerDecodeError, mvDecodePeers(QString("[1]")));
  }

  void lanPeers() {
    QString answer = R"([{"id":"135792468","ip_mac":{"192.0.2.20":"aa:bb","192.0.2.21":"cc:dd"}}])";
    PeersModel model([&] { return answer; });
    QSignalSpy changed(&model, &PeersModel::lanPeersChanged);
    model.updateLanPeers();
    QCOMPARE(model.lanPeers().size(), 1);
    QCOMPARE(model.lanPeers().value("135792468").size(), 2);
    for (const QString& bad : {QString(), QString(R"([{"id":"1"}])"), QString("[")}) {
      answer = bad;
      model.updateLanPeers();
      QCOMPARE(model.lanPeers().size(), 1);
    }
    QCOMPARE(changed.count(), 1);
    PeersModel failing([]() -> QString { throw std::runtime_error("no core"); });
    failing.updateLanPeers();
    QVERIFY(failing.lanPeers().isEmpty());
  }

  void pollerBurstThenPeriodic() {
    kit::ManualTimerSource clock;
    QList<qint64> asks;
    QList<QStringList> carried;
    kit::MvOnlinePoller poller(clock, [&](const QStringList& ids) {
      asks << clock.elapsedMs();
      carried << ids;
    });
    poller.acquire();
    clock.advance(9000);
    // The immediate ask, six burst asks and the first periodic tick.
    QCOMPARE(asks, (QList<qint64>{0, 800, 1800, 3000, 4500, 6000, 6500, 9000}));
    for (const QStringList& ids : carried) QVERIFY(ids.isEmpty());
    clock.advance(3000);
    QCOMPARE(asks.size(), 9);  // 12 s: one more periodic

    // A second holder keeps it running; the last release stops every timer.
    poller.acquire();
    poller.release();
    clock.advance(6000);
    QCOMPARE(asks.size(), 10);
    poller.release();
    QCOMPARE(clock.activeCount(), 0);
    clock.advance(60000);
    QCOMPARE(asks.size(), 10);
    poller.release();
    QCOMPARE(poller.refCount(), 0);

    // A new start asks at once and runs the whole burst again, with the page's IDs.
    const quint64 page = poller.addExtraIds([] { return QStringList{"1", "2"}; });
    poller.acquire();
    clock.advance(800);
    QCOMPARE(asks.size(), 12);
    QCOMPARE(carried.last(), (QStringList{"1", "2"}));
    poller.release();
    poller.removeExtraIds(page);
    QVERIFY(poller.idsToAsk().isEmpty());
  }

  // The page built again adds its IDs before the old page goes: whichever of the
  // two removes its source first, the other's IDs are still asked for.
  void pollerIdsOfEveryLivePage() {
    kit::ManualTimerSource clock;
    kit::MvOnlinePoller poller(clock, [](const QStringList&) {});
    for (const bool oldGoesFirst : {true, false}) {
      const quint64 old = poller.addExtraIds([] { return QStringList{"1", "2"}; });
      const quint64 fresh = poller.addExtraIds([] { return QStringList{"2", "3"}; });
      QCOMPARE(poller.idsToAsk(), (QStringList{"1", "2", "3"}));
      poller.removeExtraIds(oldGoesFirst ? old : fresh);
      QCOMPARE(poller.idsToAsk(), oldGoesFirst ? QStringList({"2", "3"}) : QStringList({"1", "2"}));
      poller.removeExtraIds(oldGoesFirst ? fresh : old);
      QVERIFY(poller.idsToAsk().isEmpty());
    }
  }

  void pollerReleaseAcquireWithinASecond() {
    kit::ManualTimerSource clock;
    int asks = 0;
    kit::MvOnlinePoller poller(clock, [&](const QStringList&) {
      ++asks;
      throw std::runtime_error("core gone");  // ignored
    });
    poller.acquire();
    clock.advance(500);
    poller.release();
    poller.acquire();
    QCOMPARE(asks, 2);
    clock.advance(800);
    QCOMPARE(asks, 3);  // the fresh burst's first timer, not the cancelled one
    poller.release();
  }
};

MV_QTEST_MAIN(PeersTest)
#include "peers_test.moc"
