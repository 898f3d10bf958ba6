// The account model against the fake cloud account over TLS, with a window link
// of our own: options and token in memory, the real cloud client.
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>
#include <algorithm>

#include "client/cloud_client.h"
#include "cloud_fixture.h"
#include "fake_user_link.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

// An address book that only counts its clears.
class FakeAb : public QObject {
  Q_OBJECT
 public:
  int clears = 0;
  Q_INVOKABLE void clear() { ++clears; }
};

struct Setup {
  CloudFixture cloud;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>(&cloud);

  Setup() {
    cloud.start();
    link->site = cloud.url();
    cloud.account.addUser({"anna@example.test", "pw", "Anna Petrova", "anna", {}, {}});
    cloud.account.addUser({"mail@example.test", "pw", "", "", {}, {}});
  }
  std::unique_ptr<UserModel> model(FFI* session = nullptr) {
    return std::make_unique<UserModel>(session, link);
  }
  int requestsTo(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : cloud.server.requests()) n += r.path == path;
    return n;
  }
};

}  // namespace

class UserModelTest : public QObject {
  Q_OBJECT

 private slots:
  void noTokenSendsNothingAndClearsTheCache() {
    Setup s;
    s.link->options.insert("user_info", R"({"username":"old"})");
    auto m = s.model();
    QCOMPARE(m->userName(), QString("old"));  // the cached name shows first
    QVERIFY(QTest::qWaitFor([&] { return m->userName().isEmpty(); }, 5000));
    QCOMPARE(s.link->options.value("user_info"), QString());
    QVERIFY(s.cloud.server.requests().isEmpty());
  }

