// The AI control and remote management tabs on the window's real services: the
// broker switch, token and status against a MirvanBroker, and enrollment with
// the bundled mirvan-agentd against a fake management service on loopback HTTPS.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "ai_fakes.h"
#include "common/theme.h"
#include "desktop/pages/mirvan_settings_ai.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/mirvan_agentd.h"
#include "pump_until.h"
#include "settings_fixture.h"
#include "test_ca.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

// The window's AI side without a window: options, secrets and the cabinet address
// in memory.
class CabinetEnv : public FakeAiEnv {
 public:
  using FakeAiEnv::FakeAiEnv;
  QString cabinet = QStringLiteral("https://cloud.test");
  QString cloudBase() const override { return cabinet; }
};

// A broker with nobody to reach: the AI control tab only switches and pairs it.
struct NoPeers : MvBrokerHost {
  QString audit;
  QList<MvBrokerPeer> addressBook() override { return {}; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    throw std::runtime_error("no operator here");
  }
  QString auditPath() override { return audit; }
  QString agentdToken(const QString&) override { return {}; }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, QStringLiteral("no grants here"));
  }
};

// Sets an environment variable for the scope, then puts the old value back: the
// daemon gets the App's environment when it starts, and unenrolling reads HOME.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.toLocal8Bit());
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Management agents running with `stateHome` as their state folder (the test's
// own process has it too, but is no agent).
QList<qint64> agentsOf(const QString& stateHome) {
  const QByteArray mark = "XDG_STATE_HOME=" + stateHome.toLocal8Bit();
  QList<qint64> out;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number || pid == QCoreApplication::applicationPid()) continue;
    QFile environ("/proc/" + entry + "/environ");
    QFile cmdline("/proc/" + entry + "/cmdline");
    if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    if (environ.readAll().split('\0').contains(mark) &&
        cmdline.readAll().split('\0').contains("--rmm") && mvProcessRunning(pid))
      out << pid;
  }
  return out;
}

// The page, the AI services it drives and the folders they use.
struct AiPage {
  QTemporaryDir dir;
  QString agentDir;  // where the daemon is looked for
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<CabinetEnv> env = std::make_shared<CabinetEnv>(options, &ledger);
  std::shared_ptr<NoPeers> host = std::make_shared<NoPeers>();
  std::unique_ptr<MirvanBroker> broker;
  std::unique_ptr<MirvanAgentd> agentd;
  Fixture page;

  explicit AiPage(const QString& agentFolder) : agentDir(agentFolder) {
    auto stores = MvAiStores::create(env);
    host->audit = dir.filePath("audit.jsonl");
    broker = std::make_unique<MirvanBroker>(stores, host);
    broker->setListenPort(0);
    agentd = std::make_unique<MirvanAgentd>();
    MirvanAgentd::LaunchOptions o;
    o.programDir = agentDir;
    agentd->setStores(stores, o);
    // The state folder of the App and of the daemon it starts (XDG_STATE_HOME).
    agentd->setStateDir(stateDir());
    agentd->setTimers(&env->clock);
    page.service = std::make_shared<MvBrokerSettingsAi>(broker.get(), agentd.get());
  }
  // A management agent outlives the App; one a failed check left must not run on.
  ~AiPage() {
    for (qint64 pid : agentsOf(stateHome())) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  QString home() const { return dir.filePath("home"); }
  QString stateHome() const { return dir.filePath("state"); }
  QString stateDir() const { return stateHome() + "/Mirvan"; }
  QString deviceTokenFile() const { return stateDir() + "/" + kRmmDeviceTokenFile; }
  QString plist() const { return home() + "/Library/LaunchAgents/com.mirvan.agent.rmm.plist"; }
  QString deviceToken() const {
    QFile f(deviceTokenFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }

  // Whether the page shows `text` in one of its texts.
  bool shows(const QString& text) const {
    for (MvText* t : page.page->findChildren<MvText*>())
      if (t->text() == text && t->isVisible()) return true;
    for (QLabel* l : page.page->findChildren<QLabel*>())
      if (l->text() == text && l->isVisible()) return true;
    return false;
  }
};

}  // namespace

class SettingsManagementTest : public QObject {
  Q_OBJECT

  const QString agentdDir_ = QFileInfo(QStringLiteral(MIRVAN_AGENTD_PATH)).absolutePath();

