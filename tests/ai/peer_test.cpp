// The AI's reach to peers over the simulated core: a tunnel's hidden session and
// its forward through the core's relay to a stand-in daemon, which another local user
// cannot use, an offline peer that never forwards, the token a peer gets, and asking
// a peer's user for AI changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "ai_fakes.h"
#include "common/mv_timers.h"
#include "desktop/ai/mv_ai_broker_host.h"
#include "fake_cloud_server.h"
#include "generated/frb.h"
#include "models/ai/ai_provider_store.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/chat_store.h"
#include "models/ai/device_tunnel.h"
#include "models/ai/fleet.h"
#include "models/ai/host_consent.h"
#include "models/ai/mirvan_agentd.h"
#include "models/ai/option_ledger.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/window_engine.h"
#include "other_user.h"
#include "pump_until.h"
#include "sim_controls.h"
#include "sim_window.h"

namespace mirvan::testing {
namespace {

void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "ai_peer_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A stand-in daemon: answers every connection with what it read, upper-cased.
struct PeerDaemon {
  QTcpServer server;
  QByteArray received;
  PeerDaemon() {
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection())
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
          const QByteArray bytes = s->readAll();
          received += bytes;
          s->write(bytes.toUpper());
        });
    });
  }
};

// Whether "ping" sent to `port` comes back from a stand-in daemon behind it.
bool answersThrough(int port) {
  QTcpSocket call;
  call.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  call.write("ping");
  QByteArray answer;
  return pumpUntil([&] {
    answer += call.readAll();
    return answer == "PING";
  });
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    window = std::make_unique<SimWindow>();
    engine = window->engine();
  }
  void TearDown() override {
    tunnels.reset();
    window.reset();
  }

  struct Answer {
    bool arrived = false;
    int port = 0;
    QString error;
  };
  std::shared_ptr<Answer> ensure(const QString& peer) {
    auto a = std::make_shared<Answer>();
    tunnels->ensure(peer, [a](int port, QString error) {
      a->arrived = true;
      a->port = port;
      a->error = error;
    });
    return a;
  }
  void makeTunnels(kit::TimerSource& timers) {
    tunnels = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(engine), timers);
  }
  // The window's AI stores over a fake environment; the broker's audit file goes
  // to the test's folder.
  std::shared_ptr<MvAiStores> putAiStores() {
    qputenv("XDG_STATE_HOME", window->folder().toUtf8());
    aiEnv = std::make_shared<FakeAiEnv>(aiOptions, &aiLedger);
    auto stores = MvAiStores::create(aiEnv);
    engine->services().put(stores);
    return stores;
  }
  // The broker of a main window, without the daemon launcher.
  std::unique_ptr<MirvanBroker> makeBroker(std::shared_ptr<MvAiStores> stores) {
    auto broker = std::make_unique<MirvanBroker>(
        stores, mvWindowBrokerHost(engine, nullptr, [](const QString& t) { return t; }, {}));
    broker->setListenPort(0);
    return broker;
  }
  // A stand-in daemon of `peer`, reached through the simulated core's tunnel, answering
  // every call with `answer`.
  std::unique_ptr<FakeCloudServer> daemonOf(const char* peer, const FakeRoute& answer) {
    auto daemon = std::make_unique<FakeCloudServer>();
    EXPECT_TRUE(daemon->start());
    daemon->setRoute("POST", "/rpc", answer);
    sim().scenario(peer, R"({"remembered":true})");
    sim().peerPort(peer, kPeerAgentdPort, daemon->port());
    return daemon;
  }
  int hiddenSessions() const {
    return engine->services().tags<FFI>().filter(QStringLiteral("aibroker_pf_")).size();
  }

  std::shared_ptr<FakeOptions> aiOptions = std::make_shared<FakeOptions>();
  MvOptionLedger aiLedger;
  std::shared_ptr<FakeAiEnv> aiEnv;
  std::unique_ptr<SimWindow> window;
  WindowEngine* engine = nullptr;
  std::unique_ptr<MvDeviceTunnels> tunnels;
};

