// Provider streams, the broker transport and the cloud's kill grant over real HTTP
// on loopback: request lines and headers per style, error statuses, time-outs on
// the manual clock, GigaChat's token exchange and its cache, YandexGPT keys.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "ai_fakes.h"
#include "client/cloud_client.h"
#include "fake_cloud_server.h"
#include "models/ai/agent_tools.h"
#include "models/ai/ai_stores.h"
#include "models/ai/kill_grant.h"
#include "models/ai/provider_stream.h"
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

FakeRoute route(int status, const QByteArray& body, const QByteArray& type = "text/event-stream") {
  FakeRoute r;
  r.status = status;
  r.body = body;
  r.contentType = type;
  return r;
}

struct TransportFixture {
  FakeCloudServer server;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);

  TransportFixture() {
    server.start();
    env->routeBase = server.baseUrl();
  }
  // Over loopback TLS with a certificate of the test CA, pinned as the core's roots are.
  explicit TransportFixture(mirvan::testing::TestCa& ca) {
    mirvan::testing::serveOverTls(server, ca, *env);
  }

  MvStreamOutcome stream(const char* provider, const QString& key, const QString& model = "m") {
    std::optional<MvStreamOutcome> got;
    QList<MvTurn> history{{"user", "hi", {}, {}}};
    mvCompleteStreaming(*stores, *mvProviderById(provider), model, key, history, "sys", {}, {},
                        std::make_shared<bool>(false), [&](const MvStreamOutcome& o) { got = o; });
    if (!pumpUntil([&] { return got.has_value(); }, 10000))
      return {std::nullopt, "test: no answer"};
    return *got;
  }
};

const QByteArray kOpenAiStream =
    "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}],\"usage\":{\"prompt_tokens\":3,"
    "\"completion_tokens\":1}}\n\ndata: [DONE]\n\n";

}  // namespace

class TransportTest : public QObject {
  Q_OBJECT

 private slots:
  void openAiStreamOverHttp() {
    TransportFixture f;
    f.server.setRoute("POST", "/openrouter.ai/api/v1/chat/completions", route(200, kOpenAiStream));
    const MvStreamOutcome o = f.stream("openrouter", "sk-1");
    QVERIFY2(o.reply, qPrintable(o.error));
    QCOMPARE(o.reply->text, "hi");
    QCOMPARE(o.reply->inputTokens, qint64(3));
    const auto r = f.server.requests().last();
    QCOMPARE(r.header("authorization"), "Bearer sk-1");
    QCOMPARE(r.header("accept"), "text/event-stream");
    QCOMPARE(r.header("content-type"), "application/json");
    QVERIFY(r.body.endsWith("\"stream\":true,\"stream_options\":{\"include_usage\":true}}"));
  }

  // Streams as a provider sends them: in HTTP chunks down to single bytes, ending,
  // stalling after the head or after some events, or cut off mid-stream.
  void streamsArriveInPiecesStallOrBreakOff_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("error");

    const QByteArray openAiPath = "/api.openai.com/v1/chat/completions";
    const QByteArray openAi =
        "data: {\"choices\":[{\"delta\":{\"content\":\"Grüße \"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"👋\",\"tool_calls\":[{\"index\":0,"
        "\"id\":\"c1\",\"function\":{\"name\":\"mv_list_devices\",\"arguments\":\"{}\"}}]}}]}"
        "\r\n\r\ndata: [DONE]\n\n";
    const QByteArray anthropic =
        "event: content_block_delta\r\n"
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
        "\"text_delta\",\"text\":\"Ëñ 世界\"}}\r\n\r\n"
        "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":"
        "\"tool_use\",\"id\":\"t1\",\"name\":\"mv_ui_tree\"}}\n\n"
        "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":"
        "\"input_json_delta\",\"partial_json\":\"{}\"}}\n\n";
    const QByteArray gemini =
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ß\"}]}}]}\r"
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"!\"}]}}]}\r";
    const QByteArray firstEvent = openAi.left(openAi.indexOf("\n\n") + 2);
    const int finish = int(FakeRoute::StreamEnd::finish);
    const int stall = int(FakeRoute::StreamEnd::stall);
    const int cut = int(FakeRoute::StreamEnd::cut);
    const QString calls = "c1|mv_list_devices|{}";
    const QString idle = "TimeoutException: No stream event for 90 s";

