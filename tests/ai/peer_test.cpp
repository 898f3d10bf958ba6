// The AI's reach to peers over the simulated core: a tunnel's hidden session and
// its forward through the core's relay to a stand-in daemon, an offline peer that
// never forwards, and asking a peer's user for AI changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "ai_fakes.h"
#include "common/mv_timers.h"
#include "fake_cloud_server.h"
#include "generated/frb.h"
#include "models/ai/ai_stores.h"
#include "models/ai/device_tunnel.h"
#include "models/ai/host_consent.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "sim_controls.h"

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
struct Daemon {
  QTcpServer server;
  QByteArray received;
  Daemon() {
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

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(config.isValid());
    qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
    qunsetenv("MIRVAN_SIM_SCENARIO");
    qunsetenv("MIRVAN_SIM_SESSIONS");
    sim().reset();
    engine = std::make_unique<WindowEngine>(QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB")));
    engine->initBridge();
    scope = std::make_unique<WindowEngine::Scope>(engine.get());
  }
  void TearDown() override {
    tunnels.reset();
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    scope.reset();
    engine.reset();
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
    tunnels = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(engine.get()), timers);
  }

  QTemporaryDir config;
  std::unique_ptr<WindowEngine> engine;
  std::unique_ptr<WindowEngine::Scope> scope;
  std::unique_ptr<MvDeviceTunnels> tunnels;
};

TEST_F(PeerTest, TunnelReachesThePeersDaemonThroughTheRelay) {
  Daemon daemon;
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
  EXPECT_EQ(hidden->id(), "pf_555000201");

  QTcpSocket call;
  call.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(first->port));
  ASSERT_TRUE(pumpUntil([&] { return call.state() == QAbstractSocket::ConnectedState; }));
  call.write("ping");
  QByteArray answer;
  ASSERT_TRUE(pumpUntil([&] {
    answer += call.readAll();
    return answer == "PING";
  }));
  EXPECT_EQ(daemon.received, "ping");

  // A failed connection closes the tunnel and its session; the next call reopens it.
  tunnels->connectionFailed("555000201", first->port);
  EXPECT_EQ(engine->services().get<FFI>("aibroker_pf_555000201"), nullptr);
  auto again = ensure("555000201");
  ASSERT_TRUE(pumpUntil([&] { return again->arrived; }, 10000));
  EXPECT_TRUE(again->error.isEmpty());
  EXPECT_EQ(tunnels->openings(), 2);
}

TEST_F(PeerTest, OfflinePeerNeverForwards) {
  Daemon daemon;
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
  EXPECT_EQ(mvConsentForDevice(engine.get(), QString(" local ")), MvHostConsent::local);
  EXPECT_EQ(mvConsentForDevice(engine.get(), std::nullopt), MvHostConsent::local);
  EXPECT_EQ(mvConsentForDevice(engine.get(), QString("555000203")), MvHostConsent::unknown);

  auto session = std::make_shared<FFI>();
  mvRegisterSession(*engine, "555000203", session);
  session->start("555000203");
  ASSERT_TRUE(pumpUntil([&] { return !session->ffiModel().permissions().empty(); }, 10000));
  EXPECT_EQ(mvConsentForDevice(engine.get(), QString("555000203")), MvHostConsent::denied);

  bool asked = false;
  mvAskHostForAiExec(engine.get(), "555000203", [&] { asked = true; });
  ASSERT_TRUE(pumpUntil([&] {
    return asked &&
           mvConsentForDevice(engine.get(), QString("555000203")) == MvHostConsent::allowed;
  }));
  // Nobody to ask without an open session.
  bool other = false;
  mvAskHostForAiExec(engine.get(), "555000204", [&] { other = true; });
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

}  // namespace
}  // namespace mirvan::testing
