#include "screenshots_diag.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ai_fakes.h"
#include "common/kit_text.h"
#include "common/theme.h"
#include "desktop/ai/mirvan_fleet_health.h"
#include "desktop/ai/mirvan_report_card.h"
#include "desktop/ai/mirvan_triage_card.h"
#include "desktop/ai/remediation_panel.h"
#include "models/ai/ai_switches.h"

namespace mirvan {

namespace {

using GatherDone = std::function<void(std::optional<Diagnostics>, QString)>;

Diagnostics healthy() {
  Diagnostics d;
  d.online = d.gatewayReachable = true;
  return d;
}

QList<MvBrokerPeer> fleet() {
  return {{"482193775", "Reception", "reception-imac", "macOS", true},
          {"913004221", "", "build-mac-mini", "macOS", true},
          {"127556301", "Accounting laptop", "", "macOS", true},
          {"300800900", "", "", "macOS", true},
          {"664020118", "Meeting room", "", "macOS", false},
          {"771203349", "", "warehouse-mbp", "macOS", true}};
}

// Reports as the demo fleet answers them; none: the daemon cannot be reached.
std::optional<Diagnostics> reportOf(const QString& id) {
  Diagnostics d = healthy();
  if (id == "482193775") {
    d.disks = {{"/", 98.4}};
    d.recentCrashApps = {"Mail", "Mail", "Mail"};
  } else if (id == "913004221") {
    d.memTotalMb = 16384;
    d.memAvailableMb = 900;
  } else if (id == "127556301") {
    d.pendingUpdates = 14;
  } else if (id == "300800900") {
    d.disabled = true;
  } else {
    return std::nullopt;
  }
  return d;
}

QWidget* backdrop(QWidget* card) {
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, kit::mvColor(0xFF2B2A28));  // stands for the remote screen
  w->setPalette(pal);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(24, 24, 24, 32);
  l->addWidget(card, 0, Qt::AlignRight | Qt::AlignBottom);
  w->resize(card->sizeHint().width() + 48, card->sizeHint().height() + 56);
  w->show();
  return w;
}

QList<Finding> someFindings() {
  Diagnostics d = healthy();
  d.disks = {{"/", 98.4}};
  d.pendingUpdates = 14;
  d.services = {{"sshd", "stopped"}};
  return evaluateRules(d);
}

}  // namespace

