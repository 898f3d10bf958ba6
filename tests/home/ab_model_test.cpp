// The cloud address book against the fake cloud over TLS: the exact requests,
// what the answers do to the lists, and the order of an edit's requests.
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "fake_ab_link.h"
#include "models/ab_model.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

constexpr const char* kAnna = "anna@example.test";

QJsonObject bodyOf(const RecordedRequest& r) { return QJsonDocument::fromJson(r.body).object(); }


bool settled(AbModel& model) {
  return QTest::qWaitFor([&] { return model.queuedRequests() == 0; }, 10000);
}

}  // namespace

class AbModelTest : public QObject {
  Q_OBJECT

  CloudFixture cloud;
  std::shared_ptr<FakeAbLink> link;
  std::unique_ptr<AbModel> model;

  QList<QByteArray> paths() const {
    QList<QByteArray> out;
    for (const auto& r : cloud.server.requests()) out << r.path;
    return out;
  }

 private slots:
  void initTestCase() {
    QVERIFY(cloud.start());
    cloud.account.addUser({kAnna, "pw", "Anna", "anna", {}, {}});
  }

  void init() {
    cloud.server.clearRequests();
    cloud.account.setAddressBook(
        kAnna, {abRecord("123456789", "Design iMac", "online", {"WORK"}), abRecord("a_mac01", "", "offline")},
        {"WORK"});
    link = std::make_shared<FakeAbLink>(&cloud);
    link->token = cloud.account.issueToken(kAnna);
    model = std::make_unique<AbModel>(link);
  }

  void cleanup() { model.reset(); }

