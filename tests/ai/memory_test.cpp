// Client memory over an in-memory option store and a loopback TLS stand-in for the
// cloud: the local form's reading rules, session and summary records (also when
// their writes overlap), the context line, and push and pull with sync on and off,
// merged by last_seen_unix.
#include <QNetworkReply>
#include <QtTest>

#include "ai_fakes.h"
#include "fake_cloud_server.h"
#include "models/ai/client_memory.h"
#include "pump_until.h"
#include "test_main.h"
#include "tls_stand_in.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::pumpUntil;

namespace {

constexpr const char* kPath = "/cloud.test/api/ai/client-memory/";

struct MemoryFixture {
  mirvan::testing::TestCa ca;
  FakeCloudServer cloud;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  QString accessToken = "tok";
  MvAccessToken token = [this] { return accessToken; };

  MemoryFixture() { mirvan::testing::serveOverTls(cloud, ca, *env); }
  QString stored(const QString& peer) const {
    return options->local.value(kClientMemoryKeyPrefix + peer);
  }
  int pull() {
    std::optional<int> got;
    pullClientMemories(env, token, [&](int n) { got = n; });
    if (!pumpUntil([&] { return got.has_value(); })) return -1;
    return *got;
  }
};

FakeRoute memories(int status, const QByteArray& body) {
  FakeRoute r;
  r.status = status;
  r.body = body;
  return r;
}

}  // namespace

class MemoryTest : public QObject {
  Q_OBJECT

 private slots:
  void readingTheLocalForm() {
    QCOMPARE(mvParseClientMemory("{\"sessions\": 3, \"notes\": null}"),
             (ClientMemory{"", 0, 3, "", ""}));
    for (const char* bad : {"", "[]", "not json", "{\"sessions\": \"3\"}", "{\"lastSummary\": 5}",
                            "{\"lastSeenUnix\": 1.5}"})
      QVERIFY2(!mvParseClientMemory(bad), bad);
    const ClientMemory m{"123456789", 5, 2, "Disk \"full\"", "n"};
    QCOMPARE(mvClientMemoryLocalJson(m),
             "{\"peerId\":\"123456789\",\"lastSeenUnix\":5,\"sessions\":2,\"lastSummary\":"
             "\"Disk \\\"full\\\"\",\"notes\":\"n\"}");
    QCOMPARE(mvParseClientMemory(mvClientMemoryLocalJson(m)), m);
    QCOMPARE(mvClientMemoryCloudJson(m),
             "{\"peer_id\":\"123456789\",\"sessions\":2,\"last_seen_unix\":5,\"last_summary\":"
             "\"Disk \\\"full\\\"\",\"notes\":\"n\"}");
  }