    QTest::newRow("openai byte by byte")
        << "openai" << openAiPath << openAi << 1 << finish << "Grüße 👋" << calls << "";
    QTest::newRow("anthropic in 7-byte pieces")
        << "anthropic" << QByteArray("/api.anthropic.com/v1/messages") << anthropic << 7 << finish
        << "Ëñ 世界"
        << "t1|mv_ui_tree|{}"
        << "";
    QTest::newRow("gemini, CR line ends, in 5-byte pieces")
        << "google"
        << QByteArray("/generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent")
        << gemini << 5 << finish << "ß!"
        << ""
        << "";
    QTest::newRow("stall after the head")
        << "openai" << openAiPath << QByteArray() << 1 << stall << ""
        << ""
        << "timeout";
    QTest::newRow("stall after an event")
        << "openai" << openAiPath << firstEvent << 3 << stall << "Grüße "
        << "" << idle;
    QTest::newRow("cut after an event")
        << "openai" << openAiPath << firstEvent << 64 << cut << "Grüße "
        << ""
        << "cut";
  }

  void streamsArriveInPiecesStallOrBreakOff() {
    QFETCH(QString, provider);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, pieceSize);
    QFETCH(int, end);
    QFETCH(QString, text);
    QFETCH(QString, calls);
    QFETCH(QString, error);
    mirvan::testing::TestCa ca;
    TransportFixture f(ca);
    FakeRoute r = route(200, {});
    r.chunks = mirvan::testing::splitEvery(body, pieceSize);
    r.streamEnd = FakeRoute::StreamEnd(end);
    f.server.setRoute("POST", path, r);

    QString pieces;
    std::optional<MvStreamOutcome> got;
    mvCompleteStreaming(
        *f.stores, *mvProviderById(provider), "m", "k", {{"user", "hi", {}, {}}}, "sys", {},
        [&](const QString& piece) { pieces += piece; }, std::make_shared<bool>(false),
        [&](const MvStreamOutcome& o) { got = o; });
    if (end == int(FakeRoute::StreamEnd::stall) && !text.isEmpty()) {
      // Everything sent has arrived; then 90 s of silence on the window's clock.
      QVERIFY(pumpUntil([&] { return pieces == text; }, 10000));
      f.env->clock.advance(89999);
      QCoreApplication::processEvents();
      QVERIFY(!got);
      f.env->clock.advance(1);
    } else if (end == int(FakeRoute::StreamEnd::stall)) {
      // Whether the head has arrived is not to be seen from here: silence on the
      // window's clock ends the request with one time-out or the other.
      QVERIFY(pumpUntil(
          [&] {
            if (!got) f.env->clock.advance(kStreamLimitMs);
            return got.has_value();
          },
          10000));
    }
    QVERIFY(pumpUntil([&] { return got.has_value(); }, 10000));
    QCOMPARE(pieces, text);
    if (error.isEmpty()) {
      QVERIFY2(got->reply, qPrintable(got->error));
      QCOMPARE(got->reply->text, text);
      QStringList callList;
      for (const auto& c : got->reply->toolCalls)
        callList << c.id + "|" + c.name + "|" + QString::fromUtf8(mvDumpJson(c.args));
      QCOMPARE(callList.join(" ; "), calls);
    } else if (error == "timeout") {
      QVERIFY(!got->reply);
      QVERIFY2(got->error.startsWith("TimeoutException: "), qPrintable(got->error));
    } else if (error == "cut") {
      // A stream broken off is a failure, not a shorter answer.
      QVERIFY(!got->reply);
      QVERIFY(!got->error.isEmpty());
    } else {
      QVERIFY(!got->reply);
      QCOMPARE(got->error, error);
    }
  }

  void errorStatusCarriesTheBodysStart() {
    TransportFixture f;
    f.server.setRoute("POST", "/api.anthropic.com/v1/messages",
                      route(429, QByteArray(1000, 'z'), "application/json"));
    const MvStreamOutcome o = f.stream("anthropic", "a");
    QCOMPARE(o.error, "LLM HTTP 429: " + QString(240, 'z'));
    QCOMPARE(f.server.requests().last().header("x-api-key"), "a");
    QCOMPARE(f.server.requests().last().header("anthropic-version"), "2023-06-01");
  }

  // A hostile provider that never ends a line of its stream, or an error answer's
  // body: what it sends is kept only up to a limit, and the request ends there.
  void endlessLinesAndErrorBodiesEndTheRequest_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("error");
    QTest::newRow("a line without end")
        << 200 << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"")
        << "FormatException: a stream line is longer than 8 MiB";
    QTest::newRow("an error body without end")
        << 500 << QByteArray("{\"error\":\"") << "LLM HTTP 500: {\"error\":\"" + QString(230, 'z');
  }

  void endlessLinesAndErrorBodiesEndTheRequest() {
    QFETCH(int, status);
    QFETCH(QByteArray, start);
    QFETCH(QString, error);
    TransportFixture f;
    FakeRoute r = route(status, {});
    r.chunks = {start};
    // Past either limit, then silence with the connection held open.
    for (int i = 0; i < 9; ++i) r.chunks << QByteArray(1 << 20, 'z');
    r.streamEnd = FakeRoute::StreamEnd::stall;
    f.server.setRoute("POST", "/api.openai.com/v1/chat/completions", r);
    const MvStreamOutcome o = f.stream("openai", "k");
    QVERIFY(!o.reply);
    QCOMPARE(o.error, error);
  }

  void noAnswerWithinNinetySeconds() {
    TransportFixture f;
    FakeRoute slow = route(200, kOpenAiStream);
    slow.delayMs = 60000;
    f.server.setRoute(
        "POST", "/generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent", slow);
    std::optional<MvStreamOutcome> got;
    mvCompleteStreaming(*f.stores, *mvProviderById("google"), "m", "g", {}, "sys", {}, {},
                        std::make_shared<bool>(false), [&](const MvStreamOutcome& o) { got = o; });
    QVERIFY(pumpUntil([&] { return f.server.requests().size() == 1; }));
    QCOMPARE(f.server.requests().last().target,
             "/generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent?alt=sse");
    f.env->clock.advance(89999);
    QVERIFY(!got);
    f.env->clock.advance(1);
    QVERIFY(got && !got->reply);
    QVERIFY(got->error.startsWith("TimeoutException"));
  }

  // Asked as the signed-in user; the service's refusals are told apart, a grant is
  // any JSON object, and nothing is sent without a token.
  void killGrantAsksTheCloud() {
    TransportFixture f;
    const QByteArray path = "/cloud.test/api/rmm/procmon/kill-grant/";
    const ProcRow row{4242, "postgres", 1.0, 10, 1765000000};
    const QString base = mvKillGrantBase(" https://cloud.test/ ", "https://built-in.test");
    QCOMPARE(base, "https://cloud.test");
    QCOMPARE(mvKillGrantBase(" ", "https://built-in.test"), "https://built-in.test");
    std::optional<MvJson> grant;
    std::optional<QString> error;
    auto ask = [&](const QString& token) {
      grant.reset();
      error.reset();
      mvFetchKillGrant(*f.env, token, base, " 123 456 789 ", row,
                       [&](std::optional<MvJson> g, QString e) {
                         grant = std::move(g);
                         error = e;
                       });
    };
    const QString refused = "SysMonGrantException(SysMonError.%1)";
    struct Case {
      int status;
      QByteArray body;
      QString error;
    } cases[] = {
        {200, "{\"pid\":4242,\"sig\":\"c2ln\"}", ""},
        {401, "{}", refused.arg("notSignedIn")},
        {403, "{}", refused.arg("notYourDevice")},
        {500, "{}", refused.arg("cabinetUnreachable")},
        {200, "not json", "FormatException: the kill grant is not a JSON object"},
        {200, "[1]", "FormatException: the kill grant is not a JSON object"},
    };
    for (const Case& c : cases) {
      f.server.setRoute("POST", path, route(c.status, c.body, "application/json"));
      ask("tok");
      QVERIFY(pumpUntil([&] { return error.has_value(); }, 10000));
      QCOMPARE(*error, c.error);
      QCOMPARE(grant.has_value(), c.error.isEmpty());
      if (grant) QCOMPARE(QByteArray::fromStdString(grant->dump()), c.body);
    }
    const auto sent = f.server.requests().last();
    QCOMPARE(sent.body,
             "{\"peer_id\":\"123456789\",\"pid\":4242,\"name\":\"postgres\",\"start_time\":"
             "1765000000}");
    QCOMPARE(sent.header("authorization"), "Token tok");
    QCOMPARE(sent.header("content-type"), "application/json");

    const qsizetype asked = f.server.requests().size();
    ask("");
    QCOMPARE(error.value_or("no answer"), refused.arg("notSignedIn"));
    QCOMPARE(f.server.requests().size(), asked);

    // No answer within 12 seconds.
    FakeRoute slow = route(200, "{}", "application/json");
    slow.delayMs = 60000;
    f.server.setRoute("POST", path, slow);
    ask("tok");
    QVERIFY(pumpUntil([&] { return f.server.requests().size() == asked + 1; }));
    f.env->clock.advance(11999);
    QVERIFY(!error);
    f.env->clock.advance(1);
    QCOMPARE(error.value_or("no answer"), refused.arg("cabinetUnreachable"));
  }

  void yandexKeys() {
    TransportFixture f;
    f.server.setRoute("POST", "/llm.api.cloud.yandex.net/v1/chat/completions",
                      route(200, kOpenAiStream));
    QVERIFY(f.stream("yandexgpt", " folder : key:part ", "yandexgpt-lite").reply);
    const auto r = f.server.requests().last();
    QCOMPARE(r.header("authorization"), "Api-Key key:part");
    QVERIFY(r.body.startsWith("{\"model\":\"gpt://folder/yandexgpt-lite/latest\","));
    QVERIFY(!r.body.contains("stream_options"));
    QCOMPARE(f.stream("yandexgpt", "nocolon").error,
             "Yandex key must be \"folderId:apiKey\" (folder id from the Yandex Cloud console).");
    QCOMPARE(f.server.requests().size(), 1);
  }

  void gigaChatTokenIsCachedPerKey() {
    TransportFixture f;
    const QByteArray oauth = "/ngw.devices.sberbank.ru:9443/api/v2/oauth";
    const QByteArray chat = "/gigachat.devices.sberbank.ru/api/v1/chat/completions";
    f.server.setRoute(
        "POST", oauth,
        route(200, "{\"access_token\":\"tok\",\"expires_at\":1}", "application/json"));
    f.server.setRoute("POST", chat, route(200, kOpenAiStream));
    auto exchanges = [&] {
      int n = 0;
      for (const auto& r : f.server.requests()) n += r.path == oauth;
      return n;
    };
    QVERIFY(f.stream("gigachat", "YXV0aA==").reply);
    const auto ex = f.server.requests().first();
    QCOMPARE(ex.header("authorization"), "Basic YXV0aA==");
    QCOMPARE(ex.header("content-type"), "application/x-www-form-urlencoded");
    QCOMPARE(ex.header("rquid").size(), 36);
    QCOMPARE(ex.body, "scope=GIGACHAT_API_PERS");
    QCOMPARE(f.server.requests().last().header("authorization"), "Bearer tok");
    f.env->clock.advance(10 * 60 * 1000);
    QVERIFY(f.stream("gigachat", "YXV0aA==").reply);
    QCOMPARE(exchanges(), 1);
    QVERIFY(f.stream("gigachat", "other").reply);  // another key, another token
    QCOMPARE(exchanges(), 2);
    f.env->clock.advance(16 * 60 * 1000);
    QVERIFY(f.stream("gigachat", "YXV0aA==").reply);
    QCOMPARE(exchanges(), 3);

    // A rejected token is dropped; the next request exchanges the key again.
    f.server.setRoute("POST", chat, route(401, "{}", "application/json"));
    QVERIFY(f.stream("gigachat", "YXV0aA==").error.startsWith("LLM HTTP 401:"));
    f.server.setRoute("POST", chat, route(200, kOpenAiStream));
    QVERIFY(f.stream("gigachat", "YXV0aA==").reply);
    QCOMPARE(exchanges(), 4);

    f.server.setRoute("POST", oauth, route(403, "{}", "application/json"));
    QCOMPARE(f.stream("gigachat", "third").error,
             "GigaChat auth failed (GigaChat OAuth HTTP 403). If TLS-related, install the Russian "
             "Trusted Root CA on this machine.");
  }

  // The assistant's call waits as long as the broker may take with it: the operator's
  // answer to a call that asks, a peer's tunnel opening, the daemon's own limit for
  // the method (five minutes for a command) and the answer's body.
  void brokerTransportWaitsAsLongAsTheBroker_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("device list") << "list_devices" << 20'000;
    QTest::newRow("a reading call") << "get_system_info" << 69'000;
    QTest::newRow("a command") << "run_command" << 474'000;
  }

  void brokerTransportWaitsAsLongAsTheBroker() {
    QFETCH(QString, method);
    QFETCH(int, limitMs);
    FakeCloudServer broker;
    QVERIFY(broker.start());
    FakeRoute silent = route(200, {}, "application/json");
    silent.streamEnd = FakeRoute::StreamEnd::stall;
    broker.setRoute("*", "/v1/devices", silent);
    broker.setRoute("*", "/v1/rpc", silent);
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    MvHttpBrokerTransport t(env, [&] { return MvBrokerAddress{broker.port(), "tok"}; });
    std::optional<MvToolOutcome> got;
    t.call(method, MvJson::object(), QString("local"), [&](MvToolOutcome o) { got = o; });
    QVERIFY(pumpUntil([&] { return broker.requests().size() == 1; }));
    env->clock.advance(limitMs - 1);
    QCoreApplication::processEvents();
    QVERIFY(!got);
    env->clock.advance(1);
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QVERIFY(!got->ok);
    QVERIFY2(got->text.contains("TimeoutException"), qPrintable(got->text));
  }

  void brokerTransport() {
    FakeCloudServer broker;
    QVERIFY(broker.start());
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    env->routeBase = "http://127.0.0.1:1";  // broker calls are never routed
    MvHttpBrokerTransport t(env, [&] { return MvBrokerAddress{broker.port(), "tok"}; });
    auto call = [&](const QString& method, const MvJson& params, std::optional<QString> device) {
      std::optional<MvToolOutcome> got;
      t.call(method, params, device, [&](MvToolOutcome o) { got = o; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); })); }();
      return got.value_or(MvToolOutcome{false, "none"});
    };
    broker.setRoute("GET", "/v1/devices", route(200, "{\"devices\":[]}", "application/json"));
    MvToolOutcome o = call("list_devices", MvJson::object(), std::nullopt);
    QVERIFY(o.ok);
    QCOMPARE(o.text, "{\"devices\":[]}");
    QCOMPARE(broker.requests().last().header("authorization"), "Bearer tok");

    broker.setRoute(
        "POST", "/v1/rpc",
        route(200, "{\"ok\":false,\"denied\":true,\"error\":\"no\"}", "application/json"));
    o = call("run_command", MvJson::parse("{\"command\":\"ls\"}"), std::nullopt);
    QVERIFY(!o.ok);
    QCOMPARE(o.text, "{\"ok\":false,\"denied\":true,\"error\":\"no\"}");
    QCOMPARE(broker.requests().last().body,
             "{\"device\":null,\"method\":\"run_command\",\"params\":{\"command\":\"ls\"}}");

    broker.setRoute(
        "POST", "/v1/rpc",
        route(200, "{\"ok\":true,\"result\":{\"width\":2,\"base64\":\"QUJD\",\"bytes\":3}}",
              "application/json"));
    o = call("screenshot", MvJson::object(), QString("local"));
    QVERIFY(o.ok);
    QCOMPARE(o.text,
             "{\"ok\":true,\"result\":{\"width\":2,\"bytes\":3,\"note\":\"image captured but not "
             "inlined (text model). Width/height/bytes above.\"}}");
    broker.setRoute("POST", "/v1/rpc", route(200, "plain text", "text/plain"));
    QVERIFY(call("ui_tree", MvJson::object(), QString("local")).ok);
    broker.setRoute("POST", "/v1/rpc",
                    route(401, "{\"ok\":false,\"error\":\"unauthorized\"}", "application/json"));
    QVERIFY(!call("ui_tree", MvJson::object(), QString("local")).ok);

    broker.stop();
    o = call("ui_tree", MvJson::object(), QString("local"));
    QVERIFY(!o.ok);
    QVERIFY(o.text.startsWith("{\"error\":\""));
  }
};

MV_QTEST_MAIN(TransportTest)
#include "transport_test.moc"
