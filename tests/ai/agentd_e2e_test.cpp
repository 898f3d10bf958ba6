// The launcher with the real mirvan-agentd of the bundle, the daemon call through
// it, and the whole road end to end: a scripted provider over loopback TLS asks for
// diagnostics and a command on "local"; the broker asks the operator, the daemon
// (started with --allow-exec) runs it, and the denylist and a refusal stop others;
// the broker's in-process operations read the daemon's real answers. Another local
// user who took the daemon's port first gets nothing, and the launcher says why; a
// command longer than 30 s is heard and audited as the daemon answers it; the launcher
// signals only the daemon it still owns.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "ai_fakes.h"
#include "client/cloud_client.h"
#include "fake_cloud_server.h"
#include "models/ai/agent.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/ai_usage.h"
#include "models/ai/broker.h"
#include "models/ai/fleet.h"
#include "models/ai/mirvan_agentd.h"
#include "other_user.h"
#include "pump_until.h"
#include "real_agentd.h"
#include "test_ca.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::OtherUser;
using mirvan::testing::pumpUntil;

namespace {

bool listening(int port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  return s.waitForConnected(200);
}

struct Asked {
  MvApprovalRequest request;
  std::function<void(MvDecision)> answer;
};

struct Host : MvBrokerHost {
  QString path;
  int port = 0;
  MirvanAgentd* launcher = nullptr;
  QList<std::shared_ptr<Asked>> asked;
  QList<MvBrokerPeer> addressBook() override { return {}; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest& r,
                                    std::function<void(MvDecision)> done) override {
    asked << std::make_shared<Asked>(Asked{r, done});
    return [] {};
  }
  QString auditPath() override { return path; }
  int localAgentdPort() override { return port; }
  QString agentdToken(const QString&) override { return launcher->localAgentdToken(); }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, mvKillGrantRefusalText(MvKillGrantRefusal::notSignedIn));
  }
};

QByteArray toolCallStream(const char* name, const char* args) {
  MvJson f;
  f["name"] = name;
  f["arguments"] = args;
  MvJson call;
  call["index"] = 0;
  call["id"] = std::string("call_") + name;
  call["function"] = f;
  MvJson e;
  e["choices"] = MvJson::array({{{"delta", {{"tool_calls", MvJson::array({call})}}}}});
  return "data: " + mvDumpJson(e) + "\n\ndata: [DONE]\n\n";
}

// A stand-in for the daemon in a bundle of its own: a shell script.
void writeStandIn(const QTemporaryDir& bundle, const QByteArray& script) {
  QFile file(bundle.filePath("mirvan-agentd"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n" + script);
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A process that does nothing until it is killed, with the request to end blocked so
// that one sent stays pending where the test sees it; started so that it gets `pid`
// (root can set the number the system hands out next); 0 when another process was
// quicker.
pid_t idleProcessWithPid(pid_t pid) {
  QFile last("/proc/sys/kernel/ns_last_pid");
  if (!last.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
      last.write(QByteArray::number(pid - 1)) <= 0)
    return 0;
  // Blocked before the fork, so that the child holds a request to end from its
  // first instruction on: blocked in the child alone, an early one would kill it
  // and leave nothing to see.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (child == pid) return child;
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return 0;
}

// Whether a request to end was sent to process `pid` (it waits there, blocked).
bool endRequested(pid_t pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
      if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1))) return true;
  return false;
}

FakeRoute sse(const QByteArray& body) {
  FakeRoute r;
  r.body = body;
  r.contentType = "text/event-stream";
  return r;
}

}  // namespace

class AgentdE2eTest : public QObject {
  Q_OBJECT

  QTemporaryDir state_;
  QString agentdDir_ = QFileInfo(QStringLiteral(MIRVAN_AGENTD_PATH)).absolutePath();

 private slots:
  void initTestCase() {
    // The daemon and the App agree on this state directory.
    qputenv("XDG_STATE_HOME", state_.path().toLocal8Bit());
  }

