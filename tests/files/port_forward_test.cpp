// The port-forward window as the user drives it, over the simulated core's
// relay to real echo and HTTP servers on loopback: its fields, buttons and
// refusals, the saved tunnels it lists and the core listens on, and the
// assistant's hidden forwards to a peer's daemon, which are not the user's.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <map>
#include <nlohmann/json.hpp>

#include "desktop/files/port_forward_page.h"
#include "fake_cloud_server.h"
#include "files_fixture.h"
#include "generated/frb.h"
#include "models/ai/device_tunnel.h"
#include "models/port_forwards.h"
#include "pump_until.h"

namespace mirvan::testing {
namespace {

using nlohmann::json;

// A port of 127.0.0.1 nothing listens on (a moment ago).
int freeLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 0;
  return probe.serverPort();
}

// Whether something accepts connections on 127.0.0.1 at `port` (a tunnel
// whose far end is gone accepts and closes at once).
bool listening(int port) {
  QTcpSocket s;
  bool accepted = false;
  bool refused = false;
  QObject::connect(&s, &QTcpSocket::connected, [&] { accepted = true; });
  QObject::connect(&s, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
    refused = refused || e == QAbstractSocket::ConnectionRefusedError;
  });
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  pumpUntil([&] { return accepted || refused; });
  return accepted;
}

// Answers every connection with what it reads.
struct EchoServer {
  QTcpServer server;
  EchoServer() {
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection())
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
    });
  }
  int port() const { return server.serverPort(); }
};

class PortForwardTest : public FilesTest {
 protected:
  void TearDown() override {
    pf.reset();
    FilesTest::TearDown();
  }

  // The user opens the peer's tunnel window; it is shown once the peer answered.
  PortForwardPage& openWindow(const char* peer) {
    pf = std::make_unique<PortForwardPage>(QString::fromLatin1(peer), false);
    pf->resize(900, 500);
    pf->show();
    EXPECT_TRUE(pumpUntil([&] { return pf->ffi()->ffiModel().peerInfoReceived(); }));
    return *pf;
  }
  void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
  }
  void addTunnel(const QString& local, const QString& host, const QString& remote) {
    type(pf->localPortField(), local);
    type(pf->hostField(), host);
    type(pf->remotePortField(), remote);
    QTest::mouseClick(pf->findChild<QPushButton*>("mvAddTunnel"), Qt::LeftButton);
  }
  // The delete button of the listed tunnel with this local port.
  QToolButton* removeButton(int localPort) {
    const auto& t = pf->tunnels();
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].localPort != localPort) continue;
      for (auto* row : pf->findChildren<QWidget*>(QStringLiteral("mvTunnelRow%1").arg(i)))
        if (row->isVisible()) return row->findChild<QToolButton*>("mvRemoveTunnel");
    }
    return nullptr;
  }
  QString refusal() {
    auto* note = pf->findChild<QLabel*>("mvPortNote");
    return note && note->isVisible() ? note->text() : QString();
  }
  std::vector<int> listedPorts() {
    std::vector<int> out;
    for (const auto& t : pf->tunnels()) out.push_back(t.localPort);
    return out;
  }
  json saved(const char* peer) {
    const json j = json::parse(FRB::mainGetPeer(peer).toStdString(), nullptr, false);
    return j.is_object() && j.contains("port_forwards") ? j["port_forwards"] : json::array();
  }
  // The core's options as another run of the App left them.
  void writeCoreOptions(const json& options) {
    QSaveFile f(config.path() + "/core-options.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(options.dump()));
    ASSERT_TRUE(f.commit());
  }

  std::unique_ptr<PortForwardPage> pf;
};

