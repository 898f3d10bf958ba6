// Remediation against daemons: the executor's gates in order (the remote daemon
// asked even when this machine refuses), the panel's rows and actions through a
// fake daemon (run, fail, gate, revert, Revert all in reverse, the three-line
// tail), the slot of a finding without a playbook, and one curated step run by
// the real mirvan-agentd started with --allow-exec and a stand-in `net` on PATH.
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

#include "ai_fakes.h"
#include "common/atoms.h"
#include "common/mv_text.h"
#include "desktop/ai/mirvan_triage_card.h"
#include "desktop/ai/remediation_panel.h"
#include "fake_agentd.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/broker.h"
#include "pump_until.h"
#include "real_agentd.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::kit;
using mirvan::testing::FakeAgentd;
using mirvan::testing::FakeAgentdReply;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::pumpUntil;
using mirvan::testing::RealAgentd;

namespace {

constexpr const char* kPeer = "123456789";

struct RemediationHost : MvBrokerHost {
  QString audit;
  std::function<int(const QString&)> port;
  QString token = "t";
  QList<MvBrokerPeer> addressBook() override { return {}; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    return [] {};
  }
  QString auditPath() override { return audit; }
  QString agentdToken(const QString&) override { return token; }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    done(port(peer), {});
  }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, "none");
  }
};

FakeAgentdReply commandResult(int exitCode, const QString& out, const QString& err) {
  return FakeAgentdReply::result(
      QJsonDocument(QJsonObject{{"exit_code", exitCode}, {"stdout", out}, {"stderr", err}})
          .toJson(QJsonDocument::Compact));
}

struct RemediationFixture {
  QTemporaryDir dir;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  FakeAgentd daemon{"t"};
  std::shared_ptr<RemediationHost> host = std::make_shared<RemediationHost>();
  MirvanBroker broker{stores, host};

  explicit RemediationFixture(bool on = true) {
    host->audit = dir.filePath("audit.jsonl");
    daemon.addPeer(kPeer);
    host->port = [this](const QString& p) { return daemon.port(p); };
    daemon.setMutating(true);
    if (on) {
      options->local[kAutoRemediationKey] = "true";
      options->local[kAiExecAllowedKey] = "true";
    }
  }
  MvRemediationReach reach() { return {&broker, env}; }

  std::optional<QString> gate(const QString& device) {
    std::optional<std::optional<QString>> got;
    RemediationExecutor(&broker, env, device).assertEnabled([&](auto r) { got = r; });
    if (!pumpUntil([&] { return got.has_value(); })) return QString("test: no answer");
    return *got;
  }
  QStringList runCommands() const {
    QStringList out;
    for (const QString& c : daemon.calls())
      if (c.endsWith("run_command")) out << c;
    return out;
  }
};

Playbook twoSteps() {
  return {"Fix it",
          {{"a", "Step A", "net start A", "net stop A", PlaybookStepStatus::pending},
           {"b", "Step B", "net start B", "net stop B", PlaybookStepStatus::pending},
           {"c", "Step C", "rm -rf /tmp/x", "  ", PlaybookStepStatus::pending}}};
}

QStringList texts(QWidget* w, const char* name) {
  QStringList out;
  for (auto* t : w->findChildren<MvText*>(name)) out << t->text();
  return out;
}

