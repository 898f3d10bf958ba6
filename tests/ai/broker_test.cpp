// The broker's HTTP door and gate over loopback, with a fake window (address book,
// favourites, approval dialog, kill grants) and a fake daemon caller: refusals
// before and after the token, device lists, the denylist, approvals on a manual
// clock, the audit lines, concurrent requests, the in-process operations and the
// server's start rules.
#include "models/ai/broker.h"

#include <sys/stat.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include "agent_fakes.h"
#include "ai_fakes.h"
#include "common/custom_alert_dialog.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/ai/mv_ai_approval.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/chat_store.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::Provider;
using mirvan::testing::pumpUntil;

namespace {

struct BrokerAsked {
  MvApprovalRequest request;
  std::function<void(MvDecision)> answer;
  bool closed = false;
};

struct FakeHost : MvBrokerHost {
  QList<MvBrokerPeer> book, favs;
  QList<std::shared_ptr<BrokerAsked>> asked;
  QString path;
  int reloads = 0;
  QList<MvBrokerPeer> addressBook() override { return book; }
  QList<MvBrokerPeer> favourites() override { return favs; }
  void reloadFavourites() override { ++reloads; }
  // When set, the real approval dialog shows on it too.
  kit::OverlayDialogManager* dialogs = nullptr;
  std::function<void()> askOperator(const MvApprovalRequest& r,
                                    std::function<void(MvDecision)> done) override {
    if (dialogs) return mvShowAiApproval(*dialogs, r, {}, std::move(done));
    auto a = std::make_shared<BrokerAsked>(BrokerAsked{r, done, false});
    asked << a;
    // Weakly, as a real dialog's closer: the broker keeps the closer and `done`
    // keeps the broker's pending state, so a strong hold would never be freed.
    return [weak = std::weak_ptr<BrokerAsked>(a)] {
      if (auto asked = weak.lock()) asked->closed = true;
    };
  }
  QString auditPath() override { return path; }
  QString agentdToken(const QString&) override { return "t"; }
  // The cloud's answer to every kill-grant request: a grant, or the error text.
  std::optional<MvJson> grant;
  QString grantError;
  QStringList grantsAsked;
  void fetchKillGrant(const QString& device, const ProcRow& row, MvKillGrantDone done) override {
    grantsAsked << QString("%1 %2 %3 %4").arg(device).arg(row.pid).arg(row.name).arg(row.startTime);
    done(grant, grantError);
  }
};

struct FakeCaller : MvAgentdCaller {
  QStringList calls;
  MvAgentdAnswer answer{true, MvJson::parse("{\"done\":1}"), {}};
  void call(const QString& device, const QString& method, const MvJson& params,
            MvAgentdDone done) override {
    calls << device + " " + method + " " + QString::fromStdString(params.dump());
    done(answer);
  }
};

struct Response {
  int status = 0;
  QByteArray body;
};

// Sends raw bytes and reads one answer (the broker closes or keeps the connection).
Response raw(int port, const QByteArray& bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return {};
  socket.write(bytes);
  QByteArray in;
  auto complete = [&] {
    in += socket.readAll();
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const qsizetype lenAt = in.toLower().indexOf("content-length: ");
    const qsizetype len = in.mid(lenAt + 16, in.indexOf("\r\n", lenAt) - lenAt - 16).toLongLong();
    return in.size() >= end + 4 + len;
  };
  if (!pumpUntil([&] { return complete() || socket.state() == QAbstractSocket::UnconnectedState; },
                 10000))
    return {};
  complete();
  Response r;
  r.status = in.mid(9, 3).toInt();
  r.body = in.mid(in.indexOf("\r\n\r\n") + 4);
  return r;
}

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& token,
                   const QByteArray& body = {}, const QByteArray& extra = {}) {
  QByteArray r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:7700\r\n";
  if (!token.isNull()) r += "Authorization: Bearer " + token + "\r\n";
  r += extra;
  if (!body.isNull())
    r += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\n";
  return r + "\r\n" + body;
}

struct BrokerFixture {
  QTemporaryDir dir;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  MirvanBroker broker{stores, host};
  int port = 0;
  QByteArray token;