 private slots:
  void initTestCase() { kit::MyTheme::loadFonts(); }

  // ------------------------------------------------------------ AI control

  void brokerSwitchStartsAndStopsTheBroker() {
    QTemporaryDir noAgent;
    AiPage t(noAgent.path());
    t.options->local["mirvan-ai-broker-enabled"] = "N";
    MirvanSettings& page = t.page.open();
    page.selectTab(MvSettingsTab::aiControl);
    QVERIFY(!page.brokerEnabled());
    QVERIFY(t.shows("Stopped"));
    QVERIFY(t.shows("http://127.0.0.1:7700"));
    // The pairing token was made once and kept in the secret store.
    const QString token = t.env->secrets.value("mirvan-ai-broker-token");
    QCOMPARE(token.size(), 40);
    QVERIFY(t.shows(mvShownToken(token)));

    t.page.flip("Enable AI Control");
    QVERIFY(QTest::qWaitFor([&] { return t.broker->isRunning(); }, 5000));
    QCOMPARE(t.options->local.value("mirvan-ai-broker-enabled"), QString("Y"));
    QCOMPARE(t.broker->token(), token);
    const QString address = "http://127.0.0.1:" + QString::number(t.broker->port());
    QVERIFY(QTest::qWaitFor([&] { return t.shows("Listening on " + address); }, 5000));
    QVERIFY(
        t.env->logs.contains("MirvanAgentd: binary not bundled — skipping (controller role "
                             "still works)"));

    // A new token while running restarts the broker on it.
    t.page.press("Regenerate");
    QVERIFY(t.page.toastShown("New pairing token — re-paste the config into your agent"));
    const QString fresh = t.env->secrets.value("mirvan-ai-broker-token");
    QVERIFY(fresh != token && fresh.size() == 40);
    QCOMPARE(t.broker->token(), fresh);
    QVERIFY(t.broker->isRunning());
    QVERIFY(t.shows(mvShownToken(fresh)));

    t.page.flip("Enable AI Control");
    QVERIFY(QTest::qWaitFor([&] { return !t.broker->isRunning(); }, 5000));
    QCOMPARE(t.options->local.value("mirvan-ai-broker-enabled"), QString("N"));
    QVERIFY(QTest::qWaitFor([&] { return t.shows("Stopped"); }, 5000));
    QVERIFY(!page.brokerEnabled());
  }

  // A port the broker cannot take: the switch stays on, the toast tells why and
  // the status says the broker is stopped.
  void brokerThatCannotListen() {
    QTemporaryDir noAgent;
    AiPage t(noAgent.path());
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    t.broker->setListenPort(taken.serverPort());
    t.options->local["mirvan-ai-broker-enabled"] = "N";
    MirvanSettings& page = t.page.open();
    page.selectTab(MvSettingsTab::aiControl);
    t.page.flip("Enable AI Control");
    QVERIFY(t.page.toastShown("AI Control error: The bound address is already in use"));
    QVERIFY(page.brokerEnabled());
    QVERIFY(!t.broker->isRunning());
    QVERIFY(t.shows("Stopped"));
  }

  // ------------------------------------------------------------ remote management

  // The bundled daemon enrolls against the management service; its device token
  // makes the machine enrolled, un-enrolling removes the autostart entry it wrote.
  void enrollmentWithTheDaemon_data() {
    QTest::addColumn<QString>("agent");  // "bundled" or "none"
    QTest::addColumn<int>("status");     // the service's answer to the enrollment
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<QString>("logged");
    QTest::newRow("accepted") << "bundled" << 200 << true << "";
    QTest::newRow("token refused")
        << "bundled" << 403 << false << "[rmm] cannot start: enroll HTTP 403 Forbidden";
    QTest::newRow("no daemon found")
        << "none" << 200 << false << "MirvanAgentd.enrollRmm: agent binary not bundled";
  }
  void enrollmentWithTheDaemon() {
    QFETCH(QString, agent);
    QFETCH(int, status);
    QFETCH(bool, enrolled);
    QFETCH(QString, logged);

    TestCa ca;
    const auto cert = ca.issueServer();
    FakeCloudServer service;
    QVERIFY(service.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem}));
    service.setRoute("POST", "/api/rmm/enroll/",
                     {status, status == 200 ? R"({"device_token":"dev-token-1"})"
                                            : R"({"detail":"unknown enroll token"})"});
    service.setFallback({200, "{}"});  // health, inventory and polls once enrolled

