// The remote system monitor over the real path: the window's broker opens a hidden
// session through the simulated core's relay to the peer's real mirvan-agentd, which
// lists this machine's processes; ending one asks the fake cloud for a kill grant,
// signed with a key that only a test build of the daemon takes from its environment,
// and the daemon checks it before it kills.
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>

#include "../rmm/test_signing.h"
#include "ai_fakes.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/ai/mv_ai_broker_host.h"
#include "desktop/dialogs/system_monitor_dialog.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/device_tunnel.h"
#include "models/ai/fleet.h"
#include "models/ai/kill_grant.h"
#include "models/ai/mirvan_agentd.h"
#include "models/sys_monitor.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "real_agentd.h"
#include "sim_controls.h"
#include "sim_window.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::pumpUntil;
using mirvan::testing::RealAgentd;
using mirvan::testing::RecordedRequest;
using mirvan::testing::sim;
using mirvan::testing::SimWindow;

namespace {

constexpr const char* kPeer = "555000301";
constexpr const char* kFleetKey = "fleet-key-e2e";
constexpr const char* kAccessToken = "access-e2e";

// A shell running `script` under the name `name` (what the process list calls it).
class Shell {
 public:
  Shell(const QTemporaryDir& dir, const QString& name, const QString& script) {
    const QString program = dir.filePath(name);
    QFile::link(QStringLiteral("/bin/sh"), program);
    process_.start(program, {"-c", script});
    process_.waitForStarted();
  }
  ~Shell() {
    process_.kill();
    process_.waitForFinished();
  }
  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
};

// The cloud's kill-grant endpoint: a grant for the signed-in user's device, signed
// like the cabinet signs its commands; refuses the device while `refuse` is set.
void serveKillGrants(FakeCloudServer& cloud, const mirvan::rmm::testing::TestKey& key,
                     std::atomic<bool>& refuse) {
  auto commandId = std::make_shared<std::atomic<int>>(0);
  cloud.setHandler(
      [&key, &refuse, commandId](const RecordedRequest& r) -> std::optional<FakeRoute> {
        if (r.path != "/api/rmm/procmon/kill-grant/") return std::nullopt;
        if (r.header("authorization") != QByteArray("Token ") + kAccessToken)
          return FakeRoute{401, "{}"};
        if (refuse) return FakeRoute{403, "{}"};
        const QJsonObject asked = QJsonDocument::fromJson(r.body).object();
        mirvan::rmm::SignedCommand c;
        c.run_id = 1;
        c.command_id = ++*commandId;
        c.server_id = asked["peer_id"].toString().toStdString();
        c.nonce = "grant-" + std::to_string(c.command_id);
        c.action = "catalog:kill_process";
        c.params = {{"pid", asked["pid"].toInteger()},
                    {"name", asked["name"].toString().toStdString()},
                    {"start_time", asked["start_time"].toInteger()}};
        c.issued_at = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        mirvan::rmm::testing::sign_legacy(c, key);
        return FakeRoute{200, QByteArray::fromStdString(mirvan::rmm::testing::to_json(c).dump())};
      });
}

constexpr const char* kHostilePeer = "555000302";

// The window's monitor of a peer whose daemon is a stand-in behind the simulated
// core's tunnel, answering every call with one scripted reply.
struct StandInDaemonMonitor {
  explicit StandInDaemonMonitor(const FakeRoute& reply) {
    qputenv("XDG_STATE_HOME", QDir(simWindow.folder()).filePath("app-state").toUtf8());
    WindowEngine& engine = *simWindow.engine();
    daemon.start();
    daemon.setRoute("POST", "/rpc", reply);
    sim().scenario(kHostilePeer, R"({"remembered":true})");
    sim().peerPort(kHostilePeer, kPeerAgentdPort, daemon.port());
    auto stores = MvAiStores::create(env);
    engine.services().put(stores);
    engine.services().put(std::make_shared<MirvanBroker>(
        stores, mvWindowBrokerHost(&engine, nullptr, [](const QString& t) { return t; }, {})));
    window.resize(1000, 700);
    dialogs = std::make_unique<kit::OverlayDialogManager>(kit::KitScope::attach(&window));
    window.show();
    showSystemMonitorDialog(*dialogs, "555 000 302");
    monitor = window.findChild<SystemMonitorDialog*>();
  }
  ~StandInDaemonMonitor() {
    dialogs->dismissAll();
    if (MirvanBroker* broker = mvBrokerOf(simWindow.engine())) broker->stop();
  }
  QStringList shownNames() const {
    QStringList out;
    for (auto* name : monitor->findChildren<kit::MvText*>("sysmon-name"))
      if (name->isVisible()) out << name->text();
    return out;
  }
  QLabel* error() const { return monitor->findChild<QLabel*>("sysmon-error"); }