  BrokerFixture() {
    host->path = dir.filePath("audit.jsonl");
    broker.setListenPort(0);  // a free port of the system's choice
    broker.setCaller(caller);
    broker.setPlatformName("linux");
    QString error = broker.start();
    port = broker.port();
    token = broker.token().toUtf8();
  }

  // Sends "run_command ls" on `socket` and waits until the operator is asked.
  bool askOverHttp(QTcpSocket& socket) {
    const qsizetype before = host->asked.size();
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return false;
    socket.write(request("POST", "/v1/rpc", token,
                         "{\"method\":\"run_command\",\"params\":{\"command\":\"ls\"}}"));
    return pumpUntil([&] { return host->asked.size() == before + 1; });
  }

  Response rpc(const QByteArray& body) {
    return raw(port, request("POST", "/v1/rpc", token, body));
  }
  QList<QJsonObject> audit() {
    QFile f(host->path);
    f.open(QIODevice::ReadOnly);
    QList<QJsonObject> out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
  }
  QByteArray auditText() {
    QFile f(host->path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
};

}  // namespace

class BrokerTest : public QObject {
  Q_OBJECT

 private slots:
  void refusalsBeforeAndAfterTheToken() {
    BrokerFixture f;
    QVERIFY(f.broker.isRunning());
    QCOMPARE(f.token.size(), 40);
    const QByteArray t = f.token;
    struct Case {
      const char* name;
      QByteArray bytes;
      int status;
      QByteArray body;
    } cases[] = {
        {"no token", request("GET", "/v1/devices", QByteArray()), 401,
         "{\"ok\":false,\"error\":\"unauthorized\"}"},
        {"lower-case bearer",
         "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: bearer " + t + "\r\n\r\n",
         401,
         {}},
        // The first character changed: a token that starts with "x" gets a "y".
        {"wrong token",
         request("GET", "/v1/devices", (t.startsWith('x') ? "y" : "x") + t.mid(1)),
         401,
         {}},
        {"two tokens",
         request("GET", "/v1/devices", t, QByteArray(), "Authorization: Bearer " + t + "\r\n"), 500,
         "{\"ok\":false,\"error\":\"internal broker error\"}"},
        {"foreign host",
         "GET /v1/devices HTTP/1.1\r\nHost: evil.example:7700\r\nAuthorization: Bearer " + t +
             "\r\n\r\n",
         403, "{\"ok\":false,\"error\":\"forbidden\"}"},
        {"no host", "GET /v1/devices HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\n\r\n", 403, {}},
        {"origin",
         request("GET", "/v1/devices", t, QByteArray(), "Origin: http://127.0.0.1\r\n"),
         403,
         {}},
        {"localhost any port",
         "GET /v1/devices HTTP/1.1\r\nHost: LOCALHOST:1\r\nAuthorization: Bearer " + t + "\r\n\r\n",
         200,
         {}},
        {"v6 loopback name",
         "GET /v1/devices HTTP/1.1\r\nHost: [::1]\r\nAuthorization: Bearer " + t + "\r\n\r\n",
         200,
         {}},
        {"GET rpc", request("GET", "/v1/rpc", t), 404, "{\"ok\":false,\"error\":\"not found\"}"},
        {"POST devices", request("POST", "/v1/devices", t, "{}"), 404, {}},
        {"POST devices without token", request("POST", "/v1/devices", QByteArray(), "{}"), 401, {}},
        {"array body", request("POST", "/v1/rpc", t, "[1]"), 200,
         "{\"ok\":false,\"error\":\"bad json\"}"},
        {"method a number", request("POST", "/v1/rpc", t, "{\"method\":5}"), 500, {}},
        {"params not an object",
         request("POST", "/v1/rpc", t, "{\"method\":\"ping\",\"params\":[]}"),
         500,
         {}},
        {"too large", request("POST", "/v1/rpc", t, QByteArray(1024 * 1024 + 1, ' ')), 413,
         "{\"ok\":false,\"error\":\"request too large\"}"},
    };
    for (const auto& c : cases) {
      const Response r = raw(f.port, c.bytes);
      QVERIFY2(r.status == c.status, qPrintable(QString("%1: %2").arg(c.name).arg(r.status)));
      if (!c.body.isEmpty()) QCOMPARE(r.body, c.body);
    }
    QVERIFY(f.caller->calls.isEmpty());
  }