TEST_F(PortForwardTest, TunnelsAddedAndRemovedWithTheButtonsRelayWhileTheWindowIsOpen) {
  EchoServer echo;
  const int localPort = freeLoopbackPort();
  sim().peerPort("555000116", 80, echo.port());
  sim().scenario("555000116", R"({"remembered":true})");
  openWindow("555000116");

  addTunnel(QString::number(localPort), "", "80");
  ASSERT_EQ(listedPorts(), std::vector<int>{localPort});
  EXPECT_EQ(pf->tunnels()[0].remoteHost, "localhost");
  EXPECT_TRUE(pf->localPortField()->text().isEmpty());
  EXPECT_TRUE(refusal().isEmpty());
  // One tunnel per local port: the second is refused, said so, and the fields stay.
  addTunnel(QString::number(localPort), "", "81");
  EXPECT_EQ(listedPorts(), std::vector<int>{localPort});
  EXPECT_EQ(pf->remotePortField()->text(), "81");
  EXPECT_EQ(refusal(), "The local port is already used");

  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, localPort);
  ASSERT_TRUE(pumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  client.write("ping through the tunnel");
  QByteArray got;
  ASSERT_TRUE(pumpUntil([&] {
    got += client.readAll();
    return got.size() >= 23;
  }));
  EXPECT_EQ(got, "ping through the tunnel");

  QToolButton* remove = removeButton(localPort);
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_TRUE(pf->tunnels().empty());
  EXPECT_TRUE(saved("555000116").empty());
  EXPECT_FALSE(listening(localPort));
}

TEST_F(PortForwardTest, PortFieldsHoldOnlyAPortAndEveryRefusalIsSaid) {
  sim().scenario("555000133", R"({"remembered":true})");
  openWindow("555000133");
  struct Case {
    const char* typed;
    const char* left;
    const char* refused;  // the text the note names; "" for no note
  };
  // An edit that makes the text no port number is refused and said so; the
  // field keeps what it held before that edit.
  for (const Case& c : {Case{"8080", "8080", ""}, Case{"65535", "65535", ""},
                        Case{"65536", "6553", "65536"}, Case{"70000", "7000", "70000"},
                        Case{"0", "", "0"}, Case{"080", "80", ""}, Case{"8a", "8", "8a"}}) {
    SCOPED_TRACE(c.typed);
    type(pf->localPortField(), c.typed);
    EXPECT_EQ(pf->localPortField()->text(), c.left);
    if (*c.refused) {
      EXPECT_EQ(refusal(), QStringLiteral("\"%1\" is not a port: a port is a number from 1 to 65535")
                               .arg(c.refused));
    } else {
      EXPECT_TRUE(refusal().isEmpty()) << refusal().toStdString();
    }
  }
  // A digit too many in the middle of a port leaves the port as it was, the
  // cursor where the digit went in.
  type(pf->remotePortField(), "8080");
  pf->remotePortField()->setCursorPosition(2);
  QTest::keyClicks(pf->remotePortField(), "9");
  EXPECT_EQ(pf->remotePortField()->text(), "8080");
  EXPECT_EQ(pf->remotePortField()->cursorPosition(), 2);
  EXPECT_EQ(refusal(), "\"80980\" is not a port: a port is a number from 1 to 65535");
  QTest::keyClicks(pf->remotePortField(), "1");
  EXPECT_EQ(pf->remotePortField()->text(), "8080") << "refused again, and said again";
  EXPECT_EQ(refusal(), "\"80180\" is not a port: a port is a number from 1 to 65535");
  QTest::keyClick(pf->remotePortField(), Qt::Key_Delete);
  EXPECT_EQ(pf->remotePortField()->text(), "800");
  EXPECT_TRUE(refusal().isEmpty());
  pf->remotePortField()->clear();
  type(pf->hostField(), "not a port");
  EXPECT_EQ(pf->hostField()->text(), "not a port");

  // What Add refuses it says, and nothing reaches the core.
  struct Refused {
    const char* local;
    const char* host;
    const char* remote;
    const char* why;
  };
  for (const Refused& r : {Refused{"", "", "80", "Enter a local port and a remote port"},
                           Refused{"8080", "", "", "Enter a local port and a remote port"},
                           Refused{"8080", "   ", "80", "Invalid host"}}) {
    SCOPED_TRACE(r.why);
    addTunnel(r.local, r.host, r.remote);
    EXPECT_EQ(refusal(), r.why);
    EXPECT_TRUE(pf->tunnels().empty());
    EXPECT_EQ(pf->localPortField()->text(), r.local) << "the fields are kept";
  }
  EXPECT_TRUE(saved("555000133").empty());
}

