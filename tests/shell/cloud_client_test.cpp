#include "client/cloud_client.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include "fake_cloud_server.h"
#include "manual_delay.h"
#include "test_ca.h"
#include "test_main.h"

using mirvan::CloudClient;
using mirvan::CloudRequest;
using mirvan::CloudResponse;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeRoute;
using mirvan::testing::ManualDelay;
using mirvan::testing::TestCa;

namespace {

// Sends one request and waits for its response on this thread's event loop.
CloudResponse roundTrip(CloudClient& client, const CloudRequest& request) {
  std::optional<CloudResponse> got;
  client.send(request, &client, [&](const CloudResponse& r) { got = r; });
  if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000)) {
    CloudResponse none;
    none.error = "test: no response";
    return none;
  }
  return *got;
}

}  // namespace

class CloudClientTest : public QObject {
  Q_OBJECT

 private slots:
  void resolvesApiBase_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("base");
    const QString builtin = mirvan::mvBuiltinCloudAddress();
    QTest::newRow("empty") << "" << builtin;
    QTest::newRow("blank") << "  " << builtin;
    QTest::newRow("trailing slash") << " https://my.cloud.lan/ "
                                    << "https://my.cloud.lan";
    QTest::newRow("only one slash dropped") << "https://my.cloud.lan//"
                                            << "https://my.cloud.lan/";
    QTest::newRow("relay host") << "https://relay.example.net" << builtin;
    QTest::newRow("relay host upper case") << "https://RELAY.example.net/" << builtin;
    QTest::newRow("relay later in host") << "https://eu.relay.example.net"
                                         << "https://eu.relay.example.net";
    QTest::newRow("port kept") << "http://10.0.0.5:21114"
                               << "http://10.0.0.5:21114";
    QTest::newRow("no scheme") << "my.cloud.lan" << builtin;
    QTest::newRow("relative") << "/api" << builtin;
    QTest::newRow("other scheme") << "ftp://my.cloud.lan" << builtin;
    QTest::newRow("not a url") << "http://exa mple.com" << builtin;
  }
  void resolvesApiBase() {
    QFETCH(QString, site);
    QFETCH(QString, base);
    QCOMPARE(mirvan::mvResolveApiBase(site), base);
  }

  void sendsDefaultHeadersOnlyToTheCloud_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("otherOrigin");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("token to cloud") << "tok123" << false << QByteArray("Token tok123");
    QTest::newRow("no token") << "" << false << QByteArray();
    QTest::newRow("token kept from other origin") << "tok123" << true << QByteArray();
  }
  void sendsDefaultHeadersOnlyToTheCloud() {
    QFETCH(QString, token);
    QFETCH(bool, otherOrigin);
    QFETCH(QByteArray, authorization);
    FakeCloudServer cloud, other;
    QVERIFY(cloud.start());
    QVERIFY(other.start());
    cloud.setRoute("GET", "/api/currentUser", {200, R"({"name":"u"})"});
    other.setRoute("GET", "/api/currentUser", {200, R"({"name":"u"})"});
    CloudClient client(token, nullptr);
    client.setBaseAddress(cloud.baseUrl());
    CloudRequest req;
    req.path = otherOrigin ? other.baseUrl() + "/api/currentUser" : "/api/currentUser?x=1";
    const CloudResponse resp = roundTrip(client, req);
    QCOMPARE(resp.status, 200);
    FakeCloudServer& hit = otherOrigin ? other : cloud;
    QCOMPARE(hit.requests().size(), 1);
    const auto recorded = hit.requests().first();
    QCOMPARE(recorded.header("authorization"), authorization);
    QCOMPARE(recorded.header("content-type"), QByteArray("application/json"));
    if (!otherOrigin) QCOMPARE(recorded.target, QByteArray("/api/currentUser?x=1"));
  }

  void deliversEveryStatusAsResponse_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isJson");
    QTest::newRow("ok json") << 200 << QByteArray(R"({"a":1})") << true;
    QTest::newRow("created list") << 201 << QByteArray("[1,2]") << true;
    QTest::newRow("unauthorized") << 401 << QByteArray(R"({"error":"x"})") << true;
    QTest::newRow("not found") << 404 << QByteArray() << false;
    QTest::newRow("server error html") << 500 << QByteArray("<html>oops</html>") << false;
    QTest::newRow("bad gateway") << 502 << QByteArray("upstream") << false;
    QTest::newRow("truncated json") << 200 << QByteArray(R"({"a":)") << false;
  }
  void deliversEveryStatusAsResponse() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, isJson);
    FakeCloudServer cloud;
    QVERIFY(cloud.start());
    cloud.setRoute("POST", "/api/login", {status, body});
    CloudClient client("", nullptr);
    client.setBaseAddress(cloud.baseUrl());
    CloudRequest req;
    req.method = "POST";
    req.path = "/api/login";
    req.setJson(QJsonObject{{"username", "a"}});
    const CloudResponse resp = roundTrip(client, req);
    QVERIFY2(!resp.transportFailed(), qPrintable(resp.error));
    QCOMPARE(resp.status, status);
    QCOMPARE(resp.body, body);
    QString why;
    QCOMPARE(resp.json(&why).has_value(), isJson);
    if (!isJson) QVERIFY(why.contains("not JSON"));
    QCOMPARE(cloud.requests().first().body, QByteArray(R"({"username":"a"})"));
  }

  void timesOutPerRequest() {
    FakeCloudServer cloud;
    QVERIFY(cloud.start());
    cloud.setRoute("GET", "/slow", {200, "{}", "application/json", {}, 3000});
    CloudClient client("", nullptr);
    client.setBaseAddress(cloud.baseUrl());
    CloudRequest req;
    req.path = "/slow";
    req.timeoutMs = 150;
    const CloudResponse resp = roundTrip(client, req);
    QVERIFY(resp.transportFailed());
    QVERIFY(resp.timedOut);
    QCOMPARE(resp.status, 0);
  }

  void refusedConnectionIsATransportError() {
    FakeCloudServer gone;
    QVERIFY(gone.start());
    const QString url = gone.baseUrl();
    gone.stop();
    CloudClient client("", nullptr);
    client.setBaseAddress(url);
    const CloudResponse resp = roundTrip(client, CloudRequest{"GET", "/api"});
    QVERIFY(resp.transportFailed());
    QVERIFY(!resp.timedOut);
  }

  void dropsAnswerForDestroyedContext() {
    FakeCloudServer cloud;
    QVERIFY(cloud.start());
    cloud.setRoute("GET", "/a", {200, "{}", "application/json", {}, 100});
    CloudClient client("", nullptr);
    client.setBaseAddress(cloud.baseUrl());
    QSignalSpy finished(client.network(), &QNetworkAccessManager::finished);
    bool called = false;
    auto* owner = new QObject;
    client.send(CloudRequest{"GET", "/a"}, owner, [&](const CloudResponse&) { called = true; });
    delete owner;
    // The answer still arrives and is dropped.
    QTRY_COMPARE(finished.count(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!called);
  }

  // Certificates: the system's roots, or a server certificate equal to a core root.
  void certificateRule_data() {
    QTest::addColumn<QString>("server");  // "ca-signed" or "self-signed"
    QTest::addColumn<QString>("roots");   // what the core supplies
    QTest::addColumn<bool>("systemTrustsCa");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("unknown CA, no roots") << "ca-signed"
                                          << "none" << false << false;
    QTest::newRow("server cert among roots") << "self-signed"
                                             << "server" << false << true;
    QTest::newRow("one byte differs") << "self-signed"
                                      << "server-flipped" << false << false;
    QTest::newRow("CA among roots but leaf is not") << "ca-signed"
                                                    << "ca" << false << false;
    QTest::newRow("other roots only") << "self-signed"
                                      << "other" << false << false;
    QTest::newRow("system trusts the CA") << "ca-signed"
                                          << "none" << true << true;
  }
  void certificateRule() {
    QFETCH(QString, server);
    QFETCH(QString, roots);
    QFETCH(bool, systemTrustsCa);
    QFETCH(bool, accepted);
    TestCa ca;
    const auto cert = server == "ca-signed" ? ca.issueServer() : TestCa::selfSignedServer();
    FakeCloudServer cloud;
    QVERIFY(cloud.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem}));
    cloud.setRoute("GET", "/api/ping", {200, R"({"ok":true})"});

    std::vector<QByteArray> der;
    if (roots == "server") der = {TestCa::selfSignedServer().certDer, cert.certDer};
    if (roots == "server-flipped") {
      QByteArray flipped = cert.certDer;
      flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
      der = {flipped};
    }
    if (roots == "ca") der = {ca.root().certDer};
    if (roots == "other") der = {TestCa::selfSignedServer().certDer};
    int asked = 0;
    auto provider = [&] {
      ++asked;
      return der;
    };

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    if (systemTrustsCa) {
      QSslConfiguration conf = saved;
      conf.addCaCertificates({QSslCertificate(ca.root().certPem)});
      QSslConfiguration::setDefaultConfiguration(conf);
    }
    CloudClient client("", provider);
    client.setBaseAddress(cloud.baseUrl());
    const CloudResponse resp = roundTrip(client, CloudRequest{"GET", "/api/ping"});
    QSslConfiguration::setDefaultConfiguration(saved);

    QCOMPARE(!resp.transportFailed(), accepted);
    QCOMPARE(resp.status, accepted ? 200 : 0);
    // The core is asked only when the system's verification failed.
    QCOMPARE(asked > 0, !systemTrustsCa);
  }

  void siteUrlRefreshMovesBaseOnce_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("beforeLimit");
    QTest::addColumn<QString>("base");
    const QString builtin = mirvan::mvBuiltinCloudAddress();
    QTest::newRow("site url") << "https://my.cloud.lan/" << true << "https://my.cloud.lan";
    QTest::newRow("empty") << "" << true << builtin;
    QTest::newRow("relay") << "https://relay.x.lan" << true << builtin;
    QTest::newRow("too late") << "https://my.cloud.lan" << false << builtin;
  }
  void siteUrlRefreshMovesBaseOnce() {
    QFETCH(QString, answer);
    QFETCH(bool, beforeLimit);
    QFETCH(QString, base);
    CloudClient client("", nullptr);
    ManualDelay delay;
    std::function<void(QString)> reply;
    client.refreshSiteUrl([&](std::function<void(QString)> cb) { reply = std::move(cb); },
                          delay.fn());
    QCOMPARE(client.baseAddress(), mirvan::mvBuiltinCloudAddress());
    if (!beforeLimit) delay.fireAll();
    QCOMPARE(delay.asked, QList<int>{2000});
    reply(answer);
    QCOMPARE(client.baseAddress(), base);
    reply("https://second.lan");  // a second answer changes nothing
    QCOMPARE(client.baseAddress(), base);
  }

  void siteUrlGetterThatThrowsLeavesBase() {
    CloudClient client("", nullptr);
    ManualDelay delay;
    client.refreshSiteUrl([](std::function<void(QString)>) { throw std::runtime_error("x"); },
                          delay.fn());
    QCOMPARE(client.baseAddress(), mirvan::mvBuiltinCloudAddress());
  }

  // A client replaced by a newer one (the token changed) still delivers the answer
  // of a request it had sent, then goes away.
  void retiredClientDeliversPendingAnswers() {
    FakeCloudServer server;
    QVERIFY(server.start());
    FakeRoute slow{200, R"({"ok":true})"};
    slow.delayMs = 100;
    server.setRoute("POST", "/api/user/", slow);
    QPointer<CloudClient> client = new CloudClient("tok", nullptr);
    client->setBaseAddress(server.baseUrl());
    QObject context;
    std::optional<CloudResponse> got;
    CloudRequest request;
    request.method = "POST";
    request.path = "/api/user/";
    client->send(request, &context, [&](const CloudResponse& r) { got = r; });
    QCOMPARE(client->pendingRequests(), 1);
    client->retire();
    QVERIFY(client);
    QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    QCOMPARE(got->status, 200);
    QVERIFY(QTest::qWaitFor([&] { return client.isNull(); }, 10000));

    QPointer<CloudClient> idle = new CloudClient("", nullptr);
    idle->retire();
    QVERIFY(QTest::qWaitFor([&] { return idle.isNull(); }, 10000));
  }
};

MV_QTEST_GUILESS_MAIN(CloudClientTest)
#include "cloud_client_test.moc"
