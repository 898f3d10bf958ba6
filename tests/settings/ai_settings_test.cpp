// The desktop AI settings panel and the phone assistant page over in-memory option
// and secret stores, a loopback stand-in for the providers and the cloud, and the
// bundled mirvan-agentd, which the switches restart with their arguments.
#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "ai_fakes.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "desktop/ai/mirvan_ai_providers_panel.h"
#include "desktop/ai/mv_mobile_ai_settings.h"
#include "fake_cloud_server.h"
#include "held_keychain.h"
#include "models/ai/agentd_caller.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/client_memory.h"
#include "models/ai/mirvan_agentd.h"
#include "models/ai/session_report.h"
#include "pump_until.h"
#include "real_agentd.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::kit;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::HeldKeychain;
using mirvan::testing::pumpUntil;

namespace {

FakeRoute json(int status, const QByteArray& body, int delayMs = 0) {
  FakeRoute r;
  r.status = status;
  r.body = body;
  r.delayMs = delayMs;
  return r;
}

QByteArray modelList(const QStringList& ids) {
  QByteArray body = "{\"data\":[";
  for (int i = 0; i < ids.size(); ++i)
    body += (i ? ",{\"id\":\"" : "{\"id\":\"") + ids[i].toUtf8() + "\"}";
  return body + "]}";
}

// The arguments of a running process.
QStringList commandLine(qint64 pid) {
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!cmdline.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QByteArray& a : cmdline.readAll().split('\0'))
    if (!a.isEmpty()) out << QString::fromUtf8(a);
  return out;
}

bool isDaemon(const QStringList& args) {
  return !args.isEmpty() && args.first().endsWith("mirvan-agentd");
}

// The daemon's arguments, once the process launched as `pid` runs it.
QStringList argsOf(qint64 pid) {
  QStringList args;
  (void)pumpUntil([&] { return isDaemon(args = commandLine(pid)); }, 10000);
  return args;
}

// Daemons running for `port`.
QList<qint64> daemonsOn(int port) {
  QList<qint64> out;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number || !mvProcessRunning(pid)) continue;
    const QStringList args = commandLine(pid);
    const qsizetype at = args.indexOf("--port");
    if (isDaemon(args) && at >= 0 &&
        args.value(at + 1) == QString::number(port))
      out << pid;
  }
  return out;
}

// The visible texts of a widget tree.
QStringList textsOf(QWidget* root) {
  QStringList out;
  for (MvText* t : root->findChildren<MvText*>())
    if (t->isVisibleTo(root)) out << t->text();
  return out;
}

// One window's AI side: in-memory stores routed to the loopback provider, a shown
// root for the pages and, when asked, the daemon launcher with the real daemon.
struct Window {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores;
  std::unique_ptr<MirvanAgentd> agentd;
  int port = 0;
  QWidget root;
  QPointer<MirvanAiProvidersPanel> panel;
  QPointer<MvMobileAiSettings> phone;
  std::shared_ptr<MvHttpAgentdCaller> caller;  // pings the daemon

  explicit Window(const QString& routeBase) {
    env->routeBase = routeBase;
    stores = MvAiStores::create(env, QStringLiteral("9.9.9"));
    root.resize(760, 900);
    new QVBoxLayout(&root);
    root.show();
  }
  ~Window() {
    delete panel;
    delete phone;
    if (agentd) {
      const qint64 pid = agentd->pid();
      agentd->stop();
      (void)pumpUntil([&] { return !mvProcessRunning(pid); }, 10000);
    }
  }

  MvAiPanelDeps deps() {
    MvAiPanelDeps d;
    d.stores = stores;
    d.agentd = agentd.get();
    d.accessToken = [] { return QStringLiteral("account-token"); };
    return d;
  }

  // Starts the real daemon and waits for it.
  bool startDaemon() {
    agentd = std::make_unique<MirvanAgentd>();
    MirvanAgentd::LaunchOptions o;
    o.programDir = QFileInfo(QStringLiteral(MIRVAN_AGENTD_PATH)).absolutePath();
    o.port = port = mirvan::testing::freeLoopbackPort();
    agentd->setStores(stores, o);
    agentd->setTimers(&env->clock);
    bool started = false;
    agentd->startIfEnabled([&] { started = true; });
    return pumpUntil([&] { return started && agentd->launched(); });
  }

  MirvanAiProvidersPanel& openPanel() {
    panel = new MirvanAiProvidersPanel(deps());
    QSignalSpy refreshed(panel.data(), &MirvanAiProvidersPanel::refreshFinished);
    root.layout()->addWidget(panel);
    if (!pumpUntil([&] { return panel->loaded() && refreshed.count() > 0; }))
      qWarning("the panel did not finish loading");
    return *panel;
  }

  MvMobileAiSettings& openPhone() {
    phone = new MvMobileAiSettings(deps());
    root.layout()->addWidget(phone);
    return *phone;
  }