  void sessionsAndSummaries() {
    MemoryFixture f;
    QCOMPARE(memoryContextLine(loadClientMemory(*f.env, "123456789")), "");
    f.options->local[kClientMemoryKeyPrefix + QString("123456789")] = "[]";  // overwritten
    recordSessionStart(f.env, f.token, "123456789");
    QCOMPARE(loadClientMemory(*f.env, "123456789"),
             (ClientMemory{"123456789", 1700000000, 1, "", ""}));
    QCOMPARE(memoryContextLine(loadClientMemory(*f.env, "123456789")),
             "Prior support history for this machine: 1 past session(s).");

    // Both updates read before either write lands; neither change is lost.
    f.options->holdWrites = true;
    f.env->clock.advance(60'000);
    recordSessionStart(f.env, f.token, "123456789");
    const QString report = QString(150, 'a') + "\n" + QString(349, 'b');
    recordSessionSummary(f.env, f.token, "123456789", report);
    f.options->releaseWrites();
    f.options->releaseWrites();
    const auto m = loadClientMemory(*f.env, "123456789");
    QCOMPARE(m->sessions, 2);
    QCOMPARE(m->lastSeenUnix, 1700000060);
    QCOMPARE(m->lastSummary, report.left(200));
    QCOMPARE(memoryContextLine(m),
             "Prior support history for this machine: 2 past session(s). "
             "Last summary: " +
                 report.left(200));
    QCOMPARE(f.cloud.requests().size(), 0);  // sync is off
  }

  void pushAfterEachSaveWhileSyncIsOn() {
    MemoryFixture f;
    setAiMemorySync(f.env, true);
    QCOMPARE(f.options->local.value(kAiMemorySyncKey), "Y");
    f.cloud.setRoute("POST", kPath, memories(200, "{}"));
    recordSessionStart(f.env, f.token, "123456789");
    QVERIFY(pumpUntil([&] { return f.cloud.requests().size() == 1; }));
    // The answer too: a request still open when the window goes keeps its timer.
    QVERIFY(pumpUntil([&] { return f.env->network()->findChildren<QNetworkReply*>().isEmpty(); }));
    const auto sent = f.cloud.requests().first();
    QCOMPARE(sent.header("authorization"), "Token tok");
    QCOMPARE(sent.body, mvClientMemoryCloudJson({"123456789", 1700000000, 1, "", ""}));

    f.accessToken.clear();  // signed out: nothing leaves
    recordSessionStart(f.env, f.token, "123456789");
    setAiMemorySync(f.env, false);
    QCOMPARE(f.options->local.value(kAiMemorySyncKey), "");
    f.accessToken = "tok";
    recordSessionStart(f.env, f.token, "123456789");
    QCOMPARE(f.pull(), 0);
    QCOMPARE(f.cloud.requests().size(), 1);
  }

  void pullMergesByLastSeen() {
    MemoryFixture f;
    setAiMemorySync(f.env, true);
    f.options->local[kClientMemoryKeyPrefix + QString("111111111")] =
        mvClientMemoryLocalJson({"111111111", 500, 7, "local", ""});
    f.options->local[kClientMemoryKeyPrefix + QString("222222222")] =
        mvClientMemoryLocalJson({"222222222", 500, 7, "local", ""});
    f.cloud.setRoute("GET", kPath, memories(200, R"({"memories": [
      {"peer_id": "111111111", "sessions": 9, "last_seen_unix": 500, "last_summary": "cloud"},
      {"peer_id": "222222222", "sessions": 9, "last_seen_unix": 501, "last_summary": "cloud"},
      5,
      {"peer_id": "", "sessions": 1},
      {"peer_id": "../../x", "sessions": 1, "last_seen_unix": 9},
      {"peer_id": "333333333", "notes": "kept", "last_summary": null}
    ]})"));
    QCOMPARE(f.pull(), 2);
    QCOMPARE(loadClientMemory(*f.env, "111111111")->lastSummary, "local");
    QCOMPARE(loadClientMemory(*f.env, "222222222"),
             (ClientMemory{"222222222", 501, 9, "cloud", ""}));
    QCOMPARE(loadClientMemory(*f.env, "333333333")->notes, "kept");
    QVERIFY(!f.options->local.contains(kClientMemoryKeyPrefix + QString("../../x")));
    QCOMPARE(f.cloud.requests().first().header("authorization"), "Token tok");
    QVERIFY(f.cloud.requests().first().body.isEmpty());
  }

  void pullFailuresChangeNothing() {
    struct Case {
      int status;
      QByteArray body;
      bool logged;
    } cases[] = {{204, "", false},
                 {500, "{}", false},
                 {200, "[1]", true},
                 {200, R"({"memories": {}})", true},
                 {200, R"({"memories": [{"peer_id": "123456789", "sessions": "9"}]})", true}};
    for (const Case& c : cases) {
      MemoryFixture f;
      setAiMemorySync(f.env, true);
      f.cloud.setRoute("GET", kPath, memories(c.status, c.body));
      QCOMPARE(f.pull(), 0);
      QVERIFY(!f.options->local.contains(kClientMemoryKeyPrefix + QString("123456789")));
      QCOMPARE(f.env->logs.join("").contains("pullClientMemories: "), c.logged);
    }
  }
};

MV_QTEST_GUILESS_MAIN(MemoryTest)
#include "memory_test.moc"