  void loadSendsTheBodyAndFillsBothLists() {
    QSignalSpy changed(model.get(), &AbModel::peersChanged);
    model->pullAb();
    QVERIFY(settled(*model));
    const auto reqs = cloud.server.requests();
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].path, QByteArray("/api/ab/load/"));
    QCOMPARE(reqs[0].header("authorization"), ("Token " + link->token).toUtf8());
    QCOMPARE(reqs[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(bodyOf(reqs[0]), (QJsonObject{{"page", 0},
                                           {"search", ""},
                                           {"tags", QJsonArray()},
                                           {"sort", QJsonObject()},
                                           {"version", "1.4.2"}}));
    QCOMPARE(model->peers().size(), 2);
    QCOMPARE(model->peers()[0].alias, QString("Design iMac"));
    QVERIFY(model->peers()[0].online);
    QVERIFY(!model->peers()[1].online);
    QCOMPARE(model->tags(), QStringList{"WORK"});
    QCOMPARE(changed.count(), 1);
  }

  void loadWithoutTokenSendsNothing() {
    link->token.clear();
    bool done = false;
    model->pullAb([&] { done = true; });
    QVERIFY(settled(*model));
    QVERIFY(done);
    QVERIFY(cloud.server.requests().isEmpty());
  }

  void loadAnswersThatKeepOrReplace_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("element without id skipped, order kept")
        << QByteArray(R"({"data":{"tags":[],"peers":[{"id":"1"},{"page":2},{"alias":"x"},{"id":"3"}]}})")
        << QStringList{"1", "3"};
    QTest::newRow("error keeps") << QByteArray(R"({"error":"busy","data":{"peers":[]}})")
                                 << QStringList{"old"};
    QTest::newRow("malformed element keeps both lists")
        << QByteArray(R"({"data":{"tags":["A"],"peers":[{"id":"1"},{"id":2}]}})")
        << QStringList{"old"};
    QTest::newRow("null keeps") << QByteArray("NULL") << QStringList{"old"};
    QTest::newRow("no data keeps") << QByteArray("{}") << QStringList{"old"};
  }
  void loadAnswersThatKeepOrReplace() {
    QFETCH(QByteArray, answer);
    model->applyLoadAnswer(R"({"data":{"tags":["OLD"],"peers":[{"id":"old"}]}})");
    model->applyLoadAnswer(answer);
    QStringList ids;
    for (const Peer& p : model->peers()) ids << p.id;
    QTEST(ids, "ids");
    if (ids == QStringList{"old"}) QCOMPARE(model->tags(), QStringList{"OLD"});
  }

  void addSendsOneIdAndAddsLocally() {
    model->pullAb();
    model->addId("555123987");
    model->addId("123456789");  // already there once the load has answered
    QVERIFY(settled(*model));
    QCOMPARE(paths(), (QList<QByteArray>{"/api/ab/load/", "/api/ab/add/"}));
    QCOMPARE(bodyOf(cloud.server.requests()[1]),
             (QJsonObject{{"peers", QJsonArray{QJsonObject{{"id", "555123987"}}}}, {"ignore", false}}));
    QVERIFY(model->idContainBy("555123987"));
    QCOMPARE(model->peers().last().alias, QString());

    // Signed out: nothing is sent.
    link->user.clear();
    model->addId("444");
    QVERIFY(settled(*model));
    QCOMPARE(cloud.server.requests().size(), 2);
  }

  void addAnsweredNullAddsNothing() {
    cloud.server.setHandler([](const RecordedRequest&) -> std::optional<FakeRoute> {
      FakeRoute r;
      r.body = "NULL";
      return r;
    });
    model->addId("555123987");
    QVERIFY(settled(*model));
    QVERIFY(!model->idContainBy("555123987"));
    cloud.account.serveOn(cloud.server);
  }

  void detailAnswersShowTheirMessage() {
    // A request without a valid token: the cloud's credentials phrase.
    link->token = "revoked";
    model->applyLoadAnswer(R"({"data":{"tags":[],"peers":[{"id":"123456789"}]}})");
    model->addId("555123987");
    model->deletePeer("123456789");
    QVERIFY(settled(*model));
    QCOMPARE(link->errors,
             (QStringList{"tr:Please log in to add to your address book.",
                          "tr:Please log in to add to your address book."}));
    QVERIFY(!model->idContainBy("555123987"));
    QCOMPARE(model->detailMessage("Machine <b>limit</b> reached"),
             QString("Machine <b>limit</b> reached"));
    QCOMPARE(model->detailMessage("НЕ ПРЕДОСТАВЛЕНЫ УЧЕТНЫЕ ДАННЫЕ"),
             QString("tr:Please log in to add to your address book."));
  }

  void editRequestsKeepTheirOrder() {
    model->pullAb();
    QVERIFY(settled(*model));
    cloud.server.clearRequests();
    // The edit dialog's signed-in path: alias (with its reload), new tag, tag change.
    model->setPeerAlias("a_mac01", "Build Mac");
    bool tagged = false;
    model->addTag("HOME", [&] {
      model->changeTagForPeer("a_mac01", {"HOME"});
      tagged = true;
    });
    QVERIFY(settled(*model));
    QVERIFY(tagged);
    QCOMPARE(paths(), (QList<QByteArray>{"/api/ab/update/", "/api/ab/load/", "/api/tag/add/",
                                         "/api/ab/update/"}));
    const auto reqs = cloud.server.requests();
    QCOMPARE(bodyOf(reqs[0]), (QJsonObject{{"id", "a_mac01"}, {"tags", QJsonArray()}, {"alias", "Build Mac"}}));
    QCOMPARE(bodyOf(reqs[2]), (QJsonObject{{"tags", QJsonArray{"HOME"}}}));
    QCOMPARE(bodyOf(reqs[3]),
             (QJsonObject{{"id", "a_mac01"}, {"tags", QJsonArray{"HOME"}}, {"alias", "Build Mac"}}));
    // Both the alias and the tag reached the cloud and show here.
    const QJsonObject stored = cloud.account.addressBook(kAnna)[1].toObject();
    QCOMPARE(stored.value("alias").toString(), QString("Build Mac"));
    QCOMPARE(stored.value("tags").toArray(), QJsonArray{"HOME"});
    QCOMPARE(model->getPeerTags("a_mac01"), QStringList{"HOME"});
    QCOMPARE(model->getPeerAlias("a_mac01"), QString("Build Mac"));
    QVERIFY(model->tagContainBy("HOME"));
  }

  void aliasOfUnknownMachineSendsNothing() {
    model->setPeerAlias("nope", "x");
    model->changeTagForPeer("nope", {"X"});
    model->updatePeer("nope");
    QVERIFY(settled(*model));
    QVERIFY(cloud.server.requests().isEmpty());
  }

  void addTagShowsTheTagEvenWhenRefused() {
    link->token = "revoked";
    model->addTag("FAMILY");
    QVERIFY(settled(*model));
    QVERIFY(model->tagContainBy("FAMILY"));
    model->addTag("FAMILY");  // known: no second request
    QVERIFY(settled(*model));
    QCOMPARE(cloud.server.requests().size(), 1);
  }

  void deleteThenReload() {
    model->pullAb();
    bool deleted = false;
    model->deletePeer("123456789", [&] { deleted = true; });
    QVERIFY(settled(*model));
    QVERIFY(deleted);
    QCOMPARE(paths(), (QList<QByteArray>{"/api/ab/load/", "/api/ab/delete/", "/api/ab/load/"}));
    QCOMPARE(bodyOf(cloud.server.requests()[1]), (QJsonObject{{"id", "123456789"}}));
    QVERIFY(!model->idContainBy("123456789"));
    QVERIFY(model->idContainBy("a_mac01"));
  }

  void clearSendsNothing() {
    model->pullAb();
    QVERIFY(settled(*model));
    model->clear();
    QVERIFY(model->peers().isEmpty());
    QVERIFY(model->tags().isEmpty());
    QCOMPARE(cloud.server.requests().size(), 1);
  }
};

MV_QTEST_MAIN(AbModelTest)
#include "ab_model_test.moc"