// Presses the named button of the row of `stepIndex`.
void press(RemediationPanel& panel, int stepIndex, const char* name) {
  const auto rows = panel.findChildren<QWidget*>("remediationStep");
  QVERIFY(stepIndex < rows.size());
  auto* b = rows[stepIndex]->findChild<MvBtn*>(name);
  QVERIFY2(b, name);
  QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace

class RemediationTest : public QObject {
  Q_OBJECT

 private slots:
  // A peer's daemon that reports an exit code no program has: it is cut to a whole
  // number within range, never converted out of it.
  void exitCodesAreHeldWithinRange() {
    const std::pair<const char*, qint64> cases[] = {
        {"1e300", std::numeric_limits<qint64>::max()},
        {"-1e300", std::numeric_limits<qint64>::min()},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
        {"2.9", 2}};
    for (const auto& [sent, kept] : cases) {
      RemediationFixture f;
      f.daemon.script(kPeer, "run_command",
                      FakeAgentdReply::result(QByteArray(R"({"exit_code":)") + sent + "}"));
      std::optional<std::optional<MirvanBroker::RemediationResult>> got;
      f.broker.runRemediationCommand(
          kPeer, "true",
          [&](std::optional<MirvanBroker::RemediationResult> r, const QString&) { got = r; });
      QVERIFY(pumpUntil([&] { return got.has_value(); }));
      QVERIFY2(got->has_value(), sent);
      QCOMPARE((*got)->exitCode, std::optional<qint64>(kept));
    }
  }

  void gatesInOrder() {
    RemediationFixture off(false);
    QCOMPARE(off.gate("local"), QString("Auto-remediation targets the remote host only"));
    QCOMPARE(off.gate(kPeer), QString("Enable auto-remediation in AI settings"));
    QCOMPARE(off.daemon.calls().size(), 0);
    off.options->local[kAutoRemediationKey] = "true";
    QCOMPARE(off.gate(kPeer), QString("AI changes are turned off — enable them in AI settings"));
    QCOMPARE(off.daemon.calls(), QStringList{QString(kPeer) + " ping"});  // asked anyway
    off.options->local[kAiExecAllowedKey] = "true";
    off.daemon.setMutating(false);
    QCOMPARE(off.gate(kPeer), QString("This machine has not allowed the AI to make changes"));
    off.daemon.setMutating(true);
    QCOMPARE(off.gate(kPeer), std::nullopt);

    RemediationExecutor x(&off.broker, off.env, kPeer);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, x.execute(twoSteps().steps[2], [](auto) {}));
  }

  void panelRunsFailsAndRevertsInReverse() {
    RemediationFixture f;
    RemediationPanel panel(twoSteps(), kPeer, f.reach());
    panel.show();
    QVERIFY(!panel.findChild<QWidget*>("remediationOffNotice"));
    QCOMPARE(texts(&panel, "remediationCommand"),
             (QStringList{"net start A", "net start B", "rm -rf /tmp/x"}));
    // The irreversible step offers only a copy.
    QVERIFY(
        !panel.findChildren<QWidget*>("remediationStep")[2]->findChild<MvBtn*>("remediationRun"));

    f.daemon.script(kPeer, "run_command", commandResult(0, "1\n2\n3\n4\n5\n", ""));
    press(panel, 0, "remediationRun");
    QCOMPARE(panel.steps()[0].status, PlaybookStepStatus::running);
    QVERIFY(pumpUntil([&] { return panel.steps()[0].status == PlaybookStepStatus::done; }));
    QCOMPARE(panel.outputOf("a"), "3\n4\n5");

    f.daemon.script(kPeer, "run_command", commandResult(1, "", ""));
    press(panel, 1, "remediationRun");
    QVERIFY(pumpUntil([&] { return panel.steps()[1].status == PlaybookStepStatus::failed; }));
    QVERIFY(!panel.findChild<QWidget*>("remediationError"));  // nothing on standard error
    f.daemon.script(kPeer, "run_command", commandResult(0, "   \n", ""));
    press(panel, 1, "remediationRetry");
    QVERIFY(pumpUntil([&] { return panel.steps()[1].status == PlaybookStepStatus::done; }));
    QCOMPARE(panel.outputOf("b"), "");

    f.daemon.script(kPeer, "run_command", commandResult(2, "", "x\ny\nz\nlast"));
    const int before = f.runCommands().size();
    auto* all = panel.findChild<MvBtn*>("remediationRevertAll");
    QVERIFY(all);
    QTest::mouseClick(all, Qt::LeftButton);
    QVERIFY(pumpUntil([&] {
      return panel.steps()[0].status == PlaybookStepStatus::reverted &&
             panel.steps()[1].status == PlaybookStepStatus::reverted;
    }));
    QCOMPARE(f.runCommands().size(), before + 2);
    QCOMPARE(panel.errorOf("a"), "y\nz\nlast");  // reverted, with its standard error's tail
    const QString audit = [&] {
      QFile file(f.host->audit);
      file.open(QIODevice::ReadOnly);
      return QString::fromUtf8(file.readAll());
    }();
    QVERIFY(audit.indexOf("net stop B") < audit.indexOf("net stop A"));
    QVERIFY(audit.contains("\"source\":\"remediation\""));
  }

  void aGateLeavesTheStepPendingInAmber() {
    RemediationFixture f;
    f.daemon.setMutating(false);
    RemediationPanel panel(twoSteps(), kPeer, f.reach());
    panel.show();
    press(panel, 0, "remediationRun");
    QVERIFY(pumpUntil([&] { return !panel.errorOf("a").isEmpty(); }));
    QCOMPARE(panel.steps()[0].status, PlaybookStepStatus::pending);
    QCOMPARE(panel.errorOf("a"), "This machine has not allowed the AI to make changes");
    auto* error = panel.findChild<MvText*>("remediationError");
    QCOMPARE(error->style().color, QColor(0xA16207));
    QCOMPARE(f.runCommands().size(), 0);
  }

  void autoRemediationOffOffersOnlyACopy() {
    RemediationFixture f(false);
    RemediationPanel panel(twoSteps(), kPeer, f.reach());
    panel.show();
    QVERIFY(panel.findChild<QWidget*>("remediationOffNotice"));
    QVERIFY(!panel.findChild<MvBtn*>("remediationRun"));
    press(panel, 0, "remediationCopy");
    QCOMPARE(QApplication::clipboard()->text(), "net start A");
  }

  // Under the health card's findings: one without a curated playbook shows no fix
  // and takes no room, its texts wrapping at the card's width as under one with.
  void slotShowsOnlyCuratedPlaybooks() {
    RemediationFixture f;
    const QString why = "A monitored system service is not running.";
    const Finding sshd{"service_down", Severity::medium, "Service stopped", why, "sshd"};
    const Finding dhcp{"service_down", Severity::medium, "Service stopped", why, "Dhcp"};
    auto shown = [](MirvanTriageCard& card) {
      card.resize(card.sizeHint());
      card.show();
      QVERIFY(QTest::qWaitForWindowExposed(&card));
    };
    MirvanTriageCard card(
        {TriageState::ready({sshd, dhcp}), {}, {}, {}, {}, [&](const Finding& finding) -> QWidget* {
           return new RemediationSlot(finding, kPeer, f.reach());
         }});
    shown(card);
    const auto rows = card.findChildren<QWidget*>("triageFinding");
    QCOMPARE(rows.size(), 2);
    QVERIFY(!rows[0]->findChild<RemediationPanel*>());
    auto* panel = rows[1]->findChild<RemediationPanel*>();
    QVERIFY(panel);
    QCOMPARE(panel->steps().first().command, "net start Dhcp");
    auto description = [&why](QWidget* row) {
      for (auto* t : row->findChildren<MvText*>())
        if (t->text() == why) return t;
      return static_cast<MvText*>(nullptr);
    };
    QCOMPARE(description(rows[0])->width(), description(rows[1])->width());
    // As tall as the same finding on a card that builds no fixes.
    MirvanTriageCard bare({TriageState::ready({sshd}), {}, {}, {}, {}, {}});
    shown(bare);
    QCOMPARE(rows[0]->height(), bare.findChild<QWidget*>("triageFinding")->height());
  }

  // The card is built again on every change of its state; the fix panels under its
  // findings are kept (a step run stays done) and follow the auto-remediation switch
  // as it is at the card's next build.
  void keptPanelsFollowTheSwitchAtTheCardsNextBuild() {
    RemediationFixture f(false);
    RemediationSlots kept(kPeer, [&f] { return f.reach(); });
    const Finding dhcp{"service_down", Severity::medium, "Service stopped", {}, "Dhcp"};
    auto build = [&] {
      auto card = std::make_unique<MirvanTriageCard>(
          MirvanTriageCard::Inputs{TriageState::ready({dhcp}), {}, {}, {}, {}, kept.nextBuild()});
      kept.shown();
      card->show();
      return card;
    };
    auto card = build();
    RemediationPanel* panel = card->findChild<RemediationPanel*>();
    QVERIFY(panel);
    QVERIFY(panel->findChild<QWidget*>("remediationOffNotice"));
    QVERIFY(panel->findChild<MvBtn*>("remediationCopy"));
    QVERIFY(!panel->findChild<MvBtn*>("remediationRun"));

    f.options->local[kAutoRemediationKey] = "true";
    f.options->local[kAiExecAllowedKey] = "true";
    card = build();
    QCOMPARE(card->findChild<RemediationPanel*>(), panel);
    QVERIFY(panel->isVisible());
    QVERIFY(!panel->findChild<QWidget*>("remediationOffNotice"));
    f.daemon.script(kPeer, "run_command", commandResult(0, "started", ""));
    press(*panel, 0, "remediationRun");
    QVERIFY(pumpUntil([&] { return panel->steps()[0].status == PlaybookStepStatus::done; }));

    card = build();
    QCOMPARE(card->findChild<RemediationPanel*>(), panel);
    QCOMPARE(panel->steps()[0].status, PlaybookStepStatus::done);
    QVERIFY(panel->findChild<MvBtn*>("remediationRevert"));
  }

  void aCuratedStepOnTheRealDaemon() {
    QTemporaryDir dir;
    QFile net(dir.filePath("net"));
    QVERIFY(net.open(QIODevice::WriteOnly));
    net.write("#!/bin/sh\necho \"net $1 $2 done\"\n");
    net.close();
    net.setPermissions(net.permissions() | QFile::ExeOwner);

    QProcessEnvironment path;
    path.insert("PATH", dir.path() + ":" + qEnvironmentVariable("PATH"));
    RealAgentd daemon(MIRVAN_AGENTD_PATH, path);
    QVERIFY(daemon.start("real-token", {"--allow-exec"}));
    const int port = daemon.port();

    RemediationFixture f;
    f.host->token = "real-token";
    f.host->port = [port](const QString&) { return port; };
    const auto playbook = curatedPlaybookFor({"service_down", Severity::medium, {}, {}, "Dhcp"});
    RemediationPanel panel(*playbook, kPeer, f.reach());
    panel.show();
    press(panel, 0, "remediationRun");
    QVERIFY(pumpUntil([&] { return panel.steps()[0].status != PlaybookStepStatus::running; }));
    QCOMPARE(panel.steps()[0].status, PlaybookStepStatus::done);
    QCOMPARE(panel.outputOf("service_down_start_Dhcp"), "net start Dhcp done");
  }
};

MV_QTEST_MAIN(RemediationTest)
#include "remediation_test.moc"