  SimWindow simWindow;
  FakeCloudServer daemon;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  QWidget window;
  std::unique_ptr<kit::OverlayDialogManager> dialogs;
  QPointer<SystemMonitorDialog> monitor;
};

// `rows` processes as a daemon lists them, the first the busiest.
QByteArray processList(int rows) {
  QByteArray body = R"({"ok":true,"result":{"total":{"cpu":40,"mem_used":1073741824,)"
                    R"("mem_total":4294967296,"proc_count":)" +
                    QByteArray::number(rows) + R"(},"processes":[)";
  for (int i = 0; i < rows; ++i)
    body += (i ? "," : "") + QByteArray(R"({"pid":)") + QByteArray::number(i + 1) +
            R"(,"name":"flood","cpu":)" + QByteArray::number(double(rows - i) / rows, 'f', 4) +
            R"(,"mem_bytes":1048576,"start_time":1765000000})";
  return body + "]}}";
}

}  // namespace

class SysMonitorE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(sodium_init() >= 0); }

  void processesListedAndEndedThroughThePeersDaemon() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("XDG_STATE_HOME", dir.filePath("app-state").toUtf8());
    SimWindow simWindow;
    WindowEngine& engine = *simWindow.engine();

    const mirvan::rmm::testing::TestKey key;
    std::atomic<bool> refuse{true};
    FakeCloudServer cloud;
    QVERIFY(cloud.start());
    serveKillGrants(cloud, key, refuse);
    // The peer's daemon (this machine's), trusting the test's signing key.
    QProcessEnvironment trust;
    trust.insert("MIRVAN_RMM_TEST_LEGACY_KEY", QString::fromStdString(key.public_hex()));
    RealAgentd daemon(MIRVAN_AGENTD_PATH, trust);
    QVERIFY(daemon.start(kFleetKey, {"--server-id", kPeer}));
    sim().scenario(kPeer, R"({"remembered":true})");
    sim().peerPort(kPeer, kPeerAgentdPort, daemon.port());
    // Busy for the few seconds it lives: the daemon lists the busiest hundred.
    Shell victim(dir, "spinner", "while :; do :; done");
    Shell guarded(dir, "mirvan-idle", "read line");
    QVERIFY(victim.running() && guarded.running());

    {
      auto options = std::make_shared<FakeOptions>();
      MvOptionLedger ledger;
      auto env = std::make_shared<FakeAiEnv>(options, &ledger);
      env->secrets[kFleetKeySecret] = kFleetKey;
      auto stores = MvAiStores::create(env);
      engine.services().put(stores);
      MirvanAgentd agentd;
      agentd.setStores(stores, {});
      // The signed-in user asks the cloud, as the window's grant source does.
      const QString cloudBase = cloud.baseUrl();
      auto killGrant = [env, cloudBase](const QString& device, const ProcRow& row,
                                        MvKillGrantDone done) {
        mvFetchKillGrant(*env, kAccessToken, cloudBase, device, row, std::move(done));
      };
      engine.services().put(std::make_shared<MirvanBroker>(
          stores,
          mvWindowBrokerHost(&engine, &agentd, [](const QString& t) { return t; }, killGrant, {})));

      QWidget window;
      window.resize(1000, 700);
      kit::KitScope* kitScope = kit::KitScope::attach(&window);
      window.show();
      kit::OverlayDialogManager dialogs(kitScope);
      QVERIFY(showSystemMonitorDialog(dialogs, "555 000 301"));
      auto* monitor = window.findChild<SystemMonitorDialog*>();
      QVERIFY(monitor);

      // The spinner's row arrives with one of the refreshes.
      auto endButton = [&](qint64 pid) {
        return monitor->findChild<QWidget*>(QStringLiteral("sysmon-kill-%1").arg(pid));
      };
      QVERIFY2(pumpUntil([&] { return endButton(victim.pid()); }, 30000),
               qPrintable(monitor->findChild<QLabel*>("sysmon-error")->text()));
      const QString summary = monitor->findChild<kit::MvText*>("sysmon-summary")->text();
      QVERIFY2(summary.startsWith("CPU ") && summary.contains(" MB / "), qPrintable(summary));

      auto* error = monitor->findChild<QLabel*>("sysmon-error");
      auto confirm = [&] {
        QWidget* confirm = nullptr;
        for (auto* w : window.findChildren<QWidget*>("sysmon-confirm"))
          if (w->isVisible()) confirm = w;
        QVERIFY(confirm);
        const int asked = cloud.requests().size();
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(pumpUntil([&] { return cloud.requests().size() > asked; }, 15000));
      };
      auto end = [&](qint64 pid) {
        QTest::mouseClick(endButton(pid), Qt::LeftButton);
        confirm();
      };
      auto errorShown = [&](SysMonError kind) {
        return pumpUntil(
            [&] { return error->isVisible() && error->text() == mvSysMonErrorText(kind); }, 15000);
      };

      // The cloud does not know the device: nothing reaches the daemon.
      end(victim.pid());
      QVERIFY2(errorShown(SysMonError::notYourDevice), qPrintable(error->text()));
      QVERIFY(victim.running());
      const QJsonObject asked = QJsonDocument::fromJson(cloud.requests().last().body).object();
      QCOMPARE(asked["peer_id"].toString(), QString(kPeer));
      QCOMPARE(asked["pid"].toInteger(), victim.pid());
      QCOMPARE(asked["name"].toString(), "spinner");

      // Granted: the daemon checks the grant and ends the process.
      refuse = false;
      end(victim.pid());
      QVERIFY(pumpUntil([&] { return !victim.running(); }, 15000));
      QVERIFY(pumpUntil([&] { return !endButton(victim.pid()); }, 15000));

      // A granted end of one of the App's own processes (asked for directly: idle, it
      // need not be among the busiest) is refused by the daemon.
      ProcRow own;
      own.pid = guarded.pid();
      own.name = "mirvan-idle";
      monitor->confirmEnd(own);
      confirm();
      QVERIFY2(errorShown(SysMonError::protectedProcess), qPrintable(error->text()));
      QVERIFY(guarded.running());

      dialogs.dismissAll();
      mvBrokerOf(&engine)->stop();
    }
  }

  // A peer's daemon that answers the monitor with 100,000 processes (7 MB, well under
  // the answer's size limit): the monitor shows the hundred it asked for, the busiest
  // first, and its header the count the device gave.
  void aFloodOfProcessesShowsTheHundredAsked() {
    FakeRoute flood;
    flood.body = processList(100'000);
    QVERIFY(flood.body.size() > 7'000'000);
    StandInDaemonMonitor m(flood);
    QVERIFY(m.monitor);
    QVERIFY2(pumpUntil([&] { return !m.shownNames().isEmpty() || m.error()->isVisible(); }, 30000),
             "no answer");
    QVERIFY2(!m.error()->isVisible(), qPrintable(m.error()->text()));
    QCOMPARE(m.shownNames().size(), kMvProcessesAsked);
    QCOMPARE(m.monitor->findChildren<kit::MvText*>("sysmon-name").size(), kMvProcessesAsked);
    QVERIFY(m.monitor->findChild<QWidget*>("sysmon-kill-1"));
    QVERIFY(!m.monitor->findChild<QWidget*>("sysmon-kill-101"));
    QCOMPARE(m.monitor->findChild<kit::MvText*>("sysmon-summary")->text(),
             "CPU 40% · RAM 1024 MB / 4096 MB · 100000");
  }

  // Why a peer's daemon gave no list: it turned this computer away (as the demo peer's
  // does, called without the fleet key), or it is too old to know the method; the two
  // say different things, through the translation.
  void aRefusalIsNotAnOldDaemon_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::newRow("401, no token taken")
        << 401 << QByteArray(R"({"ok":false,"error":"unauthorized"})") << int(SysMonError::refused);
    QTest::newRow("403") << 403 << QByteArray(R"({"ok":false,"error":"invalid host"})")
                         << int(SysMonError::refused);
    QTest::newRow("the daemon's own refusal")
        << 200 << QByteArray(R"({"ok":false,"error":"unauthorized"})") << int(SysMonError::refused);
    QTest::newRow("no such method")
        << 200 << QByteArray(R"({"ok":false,"error":"unknown method: list_processes"})")
        << int(SysMonError::agentTooOld);
  }

  void aRefusalIsNotAnOldDaemon() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    kit::mvSetKitTranslator([](const QString& key) { return "T:" + key; });
    const auto untranslated = qScopeGuard([] { kit::mvSetKitTranslator({}); });
    FakeRoute reply;
    reply.status = status;
    reply.body = body;
    StandInDaemonMonitor m(reply);
    QVERIFY(m.monitor);
    QVERIFY(pumpUntil([&] { return m.error()->isVisible(); }, 30000));
    QCOMPARE(m.error()->text(), "T:" + mvSysMonErrorText(SysMonError(kind)));
    QVERIFY(m.shownNames().isEmpty());
  }
};

MV_QTEST_MAIN(SysMonitorE2eTest)
#include "sys_monitor_e2e_test.moc"
