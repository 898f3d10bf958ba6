// This machine's fleet: membership and leave messages, the cloud's base address,
// and the fleet key fetched from a fake cloud on loopback into the secret store.
#include "models/ai/fleet.h"

#include <QTcpServer>
#include <QtTest>

#include "ai_fakes.h"
#include "fake_cloud_server.h"
#include "models/ai/kill_grant.h"
#include "models/ai/mv_fleet_status.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;

class FleetTest : public QObject {
  Q_OBJECT

 private slots:
  void membership() {
    struct Case {
      const char* json;
      bool enrolled;
      QString owner, label, who;
    };
    const QList<Case> cases = {
        {R"({"enrolled":true,"owner":"Acme IT","label":"Front desk"})", true, "Acme IT",
         "Front desk", "Acme IT · Front desk"},
        {R"({"enrolled":true,"owner":"  Anna  ","label":7})", true, "Anna", "", "Anna"},
        {R"({"enrolled":true})", true, "", "", ""},
        {R"({"enrolled":"true","owner":"x"})", false, "", "", ""},
        {R"({"owner":"x"})", false, "", "", ""},
        {"[true]", false, "", "", ""},
        {"not json", false, "", "", ""},
    };
    for (const Case& c : cases) {
      const MvFleetStatus s = MvFleetStatus::parse(c.json);
      QVERIFY2(
          s.enrolled == c.enrolled && s.owner == c.owner && s.label == c.label && s.who() == c.who,
          c.json);
    }
  }

  void leaving() {
    struct Case {
      const char* json;
      std::optional<QString> error;
      QString text;
    };
    const QList<Case> cases = {
        {R"({"ok":true})", std::nullopt, "This device left the fleet"},
        {R"({"ok":false,"error":"cancelled"})", "cancelled",
         "Administrator confirmation was cancelled"},
        {R"({"ok":false,"error":"refused"})", "refused",
         "The cabinet refused to remove this device from the fleet"},
        {R"({"error":"unreachable"})", "unreachable",
         "Could not reach the cabinet - try again later"},
        {R"({"ok":false,"error":"disk full"})", "failed", "Could not leave the fleet"},
        {R"({"ok":"true"})", "failed", "Could not leave the fleet"},
        {"", "failed", "Could not leave the fleet"},
    };
    for (const Case& c : cases) {
      QVERIFY2(mvFleetLeaveError(c.json) == c.error, c.json);
      QVERIFY2(mvFleetLeaveText(c.json) == c.text, c.json);
      QVERIFY2(mvFleetLeft(c.json) == !c.error, c.json);
    }
  }

  void siteBase() {
    const QString builtIn = "https://cloud.example";
    QCOMPARE(mvKillGrantBase("https://site.example/", builtIn), "https://site.example");
    QCOMPARE(mvKillGrantBase(" https://site.example// ", builtIn), "https://site.example/");
    QCOMPARE(mvKillGrantBase("  ", builtIn), builtIn);
  }

  void fleetKey() {
    FakeCloudServer cloud;
    QVERIFY(cloud.start());
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    FakeAiEnv env(options, &ledger);
    env.secrets[kFleetKeySecret] = "old-key";
    auto fetch = [&](const QString& token, const QString& base) {
      std::optional<std::optional<QString>> got;
      MirvanAiFleetKey::fetch(env, token, base, [&](std::optional<QString> key) { got = key; });
      if (!mirvan::testing::pumpUntil([&] { return got.has_value(); }))
        return QString("<no answer>");
      return got->value_or("<none>");
    };
    const QString path = "/api/ai/fleet-key/";

    // Signed out: the stored key, nothing sent.
    QCOMPARE(fetch("", cloud.baseUrl()), "old-key");
    QCOMPARE(cloud.requests().size(), 0);

    struct Case {
      int status;
      QByteArray body;
      QString answer;
      bool logged;
    };
    const QList<Case> cases = {
        {200, R"({"key":""})", "old-key", false},
        {403, R"({"key":"nope"})", "old-key", false},
        {200, "<html>", "old-key", true},
        {200, R"({"key":"fleet-2"})", "fleet-2", false},
    };
    for (const Case& c : cases) {
      env.logs.clear();
      cloud.setRoute("GET", path.toUtf8(), FakeRoute{c.status, c.body});
      QCOMPARE(fetch("tok", cloud.baseUrl()), c.answer);
      QCOMPARE(!env.logs.isEmpty(), c.logged);
    }
    QCOMPARE(env.secrets.value(kFleetKeySecret), "fleet-2");
    QCOMPARE(cloud.requests().last().path, path.toUtf8());
    QCOMPARE(cloud.requests().last().header("authorization"), "Token tok");

    // Nobody listening: the stored key, and the failure in the log.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString gone = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    env.logs.clear();
    QCOMPARE(fetch("tok", gone), "fleet-2");
    QCOMPARE(env.logs.size(), 1);
    QVERIFY(env.logs.first().startsWith("MirvanAiFleetKey: fetch failed: "));
  }
};

MV_QTEST_MAIN(FleetTest)
#include "fleet_test.moc"
