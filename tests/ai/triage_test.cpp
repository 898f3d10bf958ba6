// The AI triage against a loopback stand-in for the provider: the gate before any
// request, one completion when the answer parses, exactly one re-ask when it does
// not, no re-ask after a failed request or a wrongly typed answer, and one counted
// "triage" call each time.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "ai_fakes.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_triage.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::pumpUntil;

namespace {

constexpr const char* kTriagePath = "/openrouter.ai/api/v1/chat/completions";

FakeRoute triageAnswer(const QString& text, int status = 200) {
  FakeRoute r;
  r.status = status;
  r.body = QJsonDocument(
               QJsonObject{{"choices",
                            QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}},
                           {"usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
               .toJson(QJsonDocument::Compact);
  return r;
}

const char* kGood =
    "```json\n{\"summary\": \"Disk full.\", \"issues\": [{\"title\": \"Free "
    "space\", \"fix_steps\": [\"Empty trash\"], \"severity\": \"high\", "
    "\"confidence\": 0.9}]}\n```";

struct TriageFixture {
  FakeCloudServer server;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores;
  Diagnostics d;

  TriageFixture() {
    server.start();
    env->routeBase = server.baseUrl();
    env->secrets["mirvan-ai-key-openrouter"] = "k";
    stores = MvAiStores::create(env);
    d.platform = "macos";
    d.disks = {{"/", 99}};
    d.online = d.gatewayReachable = true;
  }

  AiTriageState run() {
    std::optional<AiTriageState> got;
    runAiTriage(*stores, d, evaluateRules(d), [&](AiTriageState s) { got = std::move(s); });
    if (!pumpUntil([&] { return got.has_value(); }, 10000))
      return AiTriageState::error("test: no answer");
    return *got;
  }
  // The user texts the provider was sent, in order.
  QStringList userTexts() const {
    QStringList out;
    for (const auto& r : server.requests()) {
      const QJsonArray messages = QJsonDocument::fromJson(r.body).object()["messages"].toArray();
      if (messages.size() != 2 ||
          messages[0].toObject()["content"].toString() != aiTriageSystemPrompt())
        out << "<wrong system text>";
      out << messages[1].toObject()["content"].toString();
    }
    return out;
  }
  MvAiFeatureStat counted() { return stores->usage().snapshot().value("triage"); }
};

}  // namespace

class TriageTest : public QObject {
  Q_OBJECT

 private slots:
  void noKeyIsGatedWithoutARequest() {
    TriageFixture f;
    f.env->secrets.clear();
    const AiTriageState s = f.run();
    QCOMPARE(s.kind, AiKind::gated);
    QCOMPARE(s.message, "Add an API key in AI settings");
    QCOMPARE(f.server.requests().size(), 0);
    QCOMPARE(f.counted().calls, 0);
  }

  void aFirstAnswerThatParsesIsOneCompletion() {
    TriageFixture f;
    f.server.setRoute("POST", kTriagePath, triageAnswer(kGood));
    const AiTriageState s = f.run();
    QCOMPARE(s.kind, AiKind::ready);
    QCOMPARE(s.result->summary, "Disk full.");
    QCOMPARE(s.result->issues.size(), 1);
    const QString user = buildAiTriagePrompt(f.d, evaluateRules(f.d));
    QCOMPARE(f.userTexts(), QStringList{user});
    QCOMPARE(f.counted().calls, 1);
    QCOMPARE(f.counted().failures, 0);
  }

  void anUnreadableAnswerIsAskedAgainOnce() {
    TriageFixture f;
    f.server.queueRoute("POST", kTriagePath, triageAnswer("I think the disk is {full}."));
    f.server.setRoute("POST", kTriagePath, triageAnswer(kGood));
    const AiTriageState s = f.run();
    QCOMPARE(s.kind, AiKind::ready);
    const QString user = buildAiTriagePrompt(f.d, evaluateRules(f.d));
    QCOMPARE(f.userTexts(), (QStringList{user, aiTriageRetryPrompt(user)}));
    QCOMPARE(f.counted().calls, 1);
  }

  void twoUnreadableAnswersFail() {
    TriageFixture f;
    f.server.setRoute("POST", kTriagePath, triageAnswer("{\"summary\": \"\"}"));
    const AiTriageState s = f.run();
    QCOMPARE(s.kind, AiKind::error);
    QCOMPARE(s.message, "AI returned an unexpected response");
    QCOMPARE(f.server.requests().size(), 2);
    QCOMPARE(f.counted().calls, 1);
    QCOMPARE(f.counted().failures, 1);
  }

  void noReAskAfterAFailedRequestOrAWronglyTypedAnswer() {
    struct Case {
      FakeRoute route;
      const char* message;
    } cases[] = {
        {triageAnswer("", 401), "AI provider rejected the API key."},
        {triageAnswer("{\"summary\": \"x\", \"issues\": \"none\"}"), "AI unavailable"},
    };
    for (const Case& c : cases) {
      TriageFixture f;
      f.server.setRoute("POST", kTriagePath, c.route);
      const AiTriageState s = f.run();
      QCOMPARE(s.kind, AiKind::error);
      QCOMPARE(s.message, c.message);
      QCOMPARE(f.server.requests().size(), 1);
      QCOMPARE(f.counted().failures, 1);
    }
  }
};

MV_QTEST_GUILESS_MAIN(TriageTest)
#include "triage_test.moc"
