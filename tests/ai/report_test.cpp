// The session report: the user text line by line, the upload body's key order, the
// generation's states against a provider stand-in, and both uploads over loopback
// TLS (the cloud's reports endpoint and a webhook) with every status text, the
// secret header, the time-out on the window's clock, and the webhook's refusal of
// plain-HTTP hosts and redirects.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "ai_fakes.h"
#include "client/cloud_client.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/session_report.h"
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

constexpr const char* kProvider = "/openrouter.ai/api/v1/chat/completions";

FakeRoute status(int code, int delayMs = 0) {
  FakeRoute r;
  r.status = code;
  r.body = "{}";
  r.delayMs = delayMs;
  if (code / 100 == 3) r.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
  return r;
}

FakeRoute answer(const QString& text) {
  FakeRoute r;
  r.body = QJsonDocument(
               QJsonObject{{"choices",
                            QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}}})
               .toJson(QJsonDocument::Compact);
  return r;
}

SessionReportContext context() {
  SessionReportContext c;
  c.host = "reception-imac";
  c.platform = "macOS";
  c.durationSeconds = 3725;
  c.startedUnix = 1765000000;
  return c;
}

struct ReportFixture {
  mirvan::testing::TestCa ca;
  FakeCloudServer cloud;  // providers and the cloud service, by host path
  FakeCloudServer hook;   // the help desk's webhook
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);

  ReportFixture() {
    const auto cert = mirvan::testing::serveOverTls(cloud, ca, *env);
    hook.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem});
    env->secrets["mirvan-ai-key-openrouter"] = "k";
  }

  ReportState report(const SessionReportContext& c = context()) {
    std::optional<ReportState> got;
    runReport(*stores, c, [&](ReportState s) { got = s; });
    if (!pumpUntil([&] { return got.has_value(); }, 20000)) return ReportState::error("test");
    return *got;
  }
  template <class Push>
  QString push(Push push) {
    std::optional<QString> got;
    push([&](const QString& e) { got = e; });
    if (!pumpUntil([&] { return got.has_value(); }, 20000)) return "test: no answer";
    return *got;
  }
  QString toCabinet(const QString& token) {
    return push([&](MvReportPushDone d) {
      pushReportToCabinet(*env, token, "# Edited", context(), std::move(d));
    });
  }
  QString toWebhook() {
    return push(
        [&](MvReportPushDone d) { pushReportWebhook(*env, "# Edited", context(), std::move(d)); });
  }
};

}  // namespace

class ReportTest : public QObject {
  Q_OBJECT

 private slots:
  void userTextLineByLine() {
    SessionReportContext c = context();
    c.durationSeconds = 59;
    QCOMPARE(buildReportPrompt(c),
             "SESSION CONTEXT\nHost: reception-imac (macOS)\nDuration: 0 min 59 s\nWrite the "
             "report now.\n");
    c.durationSeconds = 60;
    QVERIFY(buildReportPrompt(c).contains("\nDuration: 1 min 0 s\n"));
    c.durationSeconds = 3725;
    c.triageSummary = "Prior support history for this machine: 3 past session(s).\nDisk full.";
    c.findings = {"high: Disk almost full — / 98% used"};
    c.chatLines = {"Anna: hello", "42: thanks"};
    QCOMPARE(buildReportPrompt(c),
             "SESSION CONTEXT\nHost: reception-imac (macOS)\nDuration: 62 min 5 s\nAI triage "
             "summary: Prior support history for this machine: 3 past session(s).\nDisk "
             "full.\nFindings:\n- high: Disk almost full — / 98% used\nIn-session chat:\n  Anna: "
             "hello\n  42: thanks\nWrite the report now.\n");
    QVERIFY(aiReportSystemPromptFor().contains("concise session report for Mirvan (a"));
    QCOMPARE(aiReportSystemPromptFor().size(), 431);  // "Mirvan" is one letter longer
  }

  void bodyKeysInOrder() {
    QCOMPARE(mvReportBody("# R\n\"x\"", context()),
             "{\"host\":\"reception-imac\",\"platform\":\"macOS\",\"started_unix\":1765000000,"
             "\"duration_seconds\":3725,\"report_markdown\":\"# R\\n\\\"x\\\"\"}");
  }