  void deviceList() {
    BrokerFixture f;
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", f.token)).body,
             "{\"devices\":[{\"id\":\"local\",\"name\":\"This "
             "machine\",\"platform\":\"linux\",\"online\":true}]}");
    f.host->book = {{"111", "", "", "linux", true},
                    {"222", "Desk", "pc", "mac", false},
                    {"111", "", "box", "linux", false}};
    f.host->favs = {{"222", "fav", "", "", true}, {"333", "", "lab", "windows", true}};
    const MvJson list = MvJson::parse(
        raw(f.port, request("GET", "/v1/devices", f.token)).body.toStdString())["devices"];
    QCOMPARE(QString::fromStdString(list.dump()),
             "[{\"id\":\"local\",\"name\":\"This machine\",\"platform\":\"linux\",\"online\":true},"
             "{\"id\":\"111\",\"name\":\"box\",\"platform\":\"linux\",\"online\":false},"
             "{\"id\":\"222\",\"name\":\"Desk\",\"platform\":\"mac\",\"online\":false},"
             "{\"id\":\"333\",\"name\":\"lab\",\"platform\":\"windows\",\"online\":true}]");
    QVERIFY(f.host->reloads >= 3);  // at start and before each list
  }

  void gateAndAuditLines() {
    BrokerFixture f;
    f.host->book = {{"555", "", "", "", true}};
    // Forwarded without asking; device "local" when none is given.
    QCOMPARE(f.rpc("{\"method\":\"ui_tree\"}").body, "{\"ok\":true,\"result\":{\"done\":1}}");
    QCOMPARE(f.caller->calls.last(), "local ui_tree {}");
    QCOMPARE(f.rpc("{\"device\":\"999\",\"method\":\"ui_tree\"}").body,
             "{\"ok\":false,\"error\":\"unknown device: 999\"}");
    QCOMPARE(f.rpc("{\"device\":\"555\",\"method\":\"run_command\",\"params\":{\"command\":\"sudo "
                   "REBOOT now\"}}")
                 .body,
             "{\"ok\":false,\"denied\":true,\"error\":\"refused by safety denylist (matched: "
             "reboot)\"}");
    QCOMPARE(f.rpc("{\"method\":\"run_command\",\"params\":{\"command\":\"rm -rf /*\"}}").body,
             "{\"ok\":false,\"denied\":true,\"error\":\"refused by safety denylist (matched: rm "
             "-rf /)\"}");
    QCOMPARE(f.rpc("{\"method\":\"\"}").body, "{\"ok\":false,\"error\":\"missing method\"}");
    f.caller->answer = {false, nullptr, "Exception: agentd error"};
    QCOMPARE(f.rpc("{\"device\":\"555\",\"method\":\"read_file\",\"params\":{\"path\":\"/etc/x\"}}")
                 .body,
             "{\"ok\":false,\"error\":\"Exception: agentd error\"}");
    QCOMPARE(f.host->asked.size(), 0);
    const qint64 ts = f.env->now().toSecsSinceEpoch();
    const QByteArray expected =
        "{\"device\":\"local\",\"method\":\"ui_tree\",\"arg\":null,\"decision\":\"allow\",\"ok\":"
        "true,\"ts\":" +
        QByteArray::number(ts) +
        "}\n"
        "{\"device\":\"999\",\"method\":\"ui_tree\",\"decision\":\"error\",\"ok\":false,\"error\":"
        "\"unknown device\",\"ts\":" +
        QByteArray::number(ts) +
        "}\n"
        "{\"device\":\"555\",\"method\":\"run_command\",\"arg\":\"sudo REBOOT "
        "now\",\"decision\":\"denylist\",\"ok\":false,\"ts\":" +
        QByteArray::number(ts) +
        "}\n"
        "{\"device\":\"local\",\"method\":\"run_command\",\"arg\":\"rm -rf "
        "/*\",\"decision\":\"denylist\",\"ok\":false,\"ts\":" +
        QByteArray::number(ts) +
        "}\n"
        "{\"device\":\"555\",\"method\":\"read_file\",\"arg\":\"/etc/"
        "x\",\"decision\":\"allow\",\"ok\":false,\"error\":\"Exception: agentd error\",\"ts\":" +
        QByteArray::number(ts) + "}\n";
    QCOMPARE(f.auditText(), expected);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(f.host->path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(f.caller->calls.size(), 2);
  }

  void operatorApprovals() {
    BrokerFixture f;
    f.host->book = {{"555", "", "", "", true}};
    auto post = [&](const QByteArray& body, std::optional<QString> device = std::nullopt) {
      auto r = std::make_shared<std::optional<MvRpcOutcome>>();
      const MvJson j = MvJson::parse(body.toStdString());
      f.broker.dispatchRpc(device, QString::fromStdString(j["method"].get<std::string>()),
                           j.value("params", MvJson::object()),
                           [r](const MvRpcOutcome& o) { *r = o; });
      return r;
    };
    // Allow once.
    auto once = post("{\"method\":\"run_command\",\"params\":{\"command\":\"ls -l\"}}");
    QCOMPARE(f.host->asked.size(), 1);
    QCOMPARE(f.host->asked[0]->request.detail, "ls -l");
    QVERIFY(!once->has_value());
    f.host->asked[0]->answer(MvDecision::once);
    f.host->asked[0]->answer(MvDecision::deny);  // only the first answer counts
    QVERIFY((*once)->ok);
    // Always for this device covers write_file but never run_command.
    auto always =
        post("{\"method\":\"write_file\",\"params\":{\"path\":\"/tmp/a\",\"content\":\"line\"}}");
    QCOMPARE(f.host->asked[1]->request.content, "line");
    f.host->asked[1]->answer(MvDecision::always);
    QVERIFY((*always)->ok);
    QVERIFY((*post("{\"method\":\"write_file\",\"params\":{\"path\":\"/tmp/b\"}}"))->ok);
    QCOMPARE(f.host->asked.size(), 2);
    auto run = post("{\"method\":\"run_command\",\"params\":{\"command\":\"id\"}}");
    QCOMPARE(f.host->asked.size(), 3);
    f.host->asked[2]->answer(MvDecision::deny);
    QCOMPARE((*run)->error, "operator denied run_command on local");
    QVERIFY((*run)->denied);
    // No answer within 120 seconds: denied, and the dialog goes. ("Always" was for
    // this machine, not for 555.)
    auto silent = post("{\"method\":\"kill_process\",\"params\":{\"pid\":7}}", QString("555"));
    QCOMPARE(f.host->asked[3]->request.detail, "7");
    f.env->clock.advance(119999);
    QVERIFY(!silent->has_value());
    f.env->clock.advance(1);
    QVERIFY((*silent)->denied);
    QVERIFY(f.host->asked[3]->closed);
    const auto lines = f.audit();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[3].value("decision").toString(), "deny");
    QCOMPARE(lines[4].value("arg").toInt(), 7);
    // A restart forgets "always".
    f.broker.restart();
    post("{\"method\":\"write_file\",\"params\":{\"path\":\"/tmp/c\"}}");
    QCOMPARE(f.host->asked.size(), 5);
  }