  QWidget* card(const QString& name) { return panel->findChild<QWidget*>(name); }
  template <typename T>
  T* in(const QString& cardName, const QString& name = {}) {
    QWidget* c = card(cardName);
    return c ? c->findChild<T*>(name) : nullptr;
  }
  QString option(const char* key) { return options->local.value(QString::fromLatin1(key)); }
  void setOption(const char* key, const QString& value) {
    options->local[QString::fromLatin1(key)] = value;
  }
  QString key(const QString& provider) { return env->secrets.value(mvAiKeySecretName(provider)); }
  void setKey(const QString& provider, const QString& key) {
    env->secrets[mvAiKeySecretName(provider)] = key;
  }
  // Runs `action` and waits until the panel says the switch handler is over.
  bool settled(const std::function<void()>& action, int handlers = 1) {
    QSignalSpy spy(panel.data(), &MirvanAiProvidersPanel::switchSettled);
    action();
    return pumpUntil([&] { return spy.count() >= handlers; });
  }
  // The test of a card as its button runs it, until the card shows a result.
  const MirvanAiProvidersPanel::Card& test(const QString& provider, const QString& typed) {
    auto* field = panel->findChild<MvInput*>("key-" + provider);
    field->setText(typed);
    QTest::mouseClick(in<MvBtn>("provider-" + provider, "test"), Qt::LeftButton);
    (void)pumpUntil([&] { return panel->card(provider)->result.has_value(); });
    return *panel->card(provider);
  }
  bool toastShown(const QString& text) {
    return pumpUntil(
        [&] { return textsOf(&root).contains(text) && !textsOf(panel).contains(text); }, 8000);
  }
  QString status(const QString& provider) {
    auto* tag = in<MvTag>("provider-" + provider, "status");
    return tag ? tag->label()->text() : QString();
  }
};

}  // namespace

class AiSettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir state_;
  FakeCloudServer server_;

  // A daemon's answer to ping: whether it may change anything.
  std::optional<bool> mutating(Window& w) {
    if (!w.caller)
      w.caller = std::make_shared<MvHttpAgentdCaller>(
          w.env, [&w](const QString&, std::function<void(int, QString)> d) { d(w.port, {}); },
          [&w](const QString&) { return w.agentd->localAgentdToken(); });
    // The new daemon may still be binding its port: ask again after each refusal.
    // Answers land in shared state, so one that comes after the wait harms nothing.
    auto got = std::make_shared<std::optional<MvAgentdAnswer>>();
    auto asking = std::make_shared<bool>(false);
    const bool answered = pumpUntil([&] {
      if (*asking) return false;
      if (got->has_value() && (*got)->ok) return true;
      *asking = true;
      w.caller->call("local", "ping", MvJson::object(), [got, asking](const MvAgentdAnswer& a) {
        *got = a;
        *asking = false;
      });
      return false;
    });
    if (!answered) return std::nullopt;
    return (*got)->result.value("mutating", false);
  }

 private slots:
  void initTestCase() {
    // The daemon and the App agree on this state directory.
    qputenv("XDG_STATE_HOME", state_.path().toLocal8Bit());
    QVERIFY(server_.start());
  }

  void init() { server_.setFallback(json(404, "{}")); }

  // ---------------------------------------------------------------- switches

  void switchesWriteTheirOptions() {
    Window w(server_.baseUrl());
    MirvanAiProvidersPanel& panel = w.openPanel();
    QCOMPARE(panel.switches().autoTriage, true);
    QCOMPARE(panel.switches().hostDiagnostics, true);
    QCOMPARE(panel.switches().autoRemediation, false);
    QCOMPARE(panel.switches().aiChanges, false);
    struct Case {
      const char* card;
      const char* key;
      QString on, off;
      bool MirvanAiProvidersPanel::Switches::*shown;
      bool hasNote;
    } cases[] = {
        {"ai-auto-triage", kAiAutoTriageKey, "", "N", &MirvanAiProvidersPanel::Switches::autoTriage,
         false},
        {"ai-host-diagnostics", kAiHostDiagnosticsKey, "", "N",
         &MirvanAiProvidersPanel::Switches::hostDiagnostics, false},
        {"ai-auto-remediation", kAutoRemediationKey, "true", "",
         &MirvanAiProvidersPanel::Switches::autoRemediation, true},
        {"ai-changes", kAiExecAllowedKey, "true", "", &MirvanAiProvidersPanel::Switches::aiChanges,
         true},
    };
    for (const Case& c : cases) {
      for (bool on : {false, true, false}) {
        auto* toggle = w.in<MvSwitch>(c.card, "switch");
        QVERIFY2(toggle, c.card);
        if (toggle->value() == on) continue;
        QVERIFY(w.settled([&] { QTest::mouseClick(toggle, Qt::LeftButton); }));
        QCOMPARE(w.option(c.key), on ? c.on : c.off);
        QCOMPARE(panel.switches().*c.shown, on);
        QCOMPARE(w.in<MvSwitch>(c.card, "switch")->value(), on);
        // A note shows only while its switch is on.
        const bool noted = textsOf(w.card(c.card)).size() > 2;
        QCOMPARE(noted, c.hasNote && on);
      }
    }
  }

  // Every switch's title goes through the translation, so a window in English reads
  // English throughout, the auto-remediation switch as well.
  void titlesAreTranslated() {
    {
      mvSetKitTranslator([](const QString& key) { return "T:" + key; });
      Window w(server_.baseUrl());
      w.openPanel();
      mvSetKitTranslator({});
      QVERIFY(textsOf(w.card("ai-auto-triage")).contains("T:Auto AI analysis"));
      QVERIFY(textsOf(w.card("ai-changes")).contains("T:Let the AI make changes"));
      QVERIFY(textsOf(w.card("ai-auto-remediation")).contains("T:Enable auto-remediation"));
    }
    Window w(server_.baseUrl());
    w.openPanel();
    QVERIFY(textsOf(w.card("ai-auto-remediation")).contains("Enable auto-remediation"));
    for (const char* card :
         {"ai-auto-triage", "ai-host-diagnostics", "ai-auto-remediation", "ai-changes"})
      for (const QString& text : textsOf(w.card(card)))
        for (const QChar c : text) QVERIFY2(c.script() != QChar::Script_Cyrillic, qPrintable(text));
  }

  void daemonSwitchesRestartTheDaemonWithTheirArguments() {
    Window w(server_.baseUrl());
    QVERIFY(w.startDaemon());
    MirvanAiProvidersPanel& panel = w.openPanel();
    qint64 pid = w.agentd->pid();
    QVERIFY(!argsOf(pid).contains("--allow-exec"));
    QCOMPARE(mutating(w), false);

    struct Step {
      const char* what;
      std::function<void()> toggle;
      bool restarts;
      bool allowExec;
      bool noDiagnostics;
    } steps[] = {
        {"changes on", [&] { panel.toggleAiChanges(true); }, true, true, false},
        {"diagnostics off", [&] { panel.toggleHostDiagnostics(false); }, true, true, true},
        {"auto triage off", [&] { panel.toggleAutoTriage(false); }, false, true, true},
        {"auto remediation on", [&] { panel.toggleAutoRemediation(true); }, false, true, true},
        {"diagnostics on", [&] { panel.toggleHostDiagnostics(true); }, true, true, false},
        {"changes off", [&] { panel.toggleAiChanges(false); }, true, false, false},
    };
    for (const Step& s : steps) {
      QVERIFY2(w.settled(s.toggle), s.what);
      const qint64 now = w.agentd->pid();
      QVERIFY2(now > 0, s.what);
      QCOMPARE(now != pid, s.restarts);
      if (s.restarts) QVERIFY(pumpUntil([&] { return !mvProcessRunning(pid); }));
      QCOMPARE(argsOf(now).contains("--allow-exec"), s.allowExec);
      QCOMPARE(argsOf(now).contains("--no-diagnostics"), s.noDiagnostics);
      QCOMPARE(daemonsOn(w.port), QList<qint64>{now});
      pid = now;
    }
    QCOMPARE(mutating(w), false);

    // The phone page's switch restarts the daemon as well.
    MvMobileAiSettings& phone = w.openPhone();
    QSignalSpy settled(&phone, &MvMobileAiSettings::settled);
    QTest::mouseClick(phone.findChild<MvSwitch*>("mv-mobile-ai-exec-switch"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return settled.count() == 1; }));
    QCOMPARE(w.option(kAiExecAllowedKey), "true");
    QVERIFY(w.agentd->pid() != pid);
    QVERIFY(argsOf(w.agentd->pid()).contains("--allow-exec"));
    QCOMPARE(mutating(w), true);
    QVERIFY(phone.findChild<MvSwitch*>("mv-mobile-ai-exec-switch")->value());
  }

  void quickTogglesEndWithOneDaemonOfTheLastValues() {
    Window w(server_.baseUrl());
    QVERIFY(w.startDaemon());
    MirvanAiProvidersPanel& panel = w.openPanel();
    // The core answers the writes late and together, as a busy core does.
    w.options->holdWrites = true;
    QSignalSpy spy(&panel, &MirvanAiProvidersPanel::switchSettled);
    panel.toggleAiChanges(true);
    panel.toggleHostDiagnostics(false);
    panel.toggleAiChanges(false);
    panel.toggleAiChanges(true);
    panel.toggleHostDiagnostics(true);
    panel.toggleHostDiagnostics(false);
    w.options->holdWrites = false;
    w.options->releaseWrites();
    QVERIFY(pumpUntil([&] { return spy.count() == 6; }));
    QVERIFY(!w.agentd->restarting());
    const qint64 pid = w.agentd->pid();
    QVERIFY(argsOf(pid).contains("--allow-exec"));
    QVERIFY(argsOf(pid).contains("--no-diagnostics"));
    QCOMPARE(daemonsOn(w.port), QList<qint64>{pid});
    QCOMPARE(mutating(w), true);
    QCOMPARE(panel.switches().aiChanges, true);
    QCOMPARE(panel.switches().hostDiagnostics, false);
  }

  void failedWriteShowsTheStoredValueAndRestartsNothing() {
    Window w(server_.baseUrl());
    QVERIFY(w.startDaemon());
    MirvanAiProvidersPanel& panel = w.openPanel();
    const qint64 pid = w.agentd->pid();
    w.options->writeError = "the core refused";
    QVERIFY(w.settled([&] { panel.toggleAiChanges(true); }));
    QVERIFY(w.settled([&] { panel.toggleHostDiagnostics(false); }));
    QVERIFY(w.settled([&] { panel.toggleAutoTriage(false); }));
    QVERIFY(w.settled([&] { panel.toggleAutoRemediation(true); }));
    QCOMPARE(panel.switches().aiChanges, false);
    QCOMPARE(panel.switches().hostDiagnostics, true);
    QCOMPARE(panel.switches().autoTriage, true);
    QCOMPARE(panel.switches().autoRemediation, false);
    QVERIFY(w.in<MvSwitch>("ai-host-diagnostics", "switch")->value());
    QCOMPARE(w.agentd->pid(), pid);
    QVERIFY(mvProcessRunning(pid));

    // The phone page too keeps the daemon when its write fails.
    MvMobileAiSettings& phone = w.openPhone();
    QSignalSpy settled(&phone, &MvMobileAiSettings::settled);
    phone.toggleAiChanges(true);
    QVERIFY(pumpUntil([&] { return settled.count() == 1; }));
    QVERIFY(!phone.findChild<MvSwitch*>("mv-mobile-ai-exec-switch")->value());
    QCOMPARE(w.agentd->pid(), pid);
  }

  // ---------------------------------------------------------------- usage, memory, language

  void dropdownsKeepUnknownValues() {
    Window w(server_.baseUrl());
    w.setOption(kLiveTranslateTargetKey, "english");
    w.setOption(kAiBudgetCapKey, "2500000");
    w.setOption("mirvan-ai-models-openai", "gpt-5,o3");
    MirvanAiProvidersPanel& panel = w.openPanel();

    auto* languages = w.in<QComboBox>("ai-translation", "translate-target");
    QCOMPARE(languages->count(), 23);
    QCOMPARE(languages->itemText(0), "english");
    QCOMPARE(languages->currentText(), "english");
    QCOMPARE(languages->itemText(1), "English");
    QCOMPARE(languages->itemText(22), "Ελληνικά");
    languages->setCurrentIndex(7);
    emit languages->textActivated(languages->itemText(7));
    QCOMPARE(panel.translateTarget(), "Русский");
    QVERIFY(pumpUntil([&] { return w.option(kLiveTranslateTargetKey) == "Русский"; }));

    auto* caps = w.in<QComboBox>("ai-usage", "spend-cap");
    QCOMPARE(caps->currentIndex(), -1);
    QStringList labels;
    for (int i = 0; i < caps->count(); ++i) labels << caps->itemText(i);
    QCOMPARE(labels, (QStringList{"No limit", "$1.00 per 24h", "$5.00 per 24h", "$20.00 per 24h"}));
    QCOMPARE(w.in<MvText>("ai-usage", "spend-line")->text(), mvFormatBudgetLine(2'500'000, 0, 0));
    emit caps->activated(3);
    QVERIFY(pumpUntil([&] { return w.option(kAiBudgetCapKey) == "20000000"; }));
    QVERIFY(
        pumpUntil([&] { return w.in<QComboBox>("ai-usage", "spend-cap")->currentIndex() == 3; }));

    // The selected model that the provider's list lacks is still shown, first.
    auto* models = w.in<QComboBox>("provider-openai", "model");
    QCOMPARE(models->count(), 3);
    QCOMPARE(models->itemText(0), "gpt-5-mini");
    QCOMPARE(models->currentText(), "gpt-5-mini");
    QCOMPARE(models->itemText(1), "gpt-5");
  }

  void resetClearsUsageAndSpendWithoutAsking() {
    Window w(server_.baseUrl());
    bool recorded = false;
    w.stores->usage().record("triage", 120, true, [&](const QString&) {
      w.stores->budget().record("gpt-5-mini", 1000, 1000, [&](const QString&) { recorded = true; });
    });
    QVERIFY(pumpUntil([&] { return recorded; }));
    w.openPanel();
    const QString before = w.in<MvText>("ai-usage", "usage-line")->text();
    QCOMPARE(before, mvFormatUsageLine(w.stores->usage().snapshot()));
    QVERIFY(w.stores->budget().spent().tokens > 0);
    QTest::mouseClick(w.in<MvBtn>("ai-usage", "reset-usage"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return w.stores->budget().spent().tokens == 0; }));
    QVERIFY(w.stores->usage().snapshot().isEmpty());
    QVERIFY(pumpUntil(
        [&] { return w.in<MvText>("ai-usage", "usage-line")->text() == mvFormatUsageLine({}); }));
  }

  void memorySyncPullsOnlyWhenTurnedOn() {
    Window w(server_.baseUrl());
    server_.setRoute("GET", "/cloud.test/api/ai/client-memory/",
                     json(200,
                          "{\"memories\":[{\"peer_id\":\"123456789\",\"sessions\":4,"
                          "\"last_seen_unix\":1700000000,\"last_summary\":\"disk full\"}]}"));
    MirvanAiProvidersPanel& panel = w.openPanel();
    const int before = server_.requests().size();
    auto* toggle = w.in<MvSwitch>("ai-memory", "switch");
    QVERIFY(!toggle->value());
    panel.toggleMemorySync(true);
    QVERIFY(pumpUntil([&] { return loadClientMemory(*w.env, "123456789").has_value(); }));
    QCOMPARE(w.option(kAiMemorySyncKey), "Y");
    QCOMPARE(server_.requests().size(), before + 1);
    QCOMPARE(server_.requests().last().header("authorization"), "Token account-token");
    QVERIFY(pumpUntil([&] { return w.in<MvSwitch>("ai-memory", "switch")->value(); }));

    panel.toggleMemorySync(false);
    QVERIFY(pumpUntil([&] { return !w.in<MvSwitch>("ai-memory", "switch")->value(); }));
    QVERIFY(!w.options->local.contains(kAiMemorySyncKey));
    QCOMPARE(server_.requests().size(), before + 1);
  }

  void webhookFieldsStoreEveryKeystroke() {
    Window w(server_.baseUrl());
    w.setOption(kReportWebhookUrlKey, "https://old.example/api/tickets");
    w.env->secrets[kReportWebhookSecretKey] = "s3cret";
    MirvanAiProvidersPanel& panel = w.openPanel();
    MvInput* url = panel.webhookUrlField();
    MvInput* secret = panel.webhookSecretField();
    QCOMPARE(url->text(), "https://old.example/api/tickets");
    QCOMPARE(secret->text(), "s3cret");
    QCOMPARE(w.options->writes, 0);  // filling the fields wrote nothing back

    url->field()->clear();
    QVERIFY(pumpUntil([&] { return !w.options->local.contains(kReportWebhookUrlKey); }));
    QTest::keyClicks(url->field(), " https://desk.example/api/tickets ");
    QVERIFY(pumpUntil(
        [&] { return w.option(kReportWebhookUrlKey) == "https://desk.example/api/tickets"; }));

    QCOMPARE(secret->field()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(secret->findChild<QWidget*>("show-hide"), Qt::LeftButton);
    QVERIFY(!panel.secretHidden());
    QCOMPARE(secret->field()->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(secret->field(), "x");
    QCOMPARE(w.env->secrets.value(kReportWebhookSecretKey), "s3cretx");
    // Typing survives the panel's rebuilds in the same field.
    panel.flipSecretHidden();
    QCOMPARE(panel.webhookSecretField(), secret);
    QCOMPARE(secret->field()->echoMode(), QLineEdit::Password);
    QCOMPARE(secret->text(), "s3cretx");
  }

  // ---------------------------------------------------------------- providers

  // The keys come from the keychain, which answers late: until it has, the panel
  // shows nothing rather than a keyed provider as keyless, and then shows the keys.
  void cardsWaitForTheKeychain() {
    auto items = std::make_shared<HeldKeychain::Items>();
    items->values[mvAiKeySecretName("anthropic")] = "sk-ant";
    items->values[kReportWebhookSecretKey] = "s3cret";
    MvSecureStore keychain(std::make_unique<HeldKeychain>(items), {});
    Window w(server_.baseUrl());
    w.env->keychain = &keychain;
    w.setOption(kAiActiveProviderKey, "anthropic");
    keychain.migrateAll();

    w.panel = new MirvanAiProvidersPanel(w.deps());
    w.root.layout()->addWidget(w.panel);
    QStringList shown;  // the active card's status at every build
    connect(w.panel, &MirvanAiProvidersPanel::rebuilt, this,
            [&] { shown << w.status("anthropic"); });
    auto nothingShown = [&] {
      return !w.panel->loaded() && !w.card("provider-anthropic") &&
             !w.card("ai-active-provider") && !w.panel->webhookSecretField() &&
             textsOf(w.panel).isEmpty();
    };
    QVERIFY(nothingShown());
    // Past the panel's first turns, while the keychain is still silent.
    bool turned = false;
    QTimer::singleShot(0, this, [&] { QTimer::singleShot(0, this, [&] { turned = true; }); });
    QVERIFY(pumpUntil([&] { return turned; }));
    QVERIFY(!items->queued.isEmpty());
    QVERIFY(nothingShown());
    QVERIFY(shown.isEmpty());

    items->release();
    QVERIFY(pumpUntil([&] { return w.panel->loaded(); }));
    QCOMPARE(w.panel->activeProvider(), "anthropic");
    QCOMPARE(w.status("anthropic"), "Active");
    QCOMPARE(w.status("openai"), "No key");
    QVERIFY(!textsOf(w.card("ai-active-provider"))
                 .contains("API key missing — paste it on the card below and tap Test."));
    QCOMPARE(w.panel->webhookSecretField()->text(), "s3cret");
    QVERIFY(!shown.isEmpty());
    QVERIFY2(!shown.contains("Needs key"), qPrintable(shown.join(", ")));
    delete w.panel;
  }

  void withoutAnyKeyEveryCardNeedsOne() {
    Window w(server_.baseUrl());
    const int sent = server_.requests().size();
    MirvanAiProvidersPanel& panel = w.openPanel();
    QCOMPARE(panel.activeProvider(), "openrouter");
    QVERIFY(textsOf(w.card("ai-active-provider")).contains("OpenRouter · Needs key"));
    QVERIFY(textsOf(w.card("ai-active-provider"))
                .contains("API key missing — paste it on the card below and tap Test."));
    for (const MvAiProvider& p : mvAiProviders()) {
      QCOMPARE(w.status(p.id), p.id == "openrouter" ? "Needs key" : "No key");
      if (auto* make = w.in<MvBtn>("provider-" + p.id, "make-active")) QVERIFY(!make->isEnabled());
    }
    QVERIFY(w.in<MvTag>("provider-openrouter", "in-use"));
    QCOMPARE(w.in<MvTag>("provider-openrouter", "in-use")->label()->text(), "Needs key");
    auto* hint = w.panel->findChild<MvInput*>("key-openai");
    QCOMPARE(hint->field()->placeholderText(), "Paste key (sk-…)");
    QVERIFY(textsOf(w.card("provider-gigachat")).contains("₽ · no VPN"));
    QVERIFY(textsOf(w.card("provider-google")).contains("1M ctx"));
    QVERIFY(textsOf(w.card("provider-openai")).contains("128k ctx"));
    QVERIFY(textsOf(w.card("provider-openai")).contains("$0.15/$0.6 per 1M"));
    QVERIFY(textsOf(w.card("provider-anthropic")).contains("$3.0/$15.0 per 1M"));
    // No key: nothing is fetched on open.
    QCOMPARE(server_.requests().size(), sent);
  }

  void keyTestOutcomesDecideWhatIsStored() {
    Window w(server_.baseUrl());
    w.setKey("anthropic", "sk-ant-old");
    MirvanAiProvidersPanel& panel = w.openPanel();
    const QByteArray openai = "/api.openai.com/v1/models";
    const QByteArray anthropic = "/api.anthropic.com/v1/models";
    server_.setRoute("GET", anthropic, json(200, modelList({"claude-sonnet-4-6"})));
    // A keyed provider heals the unkeyed active one at load.
    QCOMPARE(panel.activeProvider(), "anthropic");
    w.setOption(kAiActiveProviderKey, "openrouter");

    struct Case {
      const char* what;
      const char* provider;
      int status;
      bool ok;
      QString message;
      QString storedAfter;
      QString statusAfter;
    } cases[] = {
        {"rejected new key", "openai", 401, false, "Key rejected (401)", "", "No key"},
        {"rejected key over a stored one", "anthropic", 403, false, "Key rejected (403)",
         "sk-ant-old", "Active"},
        {"server error", "openai", 500, false, "HTTP 500", "sk-new", "Connected"},
    };
    for (const Case& c : cases) {
      server_.setRoute("GET", c.provider == QString("openai") ? openai : anthropic,
                       json(c.status, "{}"));
      const auto& card = w.test(c.provider, "  sk-new ");
      QVERIFY2(card.result, c.what);
      QCOMPARE(card.result->ok, c.ok);
      QCOMPARE(card.result->message, c.message);
      QCOMPARE(w.key(c.provider), c.storedAfter);
      QCOMPARE(w.status(c.provider), c.statusAfter);
      QCOMPARE(textsOf(w.card(QString("provider-") + c.provider)).filter(c.message).size(), 1);
      auto* line = w.in<MvText>(QString("provider-") + c.provider, "test-result");
      QCOMPARE(line->style().color, QColor(0xDC, 0x26, 0x26));
    }
    // The typed text stays in the field after a test.
    QCOMPARE(w.panel->findChild<MvInput*>("key-openai")->text(), "  sk-new ");

    // A good key of a non-active provider while the stored active one has no key:
    // the provider becomes active, with its live models.
    server_.setRoute("GET", openai, json(200, modelList({"gpt-5", "gpt-5-mini", "o9-live"})));
    const auto& ok = w.test("openai", "sk-good");
    QVERIFY(ok.result->ok);
    QCOMPARE(ok.result->message, "OK · 3 models");
    QCOMPARE(ok.result->latencyMs, 0);  // on the manual clock
    QVERIFY(textsOf(w.card("provider-openai")).contains("OK · 3 models · 0ms"));
    QCOMPARE(w.in<MvText>("provider-openai", "test-result")->style().color,
             QColor(0x16, 0xA3, 0x4A));
    QCOMPARE(w.key("openai"), "sk-good");
    QVERIFY(pumpUntil([&] { return panel.activeProvider() == "openai"; }));
    QCOMPARE(w.option(kAiActiveProviderKey), "openai");
    QVERIFY(pumpUntil([&] { return w.status("openai") == "Active"; }));
    QVERIFY(w.toastShown("AI provider set to: OpenAI"));
    QCOMPARE(w.option("mirvan-ai-models-openai"), "gpt-5,gpt-5-mini,o9-live");
    QVERIFY(pumpUntil([&] {
      auto* models = w.in<QComboBox>("provider-openai", "model");
      return models && models->findText("o9-live") >= 0;
    }));

    // With a keyed active provider a good test changes nothing else.
    server_.setRoute("GET", anthropic, json(200, modelList({"claude-sonnet-4-6"})));
    const auto& again = w.test("anthropic", "sk-ant-good");
    QVERIFY(again.result->ok);
    QVERIFY(
        pumpUntil([&] { return w.option("mirvan-ai-models-anthropic") == "claude-sonnet-4-6"; }));
    QCOMPARE(panel.activeProvider(), "openai");
    QCOMPARE(w.status("anthropic"), "Connected");
  }

  void keyTestWithoutKeyOrWithoutAnswer() {
    Window w(server_.baseUrl());
    MirvanAiProvidersPanel& panel = w.openPanel();
    const int sent = server_.requests().size();
    QCOMPARE(w.test("deepseek", "   ").result->message,
             "Paste a key first — grey hint (sk-…) is not a saved key");
    QCOMPARE(server_.requests().size(), sent);

    // Twelve seconds of silence: the key counts as saved, nothing becomes active.
    server_.setRoute("GET", "/generativelanguage.googleapis.com/v1beta/models",
                     json(200, "{}", 60000));
    w.panel->findChild<MvInput*>("key-google")->setText("AIza-slow");
    QTest::mouseClick(w.in<MvBtn>("provider-google", "test"), Qt::LeftButton);
    QVERIFY(panel.card("google")->testing);
    QCOMPARE(w.in<MvBtn>("provider-google", "test")->label(), "Testing…");
    QVERIFY(!w.in<MvBtn>("provider-google", "test")->isEnabled());
    QVERIFY(pumpUntil([&] { return server_.requests().size() > sent; }));
    w.env->clock.advance(12000);
    QVERIFY(pumpUntil([&] { return panel.card("google")->result.has_value(); }));
    QCOMPARE(panel.card("google")->result->message, "Unreachable: TimeoutException");
    QVERIFY(!panel.card("google")->testing);
    QCOMPARE(w.key("google"), "AIza-slow");
    QCOMPARE(w.status("google"), "Connected");
    QCOMPARE(panel.activeProvider(), "openrouter");

    // Multi-step providers cannot be tested: the typed key is stored as it is.
    const auto& giga = w.test("gigachat", "giga-auth-key");
    QCOMPARE(giga.result->message, "GigaChat uses multi-step auth — use the setup wizard");
    QCOMPARE(w.key("gigachat"), "giga-auth-key");
    QCOMPARE(w.status("gigachat"), "Connected");
    QVERIFY(w.in<MvBtn>("provider-gigachat", "make-active")->isEnabled());
  }

  void makeActiveStoresTheProviderAndItsModel() {
    Window w(server_.baseUrl());
    w.setKey("openrouter", "sk-or-1");
    w.setKey("yandexgpt", "ya-key");
    MirvanAiProvidersPanel& panel = w.openPanel();
    auto* models = w.in<QComboBox>("provider-yandexgpt", "model");
    QVERIFY(models->count() > 1);
    const QString chosen = models->itemText(1);
    emit models->textActivated(chosen);
    QCOMPARE(w.option(kAiActiveProviderKey), "");  // not the active one: only shown
    QTest::mouseClick(w.in<MvBtn>("provider-yandexgpt", "make-active"), Qt::LeftButton);
    QCOMPARE(panel.activeProvider(), "yandexgpt");
    QVERIFY(pumpUntil([&] { return w.option(kAiActiveModelKey) == chosen; }));
    QCOMPARE(w.option(kAiActiveProviderKey), "yandexgpt");
    QVERIFY(w.toastShown("AI provider set to: YandexGPT"));
    QVERIFY(textsOf(w.card("ai-active-provider")).contains("YandexGPT · " + chosen));
    QCOMPARE(w.status("yandexgpt"), "Active");
    QCOMPARE(w.status("openrouter"), "Connected");
    // The active card's model choice is stored at once.
    auto* active = w.in<QComboBox>("provider-yandexgpt", "model");
    emit active->textActivated(active->itemText(0));
    QVERIFY(pumpUntil([&] { return w.option(kAiActiveModelKey) == active->itemText(0); }));
    // Never fetched: no model list of theirs is asked for.
    for (const auto& r : server_.requests()) QVERIFY(!r.path.contains("yandex"));
  }

  void liveRefreshReplacesARetiredModel() {
    Window w(server_.baseUrl());
    w.setKey("openai", "sk-openai");
    w.setOption(kAiActiveProviderKey, "openai");
    w.setOption(kAiActiveModelKey, "gpt-4o-2024-05-13");
    w.setOption("mirvan-ai-models-openai", "gpt-4o-2024-05-13,gpt-5");
    server_.setRoute("GET", "/api.openai.com/v1/models", json(200, modelList({"gpt-4o", "gpt-5"})));
    MirvanAiProvidersPanel& panel = w.openPanel();
    QCOMPARE(panel.card("openai")->selectedModel, "gpt-4o");
    QCOMPARE(panel.card("openai")->fetched, (QStringList{"gpt-4o", "gpt-5"}));
    QVERIFY(pumpUntil([&] { return w.option(kAiActiveModelKey) == "gpt-4o"; }));
    QCOMPARE(w.option("mirvan-ai-models-openai"), "gpt-4o,gpt-5");
    QCOMPARE(w.in<QComboBox>("provider-openai", "model")->currentText(), "gpt-4o");
    QVERIFY(textsOf(w.card("ai-active-provider")).contains("OpenAI · gpt-4o"));
  }

  void activeCardStacksWhenNarrow() {
    Window w(server_.baseUrl());
    MirvanAiProvidersPanel& panel = w.openPanel();
    for (auto [width, stacked] : {std::pair{380, true}, std::pair{700, false}}) {
      w.root.resize(width + 40, 900);
      QVERIFY(
          pumpUntil([&, stacked = stacked] { return panel.activeCardStacked() == stacked; }, 5000));
      QWidget* tag = w.card("ai-active-provider")->findChild<QWidget*>("active-tag");
      QCOMPARE(tag->isVisible(), true);
    }
  }

  // ---------------------------------------------------------------- phone page

  void phonePageChipsAndConsent() {
    Window w(server_.baseUrl());
    MvMobileAiSettings& phone = w.openPhone();
    auto selectedChip = [&] {
      QStringList on;
      for (qint64 micros : mvMobileSpendChips()) {
        auto* chip = phone.findChild<MvBtn*>(QString("chip-%1").arg(micros));
        if (chip->variant() == MvBtnVariant::primary) on << chip->label();
      }
      return on;
    };
    QCOMPARE(selectedChip(), QStringList{"5"});  // the default cap
    QSignalSpy rebuilt(&phone, &MvMobileAiSettings::rebuilt);
    QTest::mouseClick(phone.findChild<MvBtn*>("chip-0"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return rebuilt.count() > 0; }));
    QCOMPARE(w.stores->budget().capMicros(), 0);
    QCOMPARE(selectedChip(), QStringList{"No limit"});
    // A chip tapped again is stored again.
    const int writes = w.options->writes;
    QTest::mouseClick(phone.findChild<MvBtn*>("chip-0"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return w.options->writes > writes; }));
    phone.chooseCap(20'000'000);
    QVERIFY(pumpUntil([&] { return selectedChip() == QStringList{"20"}; }));
    phone.chooseCap(2'500'000);
    QVERIFY(pumpUntil([&] { return selectedChip().isEmpty(); }));

    // Consent covers the selected provider until it is withdrawn.
    bool granted = false;
    MvAiConsent record;
    record.providers["openrouter"] = 1700000000;
    w.stores->consent().write(record, [&](const QString&) { granted = true; });
    QVERIFY(pumpUntil([&] { return granted; }));
    phone.pickProvider("openrouter");
    QVERIFY(pumpUntil([&] { return textsOf(&phone).contains("You agreed"); }));
    QTest::mouseClick(phone.findChild<MvBtn*>("withdraw"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return textsOf(&phone).contains("Asked before the first request"); }));
    QVERIFY(!w.stores->consent().mayUse("openrouter"));

    // Price lines, the multi-step providers' at zero.
    auto subtitle = [&](const char* id) {
      return phone.findChild<QWidget*>(QString("provider-") + id)
          ->findChild<MvText*>("subtitle")
          ->text();
    };
    QVERIFY(subtitle("anthropic").contains("$3.0 / $15.0 per 1M tokens"));
    QVERIFY(subtitle("gigachat").contains("$0.0 / $0.0 per 1M tokens"));
  }

  void phonePageProviderModelAndKey() {
    Window w(server_.baseUrl());
    w.setKey("openai", "sk-stored");
    w.setOption(kAiActiveProviderKey, "openai");
    w.setOption(kAiActiveModelKey, "gpt-4o-mini-custom");
    MvMobileAiSettings& phone = w.openPhone();
    QCOMPARE(phone.selectedProvider(), "openai");
    // A stored model outside the catalogue's list shows the list's first entry
    // and stays stored.
    auto* models = phone.findChild<QComboBox*>("model");
    QCOMPARE(models->count(), mvProviderById("openai")->models.size());
    QCOMPARE(models->currentText(), "gpt-5-mini");
    QCOMPARE(w.option(kAiActiveModelKey), "gpt-4o-mini-custom");

    // Check tests the typed key without storing it.
    const QByteArray route = "/api.openai.com/v1/models";
    QSignalSpy settled(&phone, &MvMobileAiSettings::settled);
    struct Case {
      QString typed;
      int status;
      QString sentKey;
      QString shown;
    } cases[] = {
        {" sk-typed ", 200, "Bearer sk-typed", "The key works"},
        {"", 401, "Bearer sk-stored", "The key did not work"},
    };
    for (const Case& c : cases) {
      server_.setRoute("GET", route, json(c.status, "{}"));
      phone.keyField()->setText(c.typed);
      settled.clear();
      QTest::mouseClick(phone.findChild<MvBtn*>("check"), Qt::LeftButton);
      QVERIFY(pumpUntil([&] { return settled.count() == 1; }));
      QCOMPARE(server_.requests().last().header("authorization"), c.sentKey);
      QCOMPARE(phone.status(), c.shown);
      QVERIFY(!phone.busy());
      QCOMPARE(w.key("openai"), "sk-stored");
    }
    // Save stores the trimmed text and empties the field; an empty one does nothing.
    phone.keyField()->setText(" sk-saved ");
    QTest::mouseClick(phone.findChild<MvBtn*>("save"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return w.key("openai") == "sk-saved"; }));
    QCOMPARE(phone.keyField()->text(), "");
    QCOMPARE(phone.status(), "Key saved");
    phone.saveKey();
    QCOMPARE(w.key("openai"), "sk-saved");

    // Choosing a provider stores it with its default model and clears the status.
    phone.pickProvider("anthropic");
    QVERIFY(pumpUntil([&] { return w.option(kAiActiveModelKey) == "claude-sonnet-4-6"; }));
    QCOMPARE(w.option(kAiActiveProviderKey), "anthropic");
    QCOMPARE(phone.selectedModel(), "claude-sonnet-4-6");
    QCOMPARE(phone.status(), std::nullopt);
    QVERIFY(
        phone.findChild<QWidget*>("provider-anthropic")->findChild<QRadioButton*>()->isChecked());
    phone.pickModel("claude-opus-4-8");
    QVERIFY(pumpUntil([&] { return w.option(kAiActiveModelKey) == "claude-opus-4-8"; }));

    // Nothing typed and nothing stored.
    phone.testKey();
    QCOMPARE(phone.status(), "Add an API key first");
  }
};

MV_QTEST_MAIN(AiSettingsTest)
#include "ai_settings_test.moc"