// A digit too many is taken back, which leaves a port the user did not
// type: "Add" says what was refused and adds nothing until the field is
// changed again.
TEST_F(PortForwardTest, AddTakesNoPortThatARefusedEditLeftBehind) {
  sim().scenario("555000155", R"({"remembered":true})");
  openWindow("555000155");
  const QString notAPort = "\"%1\" is not a port: a port is a number from 1 to 65535";
  struct Case {
    const char* local;
    const char* remote;
    const char* refused;
  } cases[] = {{"70000", "80", "70000"}, {"8080", "99999", "99999"}, {"0", "80", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    addTunnel(c.local, "", c.remote);
    EXPECT_EQ(refusal(), notAPort.arg(c.refused));
    EXPECT_TRUE(pf->tunnels().empty());
    EXPECT_TRUE(saved("555000155").empty());
  }

  // An edit of another field lets the note go; "Add" says it again.
  type(pf->localPortField(), "70000");
  EXPECT_EQ(pf->localPortField()->text(), "7000");
  type(pf->remotePortField(), "80");
  EXPECT_TRUE(refusal().isEmpty());
  QTest::mouseClick(pf->findChild<QPushButton*>("mvAddTunnel"), Qt::LeftButton);
  EXPECT_EQ(refusal(), notAPort.arg("70000"));
  EXPECT_TRUE(saved("555000155").empty());
  // The user's own port, typed over it, goes in.
  const int port = freeLoopbackPort();
  QTest::keyClick(pf->localPortField(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(pf->localPortField(), QString::number(port));
  QTest::mouseClick(pf->findChild<QPushButton*>("mvAddTunnel"), Qt::LeftButton);
  EXPECT_TRUE(refusal().isEmpty());
  ASSERT_EQ(listedPorts(), std::vector<int>{port});
  EXPECT_EQ(pf->tunnels()[0].remotePort, 80);
}

TEST_F(PortForwardTest, SavedTunnelsCarryHttpFromTheStartAndRefuseOtherHosts) {
  FakeCloudServer http;
  ASSERT_TRUE(http.start());
  http.setRoute("GET", "/status", {200, "all systems up", "text/plain"});
  const int webPort = freeLoopbackPort();
  const int outsidePort = freeLoopbackPort();
  ASSERT_NE(webPort, outsidePort);
  sim().peerPort("555000117", 8080, http.port());
  sim().scenario("555000117", QStringLiteral(R"({"remembered":true,"port_forwards":)"
                                             R"([[%1,"localhost",8080],[%2,"example.com",80]]})")
                                  .arg(webPort)
                                  .arg(outsidePort)
                                  .toUtf8()
                                  .constData());

  openWindow("555000117");
  ASSERT_EQ(pf->tunnels().size(), 2u);

  // Nothing was added in this window: the saved tunnel listens from the start.
  QTcpSocket web;
  web.connectToHost(QHostAddress::LocalHost, webPort);
  ASSERT_TRUE(pumpUntil([&] { return web.state() == QAbstractSocket::ConnectedState; }));
  web.write("GET /status HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  ASSERT_TRUE(pumpUntil([&] {
    answer += web.readAll();
    return web.state() == QAbstractSocket::UnconnectedState;
  }));
  answer += web.readAll();
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
  EXPECT_TRUE(answer.endsWith("all systems up")) << answer.constData();
  ASSERT_EQ(http.requests().size(), 1);
  EXPECT_EQ(http.requests()[0].header("host"), "localhost:8080");

  // A tunnel to a host that is no loopback name takes the connection and closes it.
  QTcpSocket outside;
  outside.connectToHost(QHostAddress::LocalHost, outsidePort);
  outside.write("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(pumpUntil([&] { return outside.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(outside.readAll().isEmpty());
  EXPECT_EQ(http.requests().size(), 1);

  // Closing the window stops every tunnel; the saved ones stay saved.
  pf.reset();
  QTcpSocket after;
  after.connectToHost(QHostAddress::LocalHost, webPort);
  ASSERT_TRUE(pumpUntil([&] { return after.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(after.error(), QAbstractSocket::ConnectionRefusedError);
  EXPECT_EQ(saved("555000117").size(), 2u);
}

// A number outside 1-65535 kept in 16 bits is another port: 65536 + p and
// p - 65536 are both p, 65616 is 80.
TEST_F(PortForwardTest, SavedPortsOutsideTheRangeAreNeitherListedNorListenedOn) {
  const int p = freeLoopbackPort();
  const int q = freeLoopbackPort();
  const int good = freeLoopbackPort();
  ASSERT_TRUE(p != q && q != good && p != good);
  writeCoreOptions({{"peers",
                     {{"555000118",
                       {{"port_forwards",
                         {{p + 65536, "localhost", 80},
                          {p - 65536, "localhost", 80},
                          {0, "localhost", 80},
                          {q, "localhost", 70000},
                          {q, "localhost", -65456},
                          {good, "localhost", 80}}}}}}}});
  sim().scenario("555000118", R"({"remembered":true})");
  openWindow("555000118");
  EXPECT_EQ(listedPorts(), std::vector<int>{good});
  EXPECT_TRUE(listening(good));
  EXPECT_FALSE(listening(p));
  EXPECT_FALSE(listening(q));
  for (const char* bad : {R"({"port_forwards":[[70000,"localhost",80]]})",
                          R"({"port_forwards":[[-5,"localhost",80]]})",
                          R"({"port_forwards":[[0,"localhost",80]]})",
                          R"({"port_forwards":[[8080,"localhost",65616]]})",
                          R"({"port_forwards":[[8080,"localhost",1e12]]})"}) {
    SCOPED_TRACE(bad);
    const auto parsed = mvParsePortForwards(bad);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->empty());
  }
}

TEST(PortForwardInput, PortsAndConfigurations) {
  for (const char* good : {"1", "80", "65535"}) EXPECT_TRUE(mvParsePort(good)) << good;
  for (const char* bad : {"0", "65536", "080", "8a", ""}) EXPECT_FALSE(mvParsePort(bad)) << bad;
  EXPECT_EQ(mvParsePortForwards(R"({"port_forwards":[[8080,"localhost",80]]})")->at(0).remotePort, 80);
  EXPECT_FALSE(mvParsePortForwards(R"({"port_forwards":[[8080,80,"x"]]})"));
  EXPECT_FALSE(mvParsePortForwards(R"({"port_forwards":{}})"));
  EXPECT_FALSE(mvParsePortForwards(R"({"port_forwards":[[8080.5,"localhost",80]]})"));
}

// The assistant reaches a peer's daemon through a forward of the peer's
// port-forward session, which the core saves with the peer's tunnels.
TEST_F(PortForwardTest, TheAssistantsForwardIsNeitherListedNorLeftSavedOrListening) {
  EchoServer daemon;
  sim().scenario("555000119", R"({"remembered":true})");
  sim().peerPort("555000119", kPeerAgentdPort, daemon.port());
  auto tunnels = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(engine.get()),
                                                   kit::TimerSource::system());
  int port = 0;
  QString error = QStringLiteral("no answer");
  tunnels->ensure("555000119", [&](int p, QString e) {
    port = p;
    error = e;
  });
  ASSERT_TRUE(pumpUntil([&] { return port != 0 || error != "no answer"; }, 10000));
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();

  // While the assistant works the user opens the peer's tunnel window.
  openWindow("555000119");
  EXPECT_TRUE(pf->tunnels().empty());
  EXPECT_FALSE(pf->findChild<QWidget*>("mvListeningBanner")->isVisible());
  pf.reset();

  // The assistant is done: its forward goes with its tunnel.
  tunnels->closeAll();
  EXPECT_TRUE(saved("555000119").empty()) << saved("555000119").dump();
  EXPECT_TRUE(FRB::mainGetLocalOption(kAiForwardsOption).isEmpty());
  openWindow("555000119");
  EXPECT_TRUE(pf->tunnels().empty());
  EXPECT_FALSE(listening(port)) << "the window's session opened the assistant's forward";
}

// The main window's assistant: an engine of its own over the same core, as the
// App runs it beside a tunnel window.
struct Assistant {
  WindowEngine engine{QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB"))};
  std::unique_ptr<MvDeviceTunnels> tunnels;

  Assistant() {
    engine.initBridge();
    tunnels = std::make_unique<MvDeviceTunnels>(mvEngineTunnelSessions(&engine),
                                                kit::TimerSource::system());
  }
  // The local port of its tunnel to `peer`'s daemon; 0 when none opened.
  int reach(const char* peer) {
    int port = 0;
    QString error = QStringLiteral("no answer");
    tunnels->ensure(peer, [&](int p, QString e) {
      port = p;
      error = e;
    });
    EXPECT_TRUE(pumpUntil([&] { return port != 0 || error != "no answer"; }, 10000));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return port;
  }
};

// Whether "ping" sent to `port` comes back.
bool echoes(int port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  s.write("ping");
  QByteArray got;
  return pumpUntil([&] {
    got += s.readAll();
    return got == "ping" || s.state() == QAbstractSocket::UnconnectedState;
  }) && got == "ping";
}

// The user's tunnel window and the assistant's tunnel to the same peer are two
// connections: whichever comes first and whichever ends first, the other keeps
// its tunnels listening, the window lists only the user's, and only the user's
// stay saved.
TEST_F(PortForwardTest, TheWindowAndTheAssistantsTunnelToOnePeerLiveAndEndApart) {
  struct Order {
    const char* name;
    const char* peer;
    bool windowFirst;
    bool windowClosesFirst;
  };
  const Order orders[] = {
      {"window, assistant; the assistant is done first", "555000121", true, false},
      {"window, assistant; the window closes first", "555000122", true, true},
      {"assistant, window; the window closes first", "555000123", false, true},
      {"assistant, window; the assistant is done first", "555000124", false, false}};
  // Each peer has one tunnel the user saved before.
  EchoServer web;
  EchoServer daemon;
  std::map<std::string, int> userPort;
  json peers = json::object();
  for (const Order& o : orders) {
    const int port = freeLoopbackPort();
    for (const auto& [_, other] : userPort) ASSERT_NE(port, other);
    userPort[o.peer] = port;
    peers[o.peer] = {{"port_forwards", {{port, "localhost", 80}}}};
    sim().scenario(o.peer, R"({"remembered":true})");
    sim().peerPort(o.peer, 80, web.port());
    sim().peerPort(o.peer, kPeerAgentdPort, daemon.port());
  }
  writeCoreOptions({{"peers", peers}});

  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    const int mine = userPort[o.peer];
    Assistant assistant;
    int aiPort = 0;
    if (!o.windowFirst) aiPort = assistant.reach(o.peer);
    openWindow(o.peer);
    if (o.windowFirst) aiPort = assistant.reach(o.peer);
    ASSERT_NE(aiPort, 0);
    EXPECT_EQ(listedPorts(), std::vector<int>{mine});
    EXPECT_TRUE(echoes(mine));
    EXPECT_TRUE(echoes(aiPort));

    if (o.windowClosesFirst) {
      pf.reset();
      EXPECT_FALSE(listening(mine));
      EXPECT_TRUE(echoes(aiPort)) << "closing the window ended the assistant's tunnel";
      assistant.tunnels->closeAll();
    } else {
      assistant.tunnels->closeAll();
      EXPECT_TRUE(echoes(mine)) << "the assistant's end closed the window's tunnel";
      EXPECT_EQ(listedPorts(), std::vector<int>{mine});
      // The window's connection is still there for what the user does next.
      const int added = freeLoopbackPort();
      addTunnel(QString::number(added), "", "80");
      EXPECT_EQ(listedPorts(), (std::vector<int>{mine, added}));
      EXPECT_TRUE(echoes(added)) << "the window's new tunnel does not listen";
      QToolButton* remove = removeButton(added);
      ASSERT_NE(remove, nullptr);
      QTest::mouseClick(remove, Qt::LeftButton);
      pf.reset();
    }
    EXPECT_FALSE(listening(aiPort));
    EXPECT_FALSE(listening(mine));
    EXPECT_EQ(saved(o.peer), json::array({json::array({mine, "localhost", 80})}));
    EXPECT_TRUE(FRB::mainGetLocalOption(kAiForwardsOption).isEmpty());
  }
}

TEST_F(PortForwardTest, AnAssistantsForwardLeftByAnEndedAppGoesWhenTheWindowOpens) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  EchoServer daemon;
  const int left = freeLoopbackPort();
  const int mine = freeLoopbackPort();
  ASSERT_NE(left, mine);
  writeCoreOptions(
      {{"peers",
        {{"555000120",
          {{"port_forwards", {{left, "127.0.0.1", kPeerAgentdPort}, {mine, "localhost", 80}}}}}}},
       {"local",
        {{kAiForwardsOption,
          json{{"555000120", {{std::to_string(left), static_cast<int>(ended)}}}}.dump()}}}});
  sim().scenario("555000120", R"({"remembered":true})");
  sim().peerPort("555000120", kPeerAgentdPort, daemon.port());
  openWindow("555000120");
  EXPECT_EQ(listedPorts(), std::vector<int>{mine});
  EXPECT_FALSE(listening(left));
  EXPECT_EQ(saved("555000120").size(), 1u) << saved("555000120").dump();
  EXPECT_TRUE(FRB::mainGetLocalOption(kAiForwardsOption).isEmpty());
}

}  // namespace
}  // namespace mirvan::testing