  void findsTheProgram() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("MacOS");
    QDir(dir.path()).mkpath("Resources");
    QFile(dir.filePath("MacOS/mirvan-agentd")).open(QIODevice::WriteOnly);
    QCOMPARE(mvFindAgentdExecutable(dir.filePath("MacOS")), dir.filePath("MacOS/mirvan-agentd"));
    QFile(dir.filePath("Resources/zolta-agentd")).open(QIODevice::WriteOnly);
    QCOMPARE(QFileInfo(mvFindAgentdExecutable(dir.filePath("MacOS"))).canonicalFilePath(),
             QFileInfo(dir.filePath("Resources/zolta-agentd")).canonicalFilePath());
    QCOMPARE(mvFindAgentdExecutable(dir.filePath("nothing")), QString());
  }

  void launcherStartsOneDaemonAndCallsIt() {
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    auto stores = MvAiStores::create(env);
    MirvanAgentd::LaunchOptions o;
    o.programDir = agentdDir_;
    o.port = mirvan::testing::freeLoopbackPort();
    o.myId = [] { return QString("123 456 789"); };
    std::function<void()> fleetKeyDone;
    o.refreshFleetKey = [&](std::function<void()> done) { fleetKeyDone = done; };
    MirvanAgentd launcher;
    launcher.setStores(stores, o);

    options->local["mirvan-ai-broker-enabled"] = "N";
    launcher.startIfEnabled();
    QVERIFY(!fleetKeyDone && !launcher.launched());
    QVERIFY(!launcher.activityMonitorRunning());

    options->local.remove("mirvan-ai-broker-enabled");
    setAiHostDiagnostics(env, false);
    QVERIFY(launcher.launchArguments().contains("--no-diagnostics"));
    QCOMPARE(launcher.launchArguments().mid(4),
             (QStringList{"--no-diagnostics", "--server-id", "123456789", "--cabinet-url",
                          "https://cloud.test"}));
    setAiHostDiagnostics(env, true);
    int finished = 0;
    launcher.startIfEnabled([&] { ++finished; });
    launcher.startIfEnabled([&] { ++finished; });  // joins the first, waiting for the fleet key
    QVERIFY(fleetKeyDone);
    env->secrets[kFleetKeySecret] = "fleet-key";
    fleetKeyDone();
    QCOMPARE(finished, 2);
    QVERIFY(launcher.launched());
    QVERIFY(launcher.activityMonitorRunning());
    QCOMPARE(launcher.localAgentdToken(), "fleet-key");
    QVERIFY(pumpUntil([&] { return listening(o.port); }, 10000));

    // The daemon call: the right token is served, another is refused.
    auto caller = std::make_shared<MvHttpAgentdCaller>(
        env, [&](const QString&, std::function<void(int, QString)> d) { d(o.port, {}); },
        [&](const QString& device) {
          return device == "local" ? launcher.localAgentdToken() : "wrong";
        });
    auto call = [&](const QString& device, const char* method) {
      std::optional<MvAgentdAnswer> got;
      caller->call(device, method, MvJson::object(), [&](const MvAgentdAnswer& a) { got = a; });
      [&] { QVERIFY(pumpUntil([&] { return got.has_value(); }, 10000)); }();
      return got.value_or(MvAgentdAnswer{});
    };
    const MvAgentdAnswer ping = call("local", "ping");
    QVERIFY2(ping.ok, qPrintable(ping.error));
    QCOMPARE(ping.result.value("mutating", true), false);  // started without --allow-exec
    QCOMPARE(call("peer", "get_system_info").error, "Exception: agentd HTTP 401");
    QCOMPARE(call("local", "no_such_method").error.left(11), "Exception: ");

    launcher.stop();
    QVERIFY(!launcher.launched());
    QVERIFY(!launcher.activityMonitorRunning());
    QVERIFY(pumpUntil([&] { return !listening(o.port); }, 10000));

    // Without a fleet key or a configured token, a machine token is made once.
    // The key lives in the secret store: a plain option of its name is not read.
    env->secrets.remove(kFleetKeySecret);
    options->local[kFleetKeySecret] = "plain-fleet-key";
    const QString install = launcher.tokenChoice();
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(install).hasMatch());
    QCOMPARE(launcher.tokenChoice(), install);
    env->secrets[kAgentdTokenKey] = "configured";
    QCOMPARE(launcher.tokenChoice(), "configured");
  }

  // Another local user listens on the daemon's port before the App starts it: the
  // daemon ends with its own status, the launcher reports the port as taken and
  // forgets the launch, and a call to "local" sends that user nothing.
  void portTakenByAnotherUser() {
    if (!OtherUser::available()) QSKIP("playing another user needs root");
    const auto thief = OtherUser::listen(mirvan::testing::freeLoopbackPort());
    QVERIFY(thief->port() > 0);
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    MirvanAgentd::LaunchOptions o;
    o.programDir = agentdDir_;
    o.port = thief->port();
    MirvanAgentd launcher;
    launcher.setStores(MvAiStores::create(env), o);
    launcher.startIfEnabled();
    const QString taken = "MirvanAgentd: Port " + QString::number(o.port) +
                          " is in use by another program";
    QVERIFY2(pumpUntil([&] { return env->logs.contains(taken); }, 20000),
             qPrintable(env->logs.join('\n')));
    QVERIFY(!launcher.launched());

    MvHttpAgentdCaller caller(
        env, [&](const QString&, std::function<void(int, QString)> d) { d(o.port, {}); },
        [&](const QString&) { return launcher.localAgentdToken(); });
    std::optional<MvAgentdAnswer> got;
    caller.call("local", "read_file", {{"path", "/etc/hostname"}},
                [&](const MvAgentdAnswer& a) { got = a; });
    QVERIFY(pumpUntil([&] { return got.has_value(); }));
    QCOMPARE(got->error, "agentd: Port " + QString::number(o.port) +
                             " is in use by another program");
    QVERIFY(pumpUntil([&] { return thief->report().contains("<closed>"); }));
    QCOMPARE(thief->report(), "<closed>\n");
  }

  // A daemon that ended by itself leaves its number to the system, which may give it
  // to another process: stopping the launcher then signals nothing.
  void onlyItsOwnDaemonIsSignalled() {
    if (::geteuid() != 0) QSKIP("choosing a process number needs root");
    QTemporaryDir bundle;
    writeStandIn(bundle, "exit 0\n");
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    MirvanAgentd::LaunchOptions o;
    o.programDir = bundle.path();
    std::unique_ptr<MirvanAgentd> launcher;
    pid_t other = 0;
    // Another process may take the free number first: then again with a new daemon.
    for (int round = 0; round < 10 && other == 0; ++round) {
      launcher = std::make_unique<MirvanAgentd>();
      launcher->setStores(MvAiStores::create(env), o);
      launcher->startIfEnabled();
      const pid_t gone = static_cast<pid_t>(launcher->pid());
      QVERIFY(gone > 0);
      // Gone and reaped, so that its number is free.
      QVERIFY(pumpUntil([&] { return !QFileInfo::exists(QString("/proc/%1").arg(gone)); }));
      other = idleProcessWithPid(gone);
    }
    if (other == 0) QSKIP("other processes took the free number first every time");
    QVERIFY(launcher->launched());
    launcher->restart();
    launcher->stop();
    const bool signalled = endRequested(other);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    QVERIFY(!signalled);
  }

  // A command that runs longer than 30 s on the real daemon: the broker waits for it
  // (the manual clock past the old 30 s), hears its output, and audits what the daemon
  // answered.
  void longCommandIsHeardAndAudited() {
    QTemporaryDir dir;
    const QString gate = dir.filePath("gate");
    QCOMPARE(::mkfifo(gate.toLocal8Bit().constData(), 0600), 0);
    mirvan::testing::RealAgentd daemon(QStringLiteral(MIRVAN_AGENTD_PATH));
    QVERIFY(daemon.start("long-token", {"--allow-exec"}));
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    auto host = std::make_shared<Host>();
    host->path = dir.filePath("audit.jsonl");
    host->port = daemon.port();
    auto stores = MvAiStores::create(env);
    MirvanBroker broker(stores, host);
    broker.setListenPort(0);
    QCOMPARE(broker.start(), QString());
    broker.setCaller(std::make_shared<MvHttpAgentdCaller>(
        env, [&](const QString&, std::function<void(int, QString)> d) { d(daemon.port(), {}); },
        [](const QString&) { return QStringLiteral("long-token"); }));

    const QString command = "touch " + dir.filePath("started") + "; read x < " + gate +
                            "; echo ran $x";
    std::optional<MvRpcOutcome> outcome;
    broker.dispatchRpc(QString("local"), QString("run_command"), {{"command", command.toStdString()}},
                       [&](const MvRpcOutcome& o) { outcome = o; });
    QVERIFY(pumpUntil([&] { return host->asked.size() == 1; }));
    host->asked[0]->answer(MvDecision::once);
    QVERIFY(pumpUntil([&] { return QFile::exists(dir.filePath("started")); }));
    env->clock.advance(MvHttpAgentdCaller::kHeadMs + 1000);
    QCoreApplication::processEvents();
    QVERIFY(!outcome);

    int writer = -1;
    QVERIFY(pumpUntil([&] {
      writer = ::open(gate.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      return writer >= 0;
    }));
    QCOMPARE(::write(writer, "go\n", 3), 3);
    ::close(writer);
    QVERIFY(pumpUntil([&] { return outcome.has_value(); }));
    const MvJson j = outcome->toJson();
    QVERIFY2(j.value("ok", false), j.dump().c_str());
    QCOMPARE(j["result"].value("stdout", std::string()), "ran go\n");
    QFile audit(host->path);
    QVERIFY(audit.open(QIODevice::ReadOnly));
    const MvJson line = MvJson::parse(audit.readAll().trimmed().toStdString());
    QCOMPARE(line.value("decision", std::string()), "allow");
    QCOMPARE(line.value("ok", false), true);
  }

  // A stand-in agent for management mode: records how it was started, then writes
  // its device token and keeps running, refuses the token and exits, or hangs.
  void enrollmentWaitsForTheAgentsDeviceToken_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<QString>("logged");
    QTest::newRow("writes its token and runs") << "enroll" << true << "";
    QTest::newRow("refuses and exits")
        << "refuse" << false << "[rmm] cannot start: enroll token refused";
    QTest::newRow("runs and writes nothing within 45 s") << "hang" << false << "";
    QTest::newRow("not bundled") << "absent" << false
                                 << "MirvanAgentd.enrollRmm: agent binary not bundled";
  }

  void enrollmentWaitsForTheAgentsDeviceToken() {
    QFETCH(QString, mode);
    QFETCH(bool, enrolled);
    QFETCH(QString, logged);
    QTemporaryDir bundle;
    const QString state = bundle.filePath("state");
    QDir().mkpath(state);
    if (mode != "absent") {
      QFile script(bundle.filePath("mirvan-agentd"));
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write(
          "#!/bin/sh\n"
          "d=\"$(dirname \"$0\")/state\"\n"
          "printf '%s\\n' \"$@\" > \"$d/args\"\n"
          "printf '%s' \"$MIRVAN_RMM_ENROLL_TOKEN\" > \"$d/env-token\"\n"
          "echo $$ > \"$d/pid.tmp\" && mv \"$d/pid.tmp\" \"$d/pid\"\n"
          "case \"$MIRVAN_FAKE_AGENT\" in\n"
          "  enroll) printf 'device-token' > \"$d/mirvan-rmm-device-token.txt\"; exec sleep 300;;\n"
          "  refuse) echo '[rmm] cannot start: enroll token refused' >&2; exit 1;;\n"
          "  *) exec sleep 300;;\n"
          "esac\n");
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A token file left by an earlier enrollment does not count for this one.
    QFile old(state + "/" + kRmmDeviceTokenFile);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(old.open(QIODevice::ReadWrite));
    old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime);
    old.close();

    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    MirvanAgentd agentd;
    MirvanAgentd::LaunchOptions o;
    o.programDir = bundle.path();
    agentd.setStores(MvAiStores::create(env), o);
    agentd.setStateDir(state);
    agentd.setTimers(&env->clock);
    qputenv("MIRVAN_FAKE_AGENT", mode.toLatin1());

    std::optional<bool> answer;
    agentd.enrollRmm("enroll-secret", "123456789", "uuid-1", [&](bool ok) { answer = ok; });
    qint64 pid = 0;
    if (mode != "absent") {
      QVERIFY(pumpUntil([&] { return QFile::exists(state + "/pid"); }, 10000));
      QFile pidFile(state + "/pid");
      QVERIFY(pidFile.open(QIODevice::ReadOnly));
      pid = pidFile.readAll().trimmed().toLongLong();
      QFile args(state + "/args");
      QVERIFY(args.open(QIODevice::ReadOnly));
      QCOMPARE(QString(args.readAll()).split('\n', Qt::SkipEmptyParts),
               (QStringList{"--rmm", "--cabinet-url", "https://cloud.test", "--server-id",
                            "123456789", "--uuid", "uuid-1"}));
      QFile token(state + "/env-token");
      QVERIFY(token.open(QIODevice::ReadOnly));
      QCOMPARE(token.readAll(), "enroll-secret");
    }
    if (mode == "enroll")
      QVERIFY(pumpUntil([&] { return QFileInfo(old.fileName()).size() > 3; }, 10000));
    if (mode == "refuse") QVERIFY(pumpUntil([&] { return !mvProcessRunning(pid); }, 10000));
    if (mode == "hang") {
      env->clock.advance(kEnrollLimitMs - kEnrollCheckMs);
      QVERIFY(!answer);
    }
    env->clock.advance(kEnrollCheckMs);
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);

    QCOMPARE(answer, std::optional<bool>(enrolled));
    QCOMPARE(agentd.rmmEnrolled(), enrolled);
    QCOMPARE(agentd.rmmAutostartState(), enrolled ? MvRmmAutostart::healthy : MvRmmAutostart::off);
    if (!logged.isEmpty()) QVERIFY2(env->logs.contains(logged), qPrintable(env->logs.join('\n')));
    if (enrolled) {
      QVERIFY(agentd.unenrollRmm());
      QVERIFY(!agentd.rmmEnrolled());
    }
  }

  void toolCallsEndToEnd() {
    mirvan::testing::TestCa ca;
    const auto cert = ca.issueServer();
    FakeCloudServer provider;
    QVERIFY(provider.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem}));
    QTemporaryDir auditDir;

    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    env->routeBase = provider.baseUrl();
    const QByteArray root = cert.certDer;  // the core's roots pin the server certificate itself
    mvInstallCertificateRule(env->network(), [root] { return std::vector<QByteArray>{root}; });
    auto stores = MvAiStores::create(env);
    options->local[kAiActiveProviderKey] = "openai";
    env->secrets["mirvan-ai-key-openai"] = "sk-e2e";
    setAiExecAllowed(env, true);

    MirvanAgentd::LaunchOptions o;
    o.programDir = agentdDir_;
    o.port = mirvan::testing::freeLoopbackPort();
    MirvanAgentd launcher;
    launcher.setStores(stores, o);
    launcher.startIfEnabled();
    QVERIFY(launcher.launchArguments().contains("--allow-exec"));
    QVERIFY(pumpUntil([&] { return listening(o.port); }, 10000));

    auto host = std::make_shared<Host>();
    host->path = auditDir.filePath("audit.jsonl");
    host->port = o.port;
    host->launcher = &launcher;
    MirvanBroker broker(stores, host);
    broker.setListenPort(0);
    QCOMPARE(broker.start(), QString());
    auto transport = std::make_shared<MvHttpBrokerTransport>(env, [&] {
      return MvBrokerAddress{broker.port(), broker.token()};
    });
    MirvanAgent agent(stores, transport, {[&] { return broker.isRunning(); }, {}, {}});

    const QByteArray chat = "/api.openai.com/v1/chat/completions";
    provider.queueRoute("POST", chat,
                        sse(toolCallStream("mv_gather_diagnostics", "{\"device\":\"local\"}")));
    provider.queueRoute(
        "POST", chat,
        sse(toolCallStream("mv_run_command",
                           "{\"device\":\"local\",\"command\":\"echo mirvan-e2e\"}")));
    provider.queueRoute(
        "POST", chat,
        sse("data: {\"choices\":[{\"delta\":{\"content\":\"all good\"}}]}\n\ndata: [DONE]\n\n"));
    QStringList events;
    bool over = false;
    agent.run(
        "check this machine",
        [&](const MvAgentEvent& e) {
          events << mvAgentEventKindText(e.kind).mid(17) + (e.text ? ": " + *e.text : QString());
        },
        [&] { over = true; });
    const bool askedOnce = pumpUntil([&] { return host->asked.size() == 1; }, 30000);
    QVERIFY2(askedOnce, qPrintable(events.join(" | ")));
    QCOMPARE(host->asked[0]->request.method, "run_command");
    QCOMPARE(host->asked[0]->request.detail, "echo mirvan-e2e");
    host->asked[0]->answer(MvDecision::once);
    QVERIFY(pumpUntil([&] { return over; }, 30000));
    QCOMPARE(events.last(), "done");
    QVERIFY(events.contains("assistantDelta: all good"));
    // The provider saw the command's output as the tool result.
    const QByteArray third = provider.requests().value(2).body;
    QVERIFY(third.contains("mirvan-e2e\\\\n"));
    QCOMPARE(provider.requests().first().header("authorization"), "Bearer sk-e2e");

    // The denylist refuses without asking; Deny refuses after asking.
    provider.queueRoute(
        "POST", chat,
        sse(toolCallStream("mv_run_command", "{\"command\":\"sudo shutdown -h now\"}")));
    provider.queueRoute("POST", chat,
                        sse(toolCallStream("mv_run_command", "{\"command\":\"id\"}")));
    provider.queueRoute("POST", chat,
                        sse("data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n"));
    over = false;
    agent.run(
        "try more", [](const MvAgentEvent&) {}, [&] { over = true; });
    QVERIFY(pumpUntil([&] { return host->asked.size() == 2; }, 30000));
    QCOMPARE(host->asked[1]->request.detail, "id");
    host->asked[1]->answer(MvDecision::deny);
    QVERIFY(pumpUntil([&] { return over; }, 30000));

    QFile audit(host->path);
    QVERIFY(audit.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QByteArray& l : audit.readAll().split('\n')) {
      if (l.isEmpty()) continue;
      MvJson j = MvJson::parse(l.toStdString());
      QCOMPARE(j.items().begin().key(), "device");
      QVERIFY(j.contains("ts"));
      j.erase("ts");
      lines << QString::fromStdString(j.dump());
    }
    QCOMPARE(lines, (QStringList{"{\"device\":\"local\",\"method\":\"gather_diagnostics\",\"arg\":"
                                 "null,\"decision\":\"allow\",\"ok\":true}",
                                 "{\"device\":\"local\",\"method\":\"run_command\",\"arg\":\"echo "
                                 "mirvan-e2e\",\"decision\":\"allow\",\"ok\":true}",
                                 "{\"device\":\"local\",\"method\":\"run_command\",\"arg\":\"sudo "
                                 "shutdown -h now\",\"decision\":\"denylist\",\"ok\":false}",
                                 "{\"device\":\"local\",\"method\":\"run_command\",\"arg\":\"id\","
                                 "\"decision\":\"deny\",\"ok\":false}"}));

    // The in-process operations read what this daemon really answers.
    std::optional<Diagnostics> report;
    QString error;
    broker.gatherDiagnostics("local", [&](std::optional<Diagnostics> d, QString e) {
      report = std::move(d);
      error = e;
    });
    QVERIFY(pumpUntil([&] { return report || !error.isEmpty(); }, 30000));
    QVERIFY2(report, qPrintable(error));
    QVERIFY(!report->disabled);
    QCOMPARE(report->platform, mvAiTelemetryOs());
    QVERIFY(report->memTotalMb > 0);
    std::optional<ProcSnapshot> snapshot;
    broker.listProcesses("local", [&](std::optional<ProcSnapshot> p, QString e) {
      snapshot = std::move(p);
      error = e;
    });
    QVERIFY(pumpUntil([&] { return snapshot || !error.isEmpty(); }, 30000));
    QVERIFY2(snapshot, qPrintable(error));
    QVERIFY(!snapshot->processes.isEmpty() && snapshot->processes.size() <= 100);
    QVERIFY(snapshot->memTotal > 0);
    launcher.stop();
  }

  // Switching host diagnostics stores the choice and starts the daemon again with
  // or without --no-diagnostics (a stand-in daemon records how it was started).
  void hostDiagnosticsSwitchRestartsTheDaemon() {
    QTemporaryDir bundle;
    QFile script(bundle.filePath("mirvan-agentd"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\n"
        "d=\"$(dirname \"$0\")\"\n"
        "printf '%s\\n' \"$@\" > \"$d/args.$$\"\n"
        "echo $$ >> \"$d/pids\"\n"
        "exec sleep 300\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    auto env = std::make_shared<FakeAiEnv>(options, &ledger);
    MirvanAgentd launcher;
    MirvanAgentd::LaunchOptions o;
    o.programDir = bundle.path();
    launcher.setStores(MvAiStores::create(env), o);
    auto started = [&](int n) {
      QFile pids(bundle.filePath("pids"));
      const bool there = pumpUntil(
          [&] {
            pids.open(QIODevice::ReadOnly);
            const bool enough = pids.readAll().count('\n') >= n;
            pids.close();
            return enough;
          },
          10000);
      pids.open(QIODevice::ReadOnly);
      const QList<QByteArray> all = pids.readAll().split('\n');
      return there ? all.value(n - 1).toLongLong() : 0;
    };
    auto argsOf = [&](qint64 pid) {
      QFile args(bundle.filePath("args." + QString::number(pid)));
      const bool complete = pumpUntil([&] { return args.size() > 0; }, 10000);
      args.open(QIODevice::ReadOnly);
      return complete ? QString(args.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };

    launcher.startIfEnabled();
    const qint64 first = started(1);
    QVERIFY(first > 0);
    QCOMPARE(launcher.pid(), first);
    QVERIFY(!argsOf(first).contains("--no-diagnostics"));
    struct Step {
      bool on;
      bool flag;
    } steps[] = {{false, true}, {true, false}};
    qint64 previous = first;
    int n = 1;
    for (const Step& step : steps) {
      bool done = false;
      mvApplyHostAiDiagnostics(launcher, step.on, [&](const QString&) { done = true; });
      QVERIFY(pumpUntil([&] { return done; }, 10000));
      QCOMPARE(aiHostDiagnosticsEnabled(*env), step.on);
      const qint64 next = started(++n);
      QVERIFY(next > 0 && next != previous);
      QCOMPARE(launcher.pid(), next);
      QCOMPARE(argsOf(next).contains("--no-diagnostics"), step.flag);
      QVERIFY(pumpUntil([&] { return !mvProcessRunning(previous); }, 10000));
      previous = next;
    }
    launcher.stop();
    QVERIFY(pumpUntil([&] { return !mvProcessRunning(previous); }, 10000));
  }
};

MV_QTEST_MAIN(AgentdE2eTest)
#include "agentd_e2e_test.moc"