  void signedInUserAndDevice_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::newRow("full name") << "anna@example.test" << "Anna Petrova";
    QTest::newRow("e-mail when no names") << "mail@example.test" << "mail@example.test";
  }
  void signedInUserAndDevice() {
    QFETCH(QString, email);
    QFETCH(QString, name);
    Setup s;
    s.link->token = s.cloud.account.issueToken(email);
    auto m = s.model();
    QSignalSpy named(m.get(), &UserModel::userNameChanged);
    QVERIFY(QTest::qWaitFor([&] { return m->loggedIn(); }, 10000));
    QCOMPARE(m->userName(), name);
    const QJsonObject cached =
        QJsonDocument::fromJson(s.link->options.value("user_info").toUtf8()).object();
    QCOMPARE(cached.value("email").toString(), email);
    QVERIFY(requested(s.cloud.server, 2));
    QVERIFY(QTest::qWaitFor([&] { return !s.cloud.account.registrations().isEmpty(); }, 10000));
    const auto reg = s.cloud.account.registrations().first();
    QCOMPARE(reg.serverId, QString("731604225"));
    QCOMPARE(reg.uuid, QString("uuid-1"));
    const auto user = s.cloud.server.requests().first();
    QCOMPARE(user.path, QByteArray("/api/user/"));
    QCOMPARE(user.header("authorization"), "Token " + s.link->token.toUtf8());
    QCOMPARE(QJsonDocument::fromJson(user.body).object(),
             (QJsonObject{{"id", "731604225"}, {"uuid", "uuid-1"}}));
    QCOMPARE(named.size(), 1);
  }

  void answersByStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("401") << 401 << QByteArray(R"({"detail":"x"})") << true;
    QTest::newRow("400") << 400 << QByteArray("") << true;
    QTest::newRow("500 without error or user") << 500 << QByteArray(R"({"a":1})") << false;
    QTest::newRow("error text") << 200 << QByteArray(R"({"error":"nope","user":{"username":"x"}})")
                                << false;
    QTest::newRow("name of the wrong type") << 200 << QByteArray(R"({"user":{"full_name":5}})")
                                            << false;
    QTest::newRow("not json") << 200 << QByteArray("<html>") << false;
  }
  void answersByStatus() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, signedOut);
    Setup s;
    s.cloud.server.setHandler({});  // the scripted route answers
    s.cloud.server.setRoute("POST", "/api/user/", FakeRoute{status, body});
    auto m = s.model();  // no token yet: no request
    QVERIFY(QTest::qWaitFor([&] { return s.link->pendingWrites == 0; }, 5000));
    s.link->token = "tok";
    s.link->options.insert("user_info", R"({"username":"cached"})");
    bool done = false;
    m->refreshCurrentUser([&] { done = true; });
    QCOMPARE(m->userName(), QString("cached"));
    QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
    QCOMPARE(s.cloud.server.requests().size(), 1);
    if (signedOut) {
      QVERIFY(!m->loggedIn());
      QCOMPARE(s.link->token, QString());
      QCOMPARE(s.link->options.value("user_info"), QString());
    } else {
      QCOMPARE(m->userName(), QString("cached"));
      QCOMPARE(s.link->token, QString("tok"));
      QCOMPARE(s.link->options.value("user_info"), QString(R"({"username":"cached"})"));
    }
  }

  void cachedRecords_data() {
    QTest::addColumn<QString>("cached");
    QTest::addColumn<QString>("name");
    QTest::newRow("white space") << "  \n" << "";
    QTest::newRow("json null") << "null" << "";
    QTest::newRow("user name") << R"({"username":"anna"})" << "anna";
    QTest::newRow("no user name") << R"({"email":"a@b"})" << "";
  }
  void cachedRecords() {
    QFETCH(QString, cached);
    QFETCH(QString, name);
    Setup s;
    s.cloud.account.setAnswerDelayMs(2000);  // the cloud's answer comes too late to matter
    s.link->token = "unknown";
    s.link->options.insert("user_info", cached);
    auto m = s.model();
    QCOMPARE(m->getUserName(), name);
    QVERIFY(requested(s.cloud.server, 1));  // the request goes out as usual
  }

  void permissions() {
    Setup s;
    auto m = s.model();
    QVERIFY(s.link->permissionsHandler);
    QSignalSpy changed(m.get(), &UserModel::permissionsChanged);
    s.link->permissionsHandler({{"permissions", R"(["addressbook.add_address","x"])"}});
    QVERIFY(m->canAddToAb());
    s.link->permissionsHandler({{"permissions", "not json"}});
    s.link->permissionsHandler({{"permissions", R"(["a",5])"}});
    s.link->permissionsHandler({{"other", "[]"}});
    QVERIFY(m->canAddToAb());  // invalid events keep the list
    s.link->permissionsHandler({{"permissions", "[]"}});
    QVERIFY(!m->canAddToAb());
    QCOMPARE(changed.size(), 2);
    // The model takes its own registration with it, and no other.
    m.reset();
    QCOMPARE(s.link->unregistered, QList<quint64>{1});
  }

  void logOutRevokesAndClears() {
    Setup s;
    FFI::setSlotFactory(FFI::Slot::ab, [](FFI&) { return std::make_unique<FakeAb>(); });
    FFI session;
    FFI::setSlotFactory(FFI::Slot::ab, {});
    s.link->token = s.cloud.account.issueToken("anna@example.test");
    const QString token = s.link->token;
    s.link->options.insert("selected-tags", "work");
    auto m = s.model(&session);
    QVERIFY(QTest::qWaitFor([&] { return m->loggedIn(); }, 10000));
    bool done = false;
    m->logOut([&] { done = true; });
    QVERIFY(s.link->noticeOpen());
    QCOMPARE(s.link->loading.last(), QString("Waiting"));
    QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
    QVERIFY(!s.cloud.account.tokenValid(token));
    // The device registration that signing in started may reach the server after
    // the logout on a busy machine, so the logout is looked for, not taken last.
    const auto requests = s.cloud.server.requests();
    const auto logout = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) {
      return r.path == QByteArray("/api/logout/");
    });
    QVERIFY(logout != requests.rend());
    QCOMPARE(logout->header("authorization"), "Token " + token.toUtf8());
    const QUrlQuery form(QString::fromUtf8(logout->body));
    QCOMPARE(form.queryItemValue("id"), QString("731604225"));
    QCOMPARE(form.queryItemValue("uuid"), QString("uuid-1"));
    QCOMPARE(s.link->token, QString());
    QCOMPARE(s.link->options.value("user_info"), QString());
    QCOMPARE(s.link->options.value("selected-tags"), QString());
    QCOMPARE(s.link->options.value("peer-tab-index"), QString("0"));
    QVERIFY(!m->loggedIn());
    QVERIFY(!s.link->noticeOpen());
    QCOMPARE(qobject_cast<FakeAb*>(session.slot(FFI::Slot::ab))->clears, 1);
  }

  void logOutWithTheCloudDownOrSlow_data() {
    QTest::addColumn<bool>("down");
    QTest::newRow("cloud down") << true;
    QTest::newRow("cloud slower than the limit") << false;
  }
  void logOutWithTheCloudDownOrSlow() {
    QFETCH(bool, down);
    Setup s;
    s.link->token = s.cloud.account.issueToken("anna@example.test");
    auto m = s.model();
    QVERIFY(QTest::qWaitFor([&] { return m->loggedIn(); }, 10000));
    if (down) {
      s.cloud.server.stop();
    } else {
      s.cloud.account.setAnswerDelayMs(5000);
    }
    bool done = false;
    m->logOut([&] { done = true; }, 3000);
    if (!down) {
      QVERIFY(requested(s.cloud.server, 3));
      QVERIFY(!done);
      s.link->clock.advance(3000);  // the limit, on the test's clock
    }
    QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
    QVERIFY(!m->loggedIn());
    QCOMPARE(s.link->token, QString());
    QVERIFY(!s.link->noticeOpen());
  }

  // A refresh that left before a sign-out must not sign the user back in when its
  // answer arrives afterwards.
  void lateUserAnswerAfterSignOut() {
    Setup s;
    auto m = s.model();  // no token yet: no request
    QVERIFY(QTest::qWaitFor([&] { return s.link->pendingWrites == 0; }, 5000));
    s.link->token = s.cloud.account.issueToken("anna@example.test");
    s.cloud.account.setAnswerDelayMs(400);
    bool refreshed = false;
    m->refreshCurrentUser([&] { refreshed = true; });
    QVERIFY(requested(s.cloud.server, 1));
    bool signedOut = false;
    m->logOut([&] { signedOut = true; }, 100);
    s.link->clock.advance(100);
    QVERIFY(QTest::qWaitFor([&] { return signedOut; }, 10000));
    QVERIFY(!refreshed);
    QVERIFY(QTest::qWaitFor([&] { return refreshed; }, 10000));  // the user answer came
    QVERIFY(!m->loggedIn());
    QCOMPARE(s.link->token, QString());
    QCOMPARE(s.link->options.value("user_info"), QString());
  }

  void everyTokenChangeRebuildsTheClient() {
    Setup s;
    s.link->token = s.cloud.account.issueToken("anna@example.test");
    const int atStart = s.link->rebuilds;
    auto m = s.model();
    QCOMPARE(s.link->rebuilds, atStart + 1);  // the refresh reads the token
    QVERIFY(QTest::qWaitFor([&] { return m->loggedIn(); }, 10000));
    m->resetToken();
    QCOMPARE(s.link->rebuilds, atStart + 2);
  }
};

MV_QTEST_MAIN(UserModelTest)
#include "user_model_test.moc"