TEST_F(PeerTest, TunnelReachesThePeersDaemonThroughTheRelay) {
  PeerDaemon daemon;
  sim().scenario("555000201", R"({"remembered":true})");
  sim().peerPort("555000201", kPeerAgentdPort, daemon.server.serverPort());
  makeTunnels(kit::TimerSource::system());

  auto first = ensure("555000201");
  auto second = ensure("555000201");  // while the first opens
  ASSERT_TRUE(pumpUntil([&] { return first->arrived && second->arrived; }, 10000));
  ASSERT_TRUE(first->error.isEmpty()) << first->error.toStdString();
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(tunnels->openings(), 1);
  FFI* hidden = engine->services().get<FFI>("aibroker_pf_555000201");
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->quiet());
  EXPECT_EQ(hidden->id(), "aibroker_pf_555000201");

  ASSERT_TRUE(answersThrough(first->port));
  EXPECT_EQ(daemon.received, "ping");

  // A failed connection closes the tunnel and its session; the next call reopens it.
  tunnels->connectionFailed("555000201", first->port);
  EXPECT_EQ(engine->services().get<FFI>("aibroker_pf_555000201"), nullptr);
  auto again = ensure("555000201");
  ASSERT_TRUE(pumpUntil([&] { return again->arrived; }, 10000));
  EXPECT_TRUE(again->error.isEmpty());
  EXPECT_EQ(tunnels->openings(), 2);
}

// The tunnel's local end is its user's: another local user who connects to it is
// turned away before anything reaches the peer's daemon, whose answers to a remote
// session need no token.
TEST_F(PeerTest, AnotherLocalUserCannotUseTheTunnel) {
  if (!OtherUser::available()) GTEST_SKIP() << "playing another user needs root";
  PeerDaemon daemon;
  sim().scenario("555000208", R"({"remembered":true})");
  sim().peerPort("555000208", kPeerAgentdPort, daemon.server.serverPort());
  makeTunnels(kit::TimerSource::system());
  auto tunnel = ensure("555000208");
  ASSERT_TRUE(pumpUntil([&] { return tunnel->arrived; }, 10000));
  ASSERT_TRUE(tunnel->error.isEmpty()) << tunnel->error.toStdString();

  const auto other = OtherUser::connect(tunnel->port, "ping");
  ASSERT_TRUE(pumpUntil([&] {
    const QByteArray r = other->report();
    return r.contains("<closed>") || r.contains("<refused>");
  }));
  EXPECT_EQ(other->report(), "<connected>\n<closed>\n");
  EXPECT_TRUE(daemon.received.isEmpty());

  // The App's own connections still go through.
  EXPECT_TRUE(answersThrough(tunnel->port));
}

TEST_F(PeerTest, OfflinePeerNeverForwards) {
  PeerDaemon daemon;
  sim().scenario("555000202", R"({"remembered":true,"outcome":"offline"})");
  sim().peerPort("555000202", kPeerAgentdPort, daemon.server.serverPort());
  kit::ManualTimerSource clock;
  makeTunnels(clock);
  auto a = ensure("555000202");
  while (!a->arrived) {
    ASSERT_TRUE(pumpUntil([&] { return !tunnels->probing("555000202"); }));
    ASSERT_LE(tunnels->probes(), 20);
    clock.advance(MvDeviceTunnels::kProbeEveryMs);
  }
  EXPECT_EQ(a->error, MvDeviceTunnels::notEstablished("555000202"));
  EXPECT_EQ(engine->services().get<FFI>("aibroker_pf_555000202"), nullptr);
  EXPECT_TRUE(daemon.received.isEmpty());
}