  void requestsRunConcurrently() {
    BrokerFixture f;
    QTcpSocket waiting;
    QVERIFY(f.askOverHttp(waiting));
    // Another client is served while the first waits for the operator.
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", f.token)).status, 200);
    f.host->asked[0]->answer(MvDecision::once);
    QVERIFY(pumpUntil([&] { return waiting.bytesAvailable() > 0; }));
    QVERIFY(waiting.readAll().contains("{\"ok\":true"));
  }

  // Another local user holds every slot with idle connections, opening new ones as
  // they are cut, and trickles a request head: a client with the token is served
  // each time, and a call waiting for the operator keeps its connection.
  void slotsStayOpenToTheToken() {
    BrokerFixture f;
    QTcpSocket waiting;
    QVERIFY(f.askOverHttp(waiting));

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 2 * kBrokerMaxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(f.port));
      }
      QVERIFY(pumpUntil([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& s) {
          return s->state() != QAbstractSocket::ConnectingState &&
                 s->state() != QAbstractSocket::HostLookupState;
        });
      }));
      QCOMPARE(raw(f.port, request("GET", "/v1/devices", f.token)).status, 200);
    }
    f.host->asked[0]->answer(MvDecision::once);
    QVERIFY(pumpUntil([&] { return waiting.bytesAvailable() > 0; }));
    QVERIFY(waiting.readAll().contains("{\"ok\":true"));

    // A head sent piece by piece has one deadline: what trickles in does not move it.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(f.port));
    QVERIFY(pumpUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    // A whole exchange after it: the broker has taken the slow connection by then.
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", f.token)).status, 200);
    f.env->clock.advance(kBrokerRequestMs - 10'000);
    slow.write("GET /v1/devices HTTP/1.1\r\n");
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", f.token)).status, 200);
    QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
    f.env->clock.advance(10'000);
    QVERIFY(pumpUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }));
  }

  // The caller of an approval goes away (its connection closes): the approval ends
  // as denied, its dialog closes and a late "Allow once" runs nothing.
  void approvalEndsWithItsCaller() {
    BrokerFixture f;
    QTcpSocket asking;
    QVERIFY(f.askOverHttp(asking));
    asking.abort();
    QVERIFY(pumpUntil([&] { return f.host->asked[0]->closed; }));
    f.host->asked[0]->answer(MvDecision::once);
    QVERIFY(f.caller->calls.isEmpty());
    QCOMPARE(f.audit().size(), 1);
    QCOMPARE(f.audit().last().value("decision").toString(), "deny");
  }

  // The assistant's transport waits as long as the operator may take: "Allow once"
  // after a minute is heard and runs once; no answer at all ends as denied, not as a
  // time-out; an aborted call withdraws its approval.
  void transportWaitsForTheOperator() {
    BrokerFixture f;
    MvHttpBrokerTransport transport(f.env, [&] {
      return MvBrokerAddress{f.port, f.broker.token()};
    });
    std::optional<MvToolOutcome> got;
    auto ask = [&](const char* command) {
      got.reset();
      MvJson params;
      params["command"] = command;
      const qsizetype before = f.host->asked.size();
      auto abort = transport.call("run_command", params, std::nullopt,
                                  [&](MvToolOutcome o) { got = std::move(o); });
      [&] { QVERIFY(pumpUntil([&] { return f.host->asked.size() == before + 1; })); }();
      return abort;
    };

    ask("late but in time");
    f.env->clock.advance(61'000);
    QCoreApplication::processEvents();
    QVERIFY2(!got, qPrintable(got ? got->text : QString()));
    f.host->asked.last()->answer(MvDecision::once);
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QVERIFY2(got->ok, qPrintable(got->text));
    QCOMPARE(f.caller->calls, QStringList{"local run_command {\"command\":\"late but in time\"}"});

    ask("never answered");
    f.env->clock.advance(kApprovalLimitMs);
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QVERIFY(!got->ok);
    QCOMPARE(got->text,
             "{\"ok\":false,\"denied\":true,\"error\":\"operator denied run_command on local\"}");
    QVERIFY(f.host->asked.last()->closed);

    auto abort = ask("aborted");
    abort();
    QCOMPARE(got->text, kToolCancelledText);
    QVERIFY(pumpUntil([&] { return f.host->asked.last()->closed; }));
    f.host->asked.last()->answer(MvDecision::once);
    QCOMPARE(f.caller->calls.size(), 1);
    QStringList decisions;
    for (const QJsonObject& line : f.audit()) decisions << line.value("decision").toString();
    QCOMPARE(decisions, (QStringList{"allow", "deny", "deny"}));
  }

  // Stop and "New chat" while the assistant's command waits for the operator: the
  // dialog closes and answering it runs nothing.
  void stopAndNewChatWithdrawTheApproval() {
    BrokerFixture f;
    f.options->local[kAiActiveProviderKey] = "anthropic";
    f.env->secrets["mirvan-ai-key-anthropic"] = "k";
    setAiExecAllowed(f.env, true);
    Provider provider;
    auto transport = std::make_shared<MvHttpBrokerTransport>(f.env, [&] {
      return MvBrokerAddress{f.port, f.broker.token()};
    });
    auto agent = std::make_shared<MirvanAgent>(
        f.stores, transport, MirvanAgent::Hooks{[] { return true; }, {}, provider.complete()});
    MirvanChatStore store(agent, {});
    const std::function<void()> actions[] = {[&] { store.stop(); }, [&] { store.clear(); }};
    for (const auto& action : actions) {
      provider.script = {
          {{}, {mirvan::testing::call("a", "mv_run_command", "{\"command\":\"ls\"}")}, 0, 0, {}}};
      const qsizetype before = f.host->asked.size();
      QVERIFY(store.send("look"));
      QVERIFY(pumpUntil([&] { return f.host->asked.size() == before + 1; }));
      action();
      QVERIFY(pumpUntil([&] { return f.host->asked.last()->closed; }));
      QVERIFY(pumpUntil([&] { return !store.busy(); }));
      f.host->asked.last()->answer(MvDecision::once);
    }
    QVERIFY(f.caller->calls.isEmpty());
  }

  // Requests that come together are asked one at a time, in arrival order, on the
  // real dialogs driven by keys; an argument's bidirectional controls show as escapes
  // and a long command without spaces is shown whole.
  void approvalDialogsOneAtATime() {
    kit::MyTheme::loadFonts();
    BrokerFixture f;
    QWidget root;
    root.resize(900, 700);
    kit::ManualTimerSource dialogClock;
    kit::KitScope* scope = kit::KitScope::attach(&root);
    scope->setTimers(&dialogClock);
    root.show();
    QVERIFY(QTest::qWaitForWindowActive(&root));
    kit::OverlayDialogManager dialogs(scope);
    f.host->dialogs = &dialogs;

    auto post = [&](const char* method, const MvJson& params) {
      auto r = std::make_shared<std::optional<MvRpcOutcome>>();
      f.broker.dispatchRpc(std::nullopt, QString(method), params,
                           [r](const MvRpcOutcome& o) { *r = o; });
      return r;
    };
    auto command = [](const QString& c) {
      MvJson p;
      p["command"] = c.toStdString();
      return p;
    };
    auto path = [](const char* p) {
      MvJson j;
      j["path"] = p;
      j["content"] = "x";
      return j;
    };
    const QString reordered = QString::fromUtf8("rm -rf ~/docs \u202Efdp.txt");
    const QString longCommand = "printf%s" + QString(700, 'x') + "END";
    auto first = post("run_command", command(reordered));
    auto second = post("write_file", path("/tmp/a"));
    auto third = post("write_file", path("/tmp/b"));
    auto fourth = post("run_command", command(longCommand));

    auto shownDialogs = [&] {
      QList<kit::CustomAlertDialog*> out;
      for (auto* d : root.findChildren<kit::CustomAlertDialog*>("mvAiApproval"))
        if (d->isVisible()) out << d;
      return out;
    };
    // The texts a dialog shows, from its labels and text boxes.
    auto texts = [](QWidget* dialog) {
      QList<QWidget*> out;
      for (auto* w : dialog->findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPlainTextEdit*>(w)) out << w;
      return out;
    };
    auto textOf = [](QWidget* w) {
      if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
      return static_cast<QPlainTextEdit*>(w)->toPlainText();
    };
    // Whether every character of the widget's text can be seen, at most by scrolling
    // down: no word is wider than a label, no line wider than a text box.
    auto wholeShown = [](QWidget* w) {
      if (auto* l = qobject_cast<QLabel*>(w)) {
        for (const QString& word : l->text().split(' '))
          if (l->fontMetrics().horizontalAdvance(word) > l->contentsRect().width()) return false;
        return true;
      }
      auto* e = static_cast<QPlainTextEdit*>(w);
      int lines = 0;
      for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
        QTextLayout* layout = b.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i, ++lines)
          if (layout->lineAt(i).naturalTextWidth() > e->viewport()->width()) return false;
      }
      return lines > 0;
    };
    auto press = [](Qt::Key key) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus);
      QTest::keyClick(focus, key);
    };
    auto tabTo = [&](const QString& button) {
      for (int i = 0; i < 12; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->objectName() == "dialogButton:" + button) return true;
        QTest::keyClick(focus ? focus : &root, Qt::Key_Tab);
      }
      return false;
    };

    QCoreApplication::processEvents();
    QCOMPARE(shownDialogs().size(), 1);
    bool escaped = false;
    for (QWidget* w : texts(shownDialogs().first())) {
      QVERIFY2(!textOf(w).contains(QChar(0x202E)), qPrintable(textOf(w)));
      escaped = escaped || textOf(w) == "rm -rf ~/docs <U+202E>fdp.txt";
    }
    QVERIFY(escaped);
    // Escape answers the dialog being read, the first request's.
    press(Qt::Key_Escape);
    QVERIFY(first->has_value() && (*first)->denied);
    QVERIFY(!second->has_value());

    QVERIFY(pumpUntil([&] { return shownDialogs().size() == 1; }));
    QVERIFY(tabTo("Always for this device"));
    press(Qt::Key_Space);
    QVERIFY(second->has_value() && (*second)->ok);
    // "Always" covers the write that waited behind it: no dialog for it.
    QVERIFY(third->has_value() && (*third)->ok);

    QVERIFY(pumpUntil([&] { return shownDialogs().size() == 1; }));
    QWidget* detail = nullptr;
    for (QWidget* w : texts(shownDialogs().first()))
      if (textOf(w) == longCommand) detail = w;
    QVERIFY(detail);
    QVERIFY(wholeShown(detail));
    QVERIFY(tabTo("Allow once"));
    press(Qt::Key_Return);
    QVERIFY(fourth->has_value() && (*fourth)->ok);
    QCOMPARE(f.caller->calls.size(), 3);
    QVERIFY(f.caller->calls.last().contains("END"));
    QVERIFY(pumpUntil([&] { return shownDialogs().isEmpty(); }));
  }

  // Straight to the daemon, no gate: the snapshot, the report and ending a process
  // with the cloud's grant, each with the failures its callers tell apart.
  void inProcessOperations() {
    BrokerFixture f;
    auto answer = [&](const char* json) { f.caller->answer = {true, MvJson::parse(json), {}}; };
    auto failing = [&](const char* error) { f.caller->answer = {false, nullptr, error}; };

    std::optional<ProcSnapshot> snapshot;
    QString error;
    auto list = [&] {
      snapshot.reset();
      error.clear();
      f.broker.listProcesses("555", [&](std::optional<ProcSnapshot> s, QString e) {
        snapshot = std::move(s);
        error = e;
      });
    };
    answer(
        "{\"total\":{\"cpu\":12.5,\"mem_used\":1000,\"mem_total\":4000},\"processes\":["
        "{\"pid\":7,\"name\":\"sh\",\"cpu\":1.5,\"mem_bytes\":2048,\"start_time\":99}]}");
    list();
    QCOMPARE(f.caller->calls.last(), "555 list_processes {\"limit\":100,\"sort\":\"cpu\"}");
    QVERIFY(snapshot);
    QCOMPARE(snapshot->processes.size(), 1);
    QCOMPARE(snapshot->processes[0].name, "sh");
    QCOMPARE(snapshot->procCount, 1);
    QCOMPARE(snapshot->memTotal, 4000);
    answer("{\"processes\":[{\"name\":\"no pid\"}]}");
    list();
    QVERIFY(!snapshot);
    QVERIFY2(error.startsWith("Exception: "), qPrintable(error));
    failing("Exception: tunnel to 555 not established");
    list();
    QCOMPARE(error, "Exception: tunnel to 555 not established");

    std::optional<Diagnostics> report;
    auto gather = [&] {
      report.reset();
      error.clear();
      f.broker.gatherDiagnostics("local", [&](std::optional<Diagnostics> d, QString e) {
        report = std::move(d);
        error = e;
      });
    };
    answer("{\"disabled\":false,\"os\":{\"platform\":\"linux\"},\"memory\":{\"total_mb\":8192}}");
    gather();
    QCOMPARE(f.caller->calls.last(), "local gather_diagnostics {}");
    QVERIFY(report);
    QCOMPARE(report->platform, "linux");
    QCOMPARE(report->memTotalMb, 8192);
    for (const char* unreadable : {"[1]", "\"text\"", "{\"memory\":[]}"}) {
      answer(unreadable);
      gather();
      QVERIFY2(!report && error.startsWith("Exception: "), unreadable);
    }
    failing("Exception: agentd HTTP 401");
    gather();
    QCOMPARE(error, "Exception: agentd HTTP 401");

    // Ending a process: the grant goes to the daemon unchanged.
    const ProcRow row{7, "sh", 1.5, 2048, 99};
    QString ended = "not yet";
    auto terminate = [&] {
      ended = "not yet";
      f.broker.terminateProcess("555", row, [&](QString e) { ended = e; });
    };
    f.host->grant = MvJson::parse("{\"pid\":7,\"sig\":\"abc\",\"expires\":5}");
    answer("{\"terminated\":true}");
    terminate();
    QCOMPARE(f.host->grantsAsked.last(), "555 7 sh 99");
    QCOMPARE(f.caller->calls.last(),
             "555 terminate_process {\"pid\":7,\"sig\":\"abc\",\"expires\":5}");
    QCOMPARE(ended, QString());
    failing("Exception: agentd: pid_mismatch");
    terminate();
    QCOMPARE(ended, "Exception: agentd: pid_mismatch");
    const qsizetype calls = f.caller->calls.size();
    f.host->grant.reset();
    f.host->grantError = mvKillGrantRefusalText(MvKillGrantRefusal::notYourDevice);
    terminate();
    QCOMPARE(ended, "SysMonGrantException(SysMonError.notYourDevice)");
    QCOMPARE(f.caller->calls.size(), calls);  // no grant, no daemon call
    // None of them is audited.
    QVERIFY(f.auditText().isEmpty());
  }

  void startRules() {
    BrokerFixture f;
    QCOMPARE(f.broker.start(), QString());  // binds once
    const QByteArray old = f.token;
    const QString fresh = f.broker.regenerateToken();
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", old)).status, 200);
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", fresh.toUtf8())).status, 401);
    f.broker.restart();
    f.port = f.broker.port();
    QCOMPARE(raw(f.port, request("GET", "/v1/devices", fresh.toUtf8())).status, 200);
    // IPv4 loopback only.
    QTcpSocket v6;
    v6.connectToHost(QHostAddress::LocalHostIPv6, static_cast<quint16>(f.port));
    QVERIFY(pumpUntil([&] { return v6.state() == QAbstractSocket::UnconnectedState; }));

    // The stored port, here one that is taken.
    BrokerFixture g;
    g.broker.stop();
    g.broker.setListenPort(std::nullopt);
    g.options->local["mirvan-ai-broker-port"] = QString::number(f.port);
    QVERIFY(!g.broker.start().isEmpty());
    QVERIFY(!g.broker.isRunning());
    f.broker.stop();
    QVERIFY(!f.broker.isRunning());
    for (const char* bad : {"0", "70000", "-1"}) {
      g.options->local["mirvan-ai-broker-port"] = bad;
      QVERIFY(!g.broker.start().isEmpty());
      QVERIFY(!g.broker.isRunning());
    }
    struct {
      const char* stored;
      bool on;
    } enabled[] = {{"", true}, {"Y", true}, {"N", false}, {"yes", false}};
    for (const auto& e : enabled) {
      g.options->local["mirvan-ai-broker-enabled"] = e.stored;
      QCOMPARE(g.broker.enabledPref(), e.on);
    }
    QCOMPARE(mvNewBrokerToken().count(QRegularExpression("[IOlo01]")), 0);

    // An audit path that is a symbolic link is not followed: the broker runs without audit.
    BrokerFixture h;
    h.broker.stop();
    QFile::link(h.dir.filePath("elsewhere"), h.host->path);
    QCOMPARE(h.broker.start(), QString());
    h.port = h.broker.port();  // a new free port
    QCOMPARE(h.rpc("{\"method\":\"ping\"}").status, 200);
    QVERIFY(!QFile::exists(h.dir.filePath("elsewhere")));
  }
};

MV_QTEST_MAIN(BrokerTest)
#include "broker_test.moc"