void diagScreenshots(MvShotFrame frame, std::function<void(QWidget*, const QString&)> save) {
  auto page = [](bool answer) {
    MvFleetHealthDeps deps;
    deps.loadPeers = [] { return fleet(); };
    deps.gather = [answer](const QString& id, GatherDone done) {
      if (answer) done(reportOf(id), QStringLiteral("unreachable"));
    };
    deps.connect = [](const QString&) {};
    return new MirvanFleetHealth(deps);
  };
  {
    QWidget* w = frame(page(false), kit::MvNavItem::fleet, {1100, 720});
    save(w, "fleet-health-idle");
    delete w;
  }
  {
    auto* p = page(false);
    QWidget* w = frame(p, kit::MvNavItem::fleet, {1100, 720});
    p->runScan();
    save(w, "fleet-health-scanning");
    delete w;
  }
  {
    auto* p = page(true);
    QWidget* w = frame(p, kit::MvNavItem::fleet, {1100, 720});
    p->runScan();
    save(w, "fleet-health-results");
    delete w;
  }
  {
    MvFleetHealthDeps none;
    none.loadPeers = [] { return QList<MvBrokerPeer>{}; };
    QWidget* w = frame(new MirvanFleetHealth(none), kit::MvNavItem::fleet, {1100, 720});
    save(w, "fleet-health-empty");
    delete w;
  }

  AiTriageResult analysis{
      "The startup disk is nearly full and the SSH service has stopped; free space first.",
      {{"Startup disk almost full",
        "98% of / is used; apps and updates will fail.",
        {"Empty the Trash", "Remove old iOS backups in Finder", "Restart the Mac"},
        Severity::high,
        0.9},
       {"SSH service stopped",
        "Remote shell access is down.",
        {"Turn on Remote Login in System Settings"},
        Severity::medium,
        0.625}},
      "Install the 14 pending updates after the disk has room."};
  const struct {
    const char* name;
    TriageState state;
    std::optional<AiTriageState> ai;
  } cards[] = {
      {"triage-card-loading", TriageState::loading(), std::nullopt},
      {"triage-card-unavailable",
       TriageState::unavailable(kit::mvKitTr("Diagnostics unavailable on this host")),
       std::nullopt},
      {"triage-card-no-issues", TriageState::ready({}), std::nullopt},
      {"triage-card-findings", TriageState::ready(someFindings()), std::nullopt},
      {"triage-card-ai-loading", TriageState::ready(someFindings()), AiTriageState::loading()},
      {"triage-card-ai-ready", TriageState::ready(someFindings()), AiTriageState::ready(analysis)},
      {"triage-card-ai-error", TriageState::ready(someFindings()),
       AiTriageState::error("AI provider error (HTTP 500).")},
      {"triage-card-ai-gated", TriageState::ready(someFindings()),
       AiTriageState::gated("Add an API key in AI settings")},
  };
  for (const auto& c : cards) {
    auto* card = new MirvanTriageCard({c.state, [] {}, [] {}, c.ai, [] {}, {}});
    QWidget* w = backdrop(card);
    save(w, c.name);
    delete w;
  }

  const QString report =
      "## Problem\nThe startup disk of reception-imac was 98% full; Mail crashed three "
      "times.\n\n## Actions taken\n- Emptied the Trash (14 GB)\n- Restarted Mail\n\n"
      "## Resolution\nThe disk is at 71%; Mail opens.\n\n## Recommendations\n- Move old "
      "backups off the Mac\n\n## Follow-up\nCheck again next week.";
  const struct {
    const char* name;
    ReportState state;
  } reports[] = {
      {"report-card-loading", ReportState::loading()},
      {"report-card-gated", ReportState::gated("Add an API key in AI settings")},
      {"report-card-error", ReportState::error("AI provider error (HTTP 500).")},
      {"report-card-ready", ReportState::ready(report)},
  };
  for (const auto& r : reports) {
    auto* card = new MirvanReportCard(
        {r.state,
         [] {},
         [] {},
         [](const QString&, MvReportPushDone done) { done({}); },
         [](const QString&, MvReportPushDone done) { done("Webhook returned HTTP 302"); },
         {}});
    if (r.state.kind == ReportKind::ready) card->sendWebhook();
    QWidget* w = backdrop(card);
    save(w, r.name);
    delete w;
  }

  // Remediation: one step in each state, with automatic remediation on and off.
  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<testing::FakeAiEnv>(options, &ledger);
  const Playbook steps{"Restart the print services",
                       {{"a", "Start the Dhcp service", "net start Dhcp", "net stop Dhcp",
                         PlaybookStepStatus::pending},
                        {"b", "Start the Dnscache service", "net start Dnscache",
                         "net stop Dnscache", PlaybookStepStatus::done},
                        {"c", "Start the Audiosrv service", "net start Audiosrv",
                         "net stop Audiosrv", PlaybookStepStatus::failed},
                        {"d", "Start the LanmanWorkstation service", "net start LanmanWorkstation",
                         "net stop LanmanWorkstation", PlaybookStepStatus::reverted},
                        {"e", "Remove the spool folder", "rm -rf /var/spool/cups", "",
                         PlaybookStepStatus::pending}}};
  for (bool on : {true, false}) {
    options->local[kAutoRemediationKey] = on ? "true" : "";
    auto* panel = new RemediationPanel(steps, "123456789", {nullptr, env});
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kit::mvColor(kit::palette::kSurface));
    w->setPalette(pal);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(16, 6, 16, 16);
    l->addWidget(panel);
    w->resize(320, l->heightForWidth(320) > 0 ? l->heightForWidth(320) : l->sizeHint().height());
    w->show();
    save(w, on ? "remediation-panel" : "remediation-panel-auto-off");
    delete w;
  }
}

}  // namespace mirvan