    QTemporaryDir noAgent;
    AiPage t(agent == "bundled" ? agentdDir_ : noAgent.path());
    t.env->cabinet = service.baseUrl();
    QFile caFile(t.dir.filePath("ca.pem"));
    QVERIFY(caFile.open(QIODevice::WriteOnly));
    caFile.write(ca.root().certPem);
    caFile.close();
    // What the daemon finds in the App's environment: its state and home folders,
    // and, in test builds, the test's authority for the service.
    ScopedEnv state("XDG_STATE_HOME", t.stateHome());
    ScopedEnv home("HOME", t.home());
    ScopedEnv trust("MIRVAN_RMM_TEST_CA_FILE", caFile.fileName());
    ScopedEnv host("MIRVAN_RMM_TEST_CLOUD_HOST", QUrl(service.baseUrl()).authority());

    MirvanSettings& page = t.page.open();
    page.selectTab(MvSettingsTab::remoteManagement);
    QVERIFY(t.page.rowShown("Enroll this machine"));
    page.enrollField()->setText(" enroll-secret ");
    t.page.press("Enroll");
    // Without a daemon the answer comes at once.
    QCOMPARE(t.page.button("Enrolling…") != nullptr, agent == "bundled");

    qint64 pid = 0;
    if (agent == "bundled") {
      // The token travels in the environment: the service gets it, the process
      // list does not show it.
      QVERIFY(service.waitForRequests(1, 60000));
      const RecordedRequest request = service.requests().first();
      QCOMPARE(request.path, QByteArray("/api/rmm/enroll/"));
      QCOMPARE(QJsonDocument::fromJson(request.body).object().value("enroll_token").toString(),
               QString("enroll-secret"));
      if (enrolled) {
        QVERIFY(pumpUntil([&] { return t.deviceToken() == "dev-token-1"; }, 60000));
        QVERIFY(pumpUntil([&] { return agentsOf(t.stateHome()).size() == 1; }, 10000));
        pid = agentsOf(t.stateHome()).first();
        QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains("enroll-secret"));
      } else {
        QVERIFY(pumpUntil([&] { return agentsOf(t.stateHome()).isEmpty(); }, 60000));
        // A daemon that exits loses its command line before it has ended, so
        // the App may still find it running at the next look: it looks again
        // at the tick after (40 ticks are far below the enrollment's limit).
        for (int look = 0; look < 40 && t.page.button("Enrolling…"); ++look) {
          t.env->clock.advance(kEnrollCheckMs);
          (void)pumpUntil([&] { return !t.page.button("Enrolling…"); }, 100);
        }
      }
    }
    // The next look at the daemon tells the outcome.
    t.env->clock.advance(kEnrollCheckMs);
    if (pid > 0) {
      QVERIFY(pumpUntil([&] { return QFile::exists(t.plist()); }, 60000));
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    QVERIFY(t.page.toastShown(enrolled ? "Enrolling… this machine will appear in your fleet shortly"
                                       : "Could not start enrollment — is the agent bundled?"));
    QCOMPARE(page.rmmEnrolled(), enrolled);
    QCOMPARE(t.options->local.value(kRmmEnrolledKey), enrolled ? QString("true") : QString());
    if (!logged.isEmpty())
      QVERIFY2(t.env->logs.contains(logged), qPrintable(t.env->logs.join('\n')));
    if (agent == "none") QVERIFY(service.requests().isEmpty());
    if (!enrolled) {
      QVERIFY(t.page.rowShown("Enroll this machine"));
      QCOMPARE(page.enrollField()->text(), QString(" enroll-secret "));
      return;
    }

    QVERIFY(t.page.rowShown("Status"));
    t.page.press("Un-enroll");
    QVERIFY(t.page.toastShown(
        "Removed autostart — this machine stops reporting after it next restarts"));
    QVERIFY(!QFile::exists(t.plist()));
    QVERIFY(!page.rmmEnrolled());
    QCOMPARE(t.options->local.value(kRmmEnrolledKey), QString());
    QVERIFY(t.page.rowShown("Enroll this machine"));
    QVERIFY(pumpUntil([&] { return !mvProcessRunning(pid); }, 10000));
  }
};

MV_QTEST_MAIN(SettingsManagementTest)
#include "settings_management_test.moc"