TEST_F(PeerTest, AskingTheHostForAiChanges) {
  sim().scenario("555000203", R"({"remembered":true,"ai_exec":"true"})");
  EXPECT_EQ(mvConsentForDevice(engine, QString(" local ")), MvHostConsent::local);
  EXPECT_EQ(mvConsentForDevice(engine, std::nullopt), MvHostConsent::local);
  EXPECT_EQ(mvConsentForDevice(engine, QString("555000203")), MvHostConsent::unknown);

  auto session = std::make_shared<FFI>();
  mvRegisterSession(*engine, "555000203", session);
  session->start("555000203");
  ASSERT_TRUE(pumpUntil([&] { return !session->ffiModel().permissions().empty(); }, 10000));
  EXPECT_EQ(mvConsentForDevice(engine, QString("555000203")), MvHostConsent::denied);

  bool asked = false;
  mvAskHostForAiExec(engine, "555000203", [&] { asked = true; });
  ASSERT_TRUE(pumpUntil([&] {
    return asked && mvConsentForDevice(engine, QString("555000203")) == MvHostConsent::allowed;
  }));
  // Nobody to ask without an open session.
  bool other = false;
  mvAskHostForAiExec(engine, "555000204", [&] { other = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(other);
  session->close();
  mvUnregisterSession(*engine, "555000203");
}

// A controller's chat message is translated before it leaves when live translation
// is on, and only then; the translation is what the conversation shows.
TEST_F(PeerTest, SessionChatTranslatesWhatTheControllerSends) {
  FakeCloudServer provider;
  ASSERT_TRUE(provider.start());
  provider.setRoute("POST", "/openrouter.ai/api/v1/chat/completions",
                    FakeRoute{200, R"({"choices":[{"message":{"content":" Hola "}}]})"});
  auto options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<FakeAiEnv>(options, &ledger);
  env->routeBase = provider.baseUrl();
  env->secrets["mirvan-ai-key-openrouter"] = "k";
  options->local["mirvan-ai-translate-target"] = "Spanish";
  engine->services().put(MvAiStores::create(env));
  mvInstallChatModel();
  sim().scenario("555000205", R"({"remembered":true})");
  auto session = std::make_shared<FFI>();
  session->start("555000205");
  ChatModel* chat = mvChatModelOf(*session);
  ASSERT_NE(chat, nullptr);
  auto newest = [&] { return chat->conversation(ChatModel::kClientModeId)->items.front().text; };

  chat->send(ChatMessage{"hello", ChatModel::localUser(), QDateTime::currentDateTime()});
  EXPECT_EQ(newest(), "hello");  // translation off
  EXPECT_EQ(provider.requests().size(), 0);

  FRB::mainSetLocalOption("mirvan-ai-translate", "Y");
  chat->send(ChatMessage{"hello", ChatModel::localUser(), QDateTime::currentDateTime()});
  ASSERT_TRUE(pumpUntil([&] { return newest() == "Hola"; }));
  ASSERT_EQ(provider.requests().size(), 1);
  EXPECT_TRUE(provider.requests()[0].body.contains("into Spanish"));
  FRB::mainSetLocalOption("mirvan-ai-translate", "");
  session->close();
}

// The broker reaches a peer's daemon through one hidden tunnel, however many calls
// arrive while it opens; a connection that fails through it closes it, and so does
// the broker's stop.
TEST_F(PeerTest, BrokerCallsReachAPeersDaemonThroughItsTunnel) {
  const auto daemon =
      daemonOf("555000206", FakeRoute{200, R"({"ok":true,"result":{"pong":true}})"});
  auto broker = makeBroker(putAiStores());
  const QString tag = "aibroker_pf_555000206";
  auto call = [&] {
    auto got = std::make_shared<std::optional<MvAgentdAnswer>>();
    broker->callDaemon("555000206", "ping", MvJson::object(),
                       [got](const MvAgentdAnswer& a) { *got = a; });
    return got;
  };

  auto first = call();
  auto second = call();  // while the tunnel opens
  ASSERT_TRUE(pumpUntil([&] { return first->has_value() && second->has_value(); }, 15000));
  EXPECT_TRUE((*first)->ok) << (*first)->error.toStdString();
  EXPECT_TRUE((*second)->ok) << (*second)->error.toStdString();
  EXPECT_EQ((*first)->result.value("pong", false), true);
  EXPECT_EQ(daemon->requests().size(), 2);
  EXPECT_EQ(hiddenSessions(), 1);
  ASSERT_NE(engine->services().get<FFI>(tag), nullptr);

  broker->stop();
  EXPECT_EQ(hiddenSessions(), 0);

  // The next call opens the tunnel again; with the daemon gone its connection
  // fails, which closes the tunnel instead of keeping a dead one.
  daemon->stop();
  auto third = call();
  ASSERT_TRUE(pumpUntil([&] { return third->has_value(); }, 15000));
  EXPECT_FALSE((*third)->ok);
  EXPECT_EQ(hiddenSessions(), 0);
}

// A peer's daemon is called with the fleet key or with no token at all: this
// machine's own token opens no other machine's daemon, and no peer may learn it.
TEST_F(PeerTest, APeerGetsTheFleetKeyOrNoToken) {
  const auto daemon =
      daemonOf("555000209", FakeRoute{401, R"({"error":"unauthorized","ok":false})"});
  auto stores = putAiStores();
  MirvanAgentd agentd;
  agentd.setStores(stores, {});
  const QString own = agentd.tokenChoice();  // this machine's install token
  ASSERT_EQ(own.size(), 32);
  MirvanBroker broker(stores, mvWindowBrokerHost(engine, &agentd,
                                                 [](const QString& t) { return t; }, {}));
  auto call = [&] {
    std::optional<MvAgentdAnswer> got;
    broker.callDaemon("555000209", "gather_diagnostics", MvJson::object(),
                      [&](const MvAgentdAnswer& a) { got = a; });
    EXPECT_TRUE(pumpUntil([&] { return got.has_value(); }, 15000));
    return got.value_or(MvAgentdAnswer{});
  };

  EXPECT_EQ(call().error, "Exception: agentd HTTP 401");
  ASSERT_EQ(daemon->requests().size(), 1);
  EXPECT_FALSE(daemon->requests()[0].headers.contains("authorization"));
  aiEnv->secrets[kFleetKeySecret] = "fleet-key";
  call();
  ASSERT_EQ(daemon->requests().size(), 2);
  EXPECT_EQ(daemon->requests()[1].header("authorization"), "Bearer fleet-key");
  for (const RecordedRequest& r : daemon->requests())
    for (const QByteArray& value : r.headers) EXPECT_FALSE(value.contains(own.toUtf8()));
  broker.stop();
}

// The window's chat uses the window's broker: refused while it is stopped, and its
// tools reach it at its port with its token once it runs.
TEST_F(PeerTest, ChatToolsGoThroughTheWindowsBroker) {
  FakeCloudServer provider;
  ASSERT_TRUE(provider.start());
  auto stores = putAiStores();
  aiEnv->routeBase = provider.baseUrl();
  aiOptions->local[kAiActiveProviderKey] = "openai";
  aiEnv->secrets["mirvan-ai-key-openai"] = "k";
  MirvanChatStore* chat = mvChatStoreOf(engine);
  ASSERT_NE(chat, nullptr);

  ASSERT_TRUE(chat->send("which machines are there?"));
  ASSERT_TRUE(pumpUntil([&] { return !chat->busy(); }));
  EXPECT_EQ(chat->items().last().role, "error");
  EXPECT_EQ(chat->items().last().text, "Enable AI Control first (Settings → AI control).");
  EXPECT_TRUE(provider.requests().isEmpty());

  auto broker = makeBroker(stores);
  engine->services().put(std::shared_ptr<MirvanBroker>(std::move(broker)));
  ASSERT_EQ(mvBrokerOf(engine)->start(), QString());
  const QByteArray path = "/api.openai.com/v1/chat/completions";
  FakeRoute listDevices{200,
                        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":"
                        "\"c1\",\"function\":{\"name\":\"mv_list_devices\",\"arguments\":"
                        "\"{}\"}}]}}]}\n\ndata: [DONE]\n\n"};
  listDevices.contentType = "text/event-stream";
  FakeRoute answer{200,
                   "data: {\"choices\":[{\"delta\":{\"content\":\"Just this one.\"}}]}\n\n"
                   "data: [DONE]\n\n"};
  answer.contentType = "text/event-stream";
  provider.queueRoute("POST", path, listDevices);
  provider.queueRoute("POST", path, answer);
  ASSERT_TRUE(chat->send("which machines are there?"));
  ASSERT_TRUE(pumpUntil([&] { return !chat->busy(); }, 15000));
  ASSERT_EQ(provider.requests().size(), 2);
  // The broker's device list came back as the tool's result.
  EXPECT_TRUE(provider.requests()[1].body.contains("This machine"))
      << provider.requests()[1].body.toStdString();
  bool toolOk = false;
  for (const MvChatItem& item : chat->items())
    if (item.role == "tool") toolOk = item.toolOk.value_or(false);
  EXPECT_TRUE(toolOk);
}

// The remote page's screen question: the peer's screen comes from its daemon
// through the broker's tunnel and goes to the vision model with the question.
TEST_F(PeerTest, ScreenQuestionTakesThePeersScreenThroughTheBroker) {
  const auto daemon =
      daemonOf("555000207", FakeRoute{200, R"({"ok":true,"result":{"base64":"UE5H"}})"});
  FakeCloudServer provider;
  ASSERT_TRUE(provider.start());
  provider.setRoute("POST", "/openrouter.ai/api/v1/chat/completions",
                    FakeRoute{200, R"({"choices":[{"message":{"content":"A login window"}}]})"});
  auto stores = putAiStores();
  aiEnv->routeBase = provider.baseUrl();
  aiEnv->secrets["mirvan-ai-key-openrouter"] = "o";

  std::optional<ScreenHelpState> state;
  mvAskAboutScreen(engine, "555000207", "what is shown?", [&](ScreenHelpState s) { state = s; });
  ASSERT_TRUE(state.has_value());  // no broker in this window yet
  EXPECT_EQ(state->kind, ScreenHelpKind::error);

  engine->services().put(std::shared_ptr<MirvanBroker>(makeBroker(stores)));
  state.reset();
  mvAskAboutScreen(engine, "555000207", "what is shown?", [&](ScreenHelpState s) { state = s; });
  ASSERT_TRUE(pumpUntil([&] { return state.has_value(); }, 15000));
  EXPECT_EQ(state->kind, ScreenHelpKind::ready) << state->message.toStdString();
  EXPECT_EQ(state->answer, "A login window");
  ASSERT_EQ(daemon->requests().size(), 1);
  EXPECT_TRUE(daemon->requests()[0].body.contains("\"screenshot\""));
  ASSERT_EQ(provider.requests().size(), 1);
  EXPECT_TRUE(provider.requests()[0].body.contains("data:image/png;base64,UE5H"));
  EXPECT_TRUE(provider.requests()[0].body.contains("what is shown?"));
}

}  // namespace
}  // namespace mirvan::testing