  void generationStates() {
    {
      ReportFixture f;
      f.env->secrets.clear();
      const ReportState s = f.report();
      QCOMPARE(s.kind, ReportKind::gated);
      QCOMPARE(s.message, "Add an API key in AI settings");
      QCOMPARE(f.cloud.requests().size(), 0);
    }
    struct Case {
      FakeRoute route;
      ReportKind kind;
      const char* text;
    } cases[] = {
        {answer("\n\n  ## Problem\nDisk full.  \n"), ReportKind::ready, "## Problem\nDisk full."},
        // White space only: the completion itself already fails on it.
        {answer("\n\n\n"), ReportKind::error, "AI returned an empty response."},
        {status(401), ReportKind::error, "AI provider rejected the API key."},
    };
    for (const Case& c : cases) {
      ReportFixture f;
      f.cloud.setRoute("POST", kProvider, c.route);
      const ReportState s = f.report();
      QCOMPARE(s.kind, c.kind);
      QCOMPARE(c.kind == ReportKind::ready ? s.markdown : s.message, c.text);
      QCOMPARE(f.stores->usage().snapshot().value("report").calls, 1);
    }
  }

  void saveToTheAccount() {
    ReportFixture f;
    QCOMPARE(f.toCabinet(""), "Sign in on this machine to save reports");
    QCOMPARE(f.cloud.requests().size(), 0);
    struct Case {
      int status;
      const char* text;
    } cases[] = {{201, ""},
                 {302, "Saving failed (HTTP 302)"},
                 {403, "Sign in on this machine to save reports"},
                 {401, "Sign in on this machine to save reports"},
                 {500, "Saving failed (HTTP 500)"}};
    for (const Case& c : cases) {
      f.cloud.setRoute("POST", "/cloud.test/api/reports/", status(c.status));
      QCOMPARE(f.toCabinet("tok"), c.text);
    }
    const auto sent = f.cloud.requests().first();
    QCOMPARE(sent.header("authorization"), "Token tok");
    QCOMPARE(sent.header("content-type"), "application/json");
    QCOMPARE(sent.body, mvReportBody("# Edited", context()));

    f.cloud.setRoute("POST", "/cloud.test/api/reports/", status(200, 600000));
    std::optional<QString> got;
    pushReportToCabinet(*f.env, "tok", "x", context(), [&](const QString& e) { got = e; });
    QVERIFY(pumpUntil([&] { return f.cloud.requests().size() == 6; }));
    f.env->clock.advance(kReportUploadTimeoutMs);
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QCOMPARE(*got, "Couldn't reach your Mirvan account");
  }

  void sendToTheWebhook() {
    ReportFixture f;
    QCOMPARE(f.toWebhook(), "Set a ticket webhook URL in AI settings");
    const QString url = f.hook.baseUrl() + "/ticket";
    setReportWebhookUrl(f.env, "  " + url + "  ");
    QCOMPARE(reportWebhookUrl(*f.env), url);
    setReportWebhookSecret(f.env, "   ");
    QCOMPARE(reportWebhookSecret(*f.env), "");

    f.hook.setRoute("POST", "/ticket", status(200));
    QCOMPARE(f.toWebhook(), "");
    QVERIFY(!f.hook.requests().last().headers.contains("x-zolta-secret"));
    setReportWebhookSecret(f.env, " s3cret ");
    QCOMPARE(f.toWebhook(), "");
    QCOMPARE(f.hook.requests().last().header("x-zolta-secret"), "s3cret");
    QCOMPARE(f.hook.requests().last().body, mvReportBody("# Edited", context()));

    // A redirect is an answer, not a way elsewhere.
    for (int code : {302, 500}) {
      f.hook.clearRequests();
      f.hook.setRoute("POST", "/ticket", status(code));
      QCOMPARE(f.toWebhook(), QString("Webhook returned HTTP %1").arg(code));
      QCOMPARE(f.hook.requests().size(), 1);
    }

    // The secret and the report never travel in the clear to another machine.
    f.hook.clearRequests();
    for (const QString& bad :
         {QString("127.0.0.1:%1/ticket").arg(f.hook.port()), QString("http://example.com/t"),
          QString("ftp://127.0.0.1/t"), QString("https://")}) {
      setReportWebhookUrl(f.env, bad);
      QCOMPARE(f.toWebhook(), "Webhook request failed");
    }
    QCOMPARE(f.hook.requests().size(), 0);
    QVERIFY(mvWebhookUrlAllowed("http://127.0.0.1:9/t"));
    QVERIFY(mvWebhookUrlAllowed("http://localhost/t"));
    QVERIFY(mvWebhookUrlAllowed("http://[::1]:9/t"));
    QVERIFY(mvWebhookUrlAllowed("https://desk.example.com/hook"));
  }
};

MV_QTEST_GUILESS_MAIN(ReportTest)
#include "report_test.moc"
