#include "desktop/ai/mirvan_ai_providers_panel.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "desktop/ai/mv_ai_card_parts.h"
#include "desktop/ai/mv_ai_settings_parts.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/mirvan_agentd.h"
#include "models/ai/session_report.h"

namespace mirvan {

using namespace kit;
using namespace ai_settings;

namespace {

// A card with the given padding and the panel's corner radius.
MvCard* panelCard(QMargins padding) { return new MvCard(padding, 10); }

// The active card: the information column and the status tag side by side from
// 420 pixels on, stacked below.
class ActiveProviderCard : public MvCard {
 public:
  ActiveProviderCard(QWidget* info, QWidget* tag) : MvCard(QMargins(16, 14, 16, 14), 10) {
    auto* holder = new QWidget;
    box_ = new QBoxLayout(QBoxLayout::TopToBottom, holder);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->addWidget(info, 1);
    box_->addWidget(tag, 0);
    info_ = info;
    tag_ = tag;
    body()->addWidget(holder);
    arrange(MirvanAiProvidersPanel::kStackBelow);
  }
  bool stacked() const { return box_->direction() == QBoxLayout::TopToBottom; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    MvCard::resizeEvent(e);
    arrange(width());
  }

 private:
  void arrange(int width) {
    const bool stack = width < MirvanAiProvidersPanel::kStackBelow;
    if (stack == stacked() && box_->count() == 2 && box_->spacing() == (stack ? 10 : 12)) return;
    box_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    box_->setSpacing(stack ? 10 : 12);
    box_->setAlignment(tag_, stack ? Qt::AlignLeft : Qt::AlignVCenter);
    box_->setAlignment(info_, stack ? Qt::Alignment() : Qt::AlignVCenter);
  }
  QBoxLayout* box_;
  QWidget* info_;
  QWidget* tag_;
};

// A light rounded chip with a monospaced text.
class Badge : public QWidget {
 public:
  explicit Badge(const QString& text) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    auto* label =
        new MvText(text, MvTextStyle{MvFace::mono, 11, 400}.withColor(mvColor(palette::kBody)));
    label->setObjectName(QStringLiteral("badge"));
    row->addWidget(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mvColor(palette::kContainer));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

}  // namespace

// ---------------------------------------------------------------- pure rules

const QList<qint64>& mvSpendCapChoices() {
  static const QList<qint64> choices = {0, 1'000'000, 5'000'000, 20'000'000};
  return choices;
}

QString mvSpendCapLabel(qint64 micros) {
  if (micros == 0) return mvKitTr(QStringLiteral("No limit"));
  return QStringLiteral("$") + QString::number(static_cast<double>(micros) / 1e6, 'f', 2) +
         QStringLiteral(" per 24h");
}

const QStringList& mvTranslateLanguages() {
  static const QStringList languages = {
      QStringLiteral("English"),          QStringLiteral("Español"),    QStringLiteral("Français"),
      QStringLiteral("Deutsch"),          QStringLiteral("Italiano"),   QStringLiteral("Português"),
      QStringLiteral("Русский"),          QStringLiteral("Українська"), QStringLiteral("Polski"),
      QStringLiteral("Nederlands"),       QStringLiteral("Türkçe"),     QStringLiteral("العربية"),
      QStringLiteral("简体中文"),         QStringLiteral("繁體中文"),   QStringLiteral("日本語"),
      QStringLiteral("한국어"),           QStringLiteral("Tiếng Việt"), QStringLiteral("ไทย"),
      QStringLiteral("Bahasa Indonesia"), QStringLiteral("हिन्दी"),      QStringLiteral("Čeština"),
      QStringLiteral("Ελληνικά")};
  return languages;
}

QStringList mvTranslateLanguageOptions(const QString& stored) {
  QStringList options = mvTranslateLanguages();
  if (!options.contains(stored)) options.prepend(stored);
  return options;
}

QString mvPriceText(double dollars) {
  QString text = QString::number(dollars, 'g', 15);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

QString mvContextBadge(int contextK) {
  const QString size = contextK >= 1000 ? QString::number(contextK / 1000) + QStringLiteral("M")
                                        : QString::number(contextK) + QStringLiteral("k");
  return size + QStringLiteral(" ctx");
}

QStringList mvProviderBadges(const MvAiProvider& provider) {
  QStringList badges = {mvContextBadge(provider.contextK)};
  if (provider.vision) badges << QStringLiteral("vision");
  badges << QStringLiteral("tools");
  badges << (provider.rubleNoVpn
                 ? QStringLiteral("₽ · no VPN")
                 : QStringLiteral("$") + mvPriceText(provider.inPerM) + QStringLiteral("/$") +
                       mvPriceText(provider.outPerM) + QStringLiteral(" per 1M"));
  return badges;
}

MvProviderStatus mvProviderStatus(bool active, bool keyPresent) {
  if (active) return keyPresent ? MvProviderStatus::active : MvProviderStatus::needsKey;
  return keyPresent ? MvProviderStatus::connected : MvProviderStatus::noKey;
}

QString mvProviderStatusText(MvProviderStatus status) {
  switch (status) {
    case MvProviderStatus::active:
      return QStringLiteral("Active");
    case MvProviderStatus::needsKey:
      return QStringLiteral("Needs key");
    case MvProviderStatus::connected:
      return QStringLiteral("Connected");
    case MvProviderStatus::noKey:
      return QStringLiteral("No key");
  }
  return {};
}

namespace {

MvTagKind statusKind(MvProviderStatus status) {
  switch (status) {
    case MvProviderStatus::active:
      return MvTagKind::online;
    case MvProviderStatus::needsKey:
    case MvProviderStatus::connected:
      return MvTagKind::away;
    case MvProviderStatus::noKey:
      return MvTagKind::defaultKind;
  }
  return MvTagKind::defaultKind;
}

bool fetchesModels(MvAiTransport transport) {
  return transport == MvAiTransport::openaiCompat || transport == MvAiTransport::anthropic ||
         transport == MvAiTransport::google;
}

}  // namespace

// ---------------------------------------------------------------- panel

MirvanAiProvidersPanel::MirvanAiProvidersPanel(MvAiPanelDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  for (const MvAiProvider& p : mvAiProviders()) cards_[p.id].selectedModel = p.defaultModel;
  if (!deps_.stores) return;  // a window without AI stores has nothing to show
  // Nothing is shown before the settings and the keys are in: keys come from the
  // keychain, and until it answered every provider would show as keyless.
  QPointer<MirvanAiProvidersPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      self->deps_.stores->env().whenSecretsReady([self] {
        if (self) self->load();
      });
  });
}

MirvanAiProvidersPanel::~MirvanAiProvidersPanel() = default;

MvAiProviderStore& MirvanAiProvidersPanel::providers() const { return deps_.stores->providers(); }

const MirvanAiProvidersPanel::Card* MirvanAiProvidersPanel::card(const QString& id) const {
  auto it = cards_.constFind(id);
  return it == cards_.constEnd() ? nullptr : &*it;
}

bool MirvanAiProvidersPanel::activeCardStacked() const {
  auto* c = dynamic_cast<ActiveProviderCard*>(activeCard_);
  return c && c->stacked();
}

void MirvanAiProvidersPanel::load() {
  MvAiEnv& env = deps_.stores->env();
  MvAiProviderStore& store = providers();
  active_ = store.activeProvider();
  switches_ = {aiAutoTriageEnabled(env), aiHostDiagnosticsEnabled(env), autoRemediationEnabled(env),
               aiExecAllowed(env)};
  const QString activeModel = store.activeModel();
  for (const MvAiProvider& p : mvAiProviders()) {
    Card& c = cardOf(p.id);
    if (c.keyField) c.keyField->setText(QString());
    c.keyHidden = true;
    c.selectedModel = p.id == active_ ? activeModel : p.defaultModel;
    c.fetched = store.getModelsCached(p.id);
    c.keyPresent = store.hasKey(p.id);
  }
  QPointer<MirvanAiProvidersPanel> self(this);
  store.healActiveIfKeyMissing([self](const QString& healed) {
    if (!self) return;
    self->active_ = healed;
    MvAiEnv& env = self->deps_.stores->env();
    self->makeWebhookFields();
    // Filling the fields is no edit: nothing is written back.
    for (auto [field, value] : {std::pair{self->webhookUrl_.data(), reportWebhookUrl(env)},
                                std::pair{self->webhookSecret_.data(), reportWebhookSecret(env)}}) {
      const QSignalBlocker quiet(field->field());
      field->setText(value);
    }
    self->target_ = liveTranslateTarget(env);
    self->loaded_ = true;
    self->rebuild();
    emit self->loadFinished();
    self->refreshLiveModels(0);
  });
}

void MirvanAiProvidersPanel::refreshLiveModels(int index) {
  const QList<MvAiProvider>& all = mvAiProviders();
  QPointer<MirvanAiProvidersPanel> self(this);
  for (; index < all.size(); ++index) {
    const MvAiProvider& p = all[index];
    if (!fetchesModels(p.transport) || !cardOf(p.id).keyPresent) continue;
    const QString key = providers().getKey(p.id).value_or(QString());
    if (key.isEmpty()) continue;
    const MvAiProvider provider = p;
    const int next = index + 1;
    providers().keyTester().fetchModels(provider, key, [self, provider, next](QStringList live) {
      if (!self) return;
      if (live.isEmpty()) return self->refreshLiveModels(next);
      self->providers().setModelsCached(provider.id, live);
      Card& c = self->cardOf(provider.id);
      QString selected = c.selectedModel.isEmpty() ? provider.defaultModel : c.selectedModel;
      if (!live.contains(selected)) {
        const auto resolved = mvResolveEquivalentModel(selected, live, provider.transport,
                                                       provider.defaultModel, provider.models);
        if (resolved && !resolved->isEmpty()) selected = *resolved;
      }
      c.fetched = live;
      c.selectedModel = selected;
      self->rebuild();
      if (provider.id != self->active_) return self->refreshLiveModels(next);
      self->providers().setActive(provider.id, selected, [self, next](const QString&) {
        if (self) self->refreshLiveModels(next);
      });
    });
    return;
  }
  emit refreshFinished();
}

// ---------------------------------------------------------------- switches

void MirvanAiProvidersPanel::settle() { emit switchSettled(); }

void MirvanAiProvidersPanel::restartDaemon(std::function<void()> done) {
  if (!deps_.agentd) return done();
  deps_.agentd->restart(std::move(done));
}

void MirvanAiProvidersPanel::toggleAutoTriage(bool on) {
  QPointer<MirvanAiProvidersPanel> self(this);
  setAiAutoTriage(deps_.stores->sharedEnv(), on, [self, on](const QString& error) {
    if (!self) return;
    // A failed write leaves what is stored, and the switch shows that.
    self->switches_.autoTriage =
        error.isEmpty() ? on : aiAutoTriageEnabled(self->deps_.stores->env());
    self->rebuild();
    self->settle();
  });
}

void MirvanAiProvidersPanel::toggleHostDiagnostics(bool on) {
  switches_.hostDiagnostics = on;
  rebuild();
  QPointer<MirvanAiProvidersPanel> self(this);
  auto finish = [self](const QString& error) {
    if (!self) return;
    if (!error.isEmpty()) {
      self->switches_.hostDiagnostics = aiHostDiagnosticsEnabled(self->deps_.stores->env());
      self->rebuild();
    }
    self->settle();
  };
  if (deps_.agentd) return mvApplyHostAiDiagnostics(*deps_.agentd, on, finish);
  setAiHostDiagnostics(deps_.stores->sharedEnv(), on, finish);
}

void MirvanAiProvidersPanel::toggleAutoRemediation(bool on) {
  QPointer<MirvanAiProvidersPanel> self(this);
  setAutoRemediation(deps_.stores->sharedEnv(), on, [self, on](const QString& error) {
    if (!self) return;
    self->switches_.autoRemediation =
        error.isEmpty() ? on : autoRemediationEnabled(self->deps_.stores->env());
    self->rebuild();
    self->settle();
  });
}

void MirvanAiProvidersPanel::toggleAiChanges(bool on) {
  QPointer<MirvanAiProvidersPanel> self(this);
  setAiExecAllowed(deps_.stores->sharedEnv(), on, [self, on](const QString& error) {
    if (!self) return;
    if (!error.isEmpty()) {
      // The daemon keeps the arguments of the value that is still stored.
      self->switches_.aiChanges = aiExecAllowed(self->deps_.stores->env());
      self->rebuild();
      return self->settle();
    }
    self->switches_.aiChanges = on;
    self->rebuild();
    self->restartDaemon([self] {
      if (self) self->settle();
    });
  });
}

// ---------------------------------------------------------------- usage, memory, language

void MirvanAiProvidersPanel::chooseCap(std::optional<qint64> micros) {
  if (!micros) return;
  QPointer<MirvanAiProvidersPanel> self(this);
  deps_.stores->budget().setCapMicros(*micros, [self](const QString&) {
    if (self) self->rebuild();
  });
}

void MirvanAiProvidersPanel::resetCounters() {
  QPointer<MirvanAiProvidersPanel> self(this);
  std::weak_ptr<MvAiStores> weak = deps_.stores;
  deps_.stores->usage().reset([self, weak](const QString&) {
    auto stores = weak.lock();
    if (!stores) return;
    stores->budget().reset([self](const QString&) {
      if (self) self->rebuild();
    });
  });
}

void MirvanAiProvidersPanel::toggleMemorySync(bool on) {
  QPointer<MirvanAiProvidersPanel> self(this);
  auto env = deps_.stores->sharedEnv();
  setAiMemorySync(env, on, [self, env, on](const QString& error) {
    if (!self) return;
    if (!on || !error.isEmpty()) return self->rebuild();
    pullClientMemories(env, self->deps_.accessToken, [self](int) {
      if (self) self->rebuild();
    });
  });
}

void MirvanAiProvidersPanel::chooseLanguage(const QString& label) {
  target_ = label;
  setLiveTranslateTarget(deps_.stores->sharedEnv(), label);
}

// ---------------------------------------------------------------- providers

void MirvanAiProvidersPanel::chooseModel(const QString& providerId, const QString& model) {
  cardOf(providerId).selectedModel = model;
  if (providerId == active_) providers().setActive(providerId, model);
}

void MirvanAiProvidersPanel::flipKeyHidden(const QString& providerId) {
  Card& c = cardOf(providerId);
  c.keyHidden = !c.keyHidden;
  if (c.keyField)
    c.keyField->field()->setEchoMode(c.keyHidden ? QLineEdit::Password : QLineEdit::Normal);
  rebuild();
}

void MirvanAiProvidersPanel::flipSecretHidden() {
  secretHidden_ = !secretHidden_;
  if (webhookSecret_)
    webhookSecret_->field()->setEchoMode(secretHidden_ ? QLineEdit::Password : QLineEdit::Normal);
  rebuild();
}

void MirvanAiProvidersPanel::runTest(const QString& providerId) {
  const MvAiProvider* found = mvProviderById(providerId);
  if (!found) return;
  const MvAiProvider provider = *found;
  Card& c = cardOf(providerId);
  const QString typed = c.keyField ? c.keyField->text().trimmed() : QString();
  const bool fresh = mvShouldPersistKeyField(typed);
  const QString key = fresh ? typed : providers().getKey(providerId).value_or(QString());
  if (key.isEmpty()) {
    c.result = MvKeyTestResult{false,
                               QStringLiteral("Paste a key first — grey hint (") +
                                   provider.keyHint + QStringLiteral(") is not a saved key"),
                               std::nullopt};
    return rebuild();
  }
  QPointer<MirvanAiProvidersPanel> self(this);
  // Keys of providers that cannot be tested are stored as typed; the others only
  // once the provider did not refuse them, so that a rejected key never counts as
  // saved (a key stored before stays).
  const bool testable = fetchesModels(provider.transport);
  if (fresh && !testable) {
    providers().setKey(providerId, key);
    c.keyPresent = true;
  }
  c.testing = true;
  c.result.reset();
  rebuild();
  providers().keyTester().test(
      provider, key, [self, provider, key, fresh, testable](MvKeyTestResult result) {
        if (!self) return;
        auto afterStore = [self, provider, key, result](const QString&) {
          if (!self) return;
          Card& c = self->cardOf(provider.id);
          c.testing = false;
          c.result = result;
          self->rebuild();
          if (!result.ok) return;
          self->providers().keyTester().fetchModels(
              provider, key, [self, provider](QStringList live) {
                if (!self) return;
                if (!live.isEmpty()) {
                  self->providers().setModelsCached(provider.id, live);
                  self->cardOf(provider.id).fetched = live;
                  self->rebuild();
                }
                MvAiProviderStore& store = self->providers();
                if (provider.id != self->active_ && !store.hasKey(store.activeProvider()))
                  self->makeActive(provider.id);
              });
        };
        if (fresh && testable && !result.rejected) {
          self->cardOf(provider.id).keyPresent = true;
          return self->providers().setKey(provider.id, key, afterStore);
        }
        afterStore(QString());
      });
}

void MirvanAiProvidersPanel::makeActive(const QString& providerId) {
  const MvAiProvider* p = mvProviderById(providerId);
  if (!p) return;
  const Card& c = cardOf(providerId);
  providers().setActive(providerId, c.selectedModel.isEmpty() ? p->defaultModel : c.selectedModel);
  active_ = providerId;
  rebuild();
  showToast(this, mvKitTr(QStringLiteral("AI provider set to")) + QStringLiteral(": ") + p->name);
}

// ---------------------------------------------------------------- layout

void MirvanAiProvidersPanel::rebuild() {
  // The text fields live as long as the panel: typing goes on across rebuilds.
  QList<MvInput*> keep = {webhookUrl_, webhookSecret_};
  for (const Card& c : cards_) keep << c.keyField;
  swapContent(
      this, column_, content_, [this] { return build(); }, keep);
  emit rebuilt();
}

QWidget* MirvanAiProvidersPanel::build() {
  const Switches& s = switches_;
  QList<QWidget*> items = {
      switchCard(mvKitTr("Auto AI analysis"),
                 mvKitTr("Run AI on connect when a problem is found (uses your API key)"),
                 s.autoTriage, &MirvanAiProvidersPanel::toggleAutoTriage, "ai-auto-triage",
                 std::nullopt, 0),
      switchCard(mvKitTr("Allow AI diagnostics on this host"),
                 mvKitTr("When off, this machine won't share its screen, window titles or "
                         "diagnostics with a connected technician's AI."),
                 s.hostDiagnostics, &MirvanAiProvidersPanel::toggleHostDiagnostics,
                 "ai-host-diagnostics", std::nullopt, 0),
      switchCard(mvKitTr("Enable auto-remediation"),
                 mvKitTr("When off, remediation steps are shown for review only."),
                 s.autoRemediation, &MirvanAiProvidersPanel::toggleAutoRemediation,
                 "ai-auto-remediation",
                 mvKitTr("When enabled, you can run AI-suggested reversible commands on the "
                         "connected host. Each command is shown in full and runs only when you "
                         "tap Run. Every action is logged on the host."),
                 12),
      switchCard(mvKitTr("Let the AI make changes"),
                 mvKitTr("When off, the AI can only look at machines. It never changes anything."),
                 s.aiChanges, &MirvanAiProvidersPanel::toggleAiChanges, "ai-changes",
                 mvKitTr("You will be asked to approve every change, with the exact command "
                         "shown. On a machine you do not own, its owner must allow this too."),
                 11),
      usageCard(),
      memoryCard(),
      translationCard(),
      providerSection(),
      text(mvKitTr("AI features send host diagnostics to your configured LLM provider and any "
                   "ticket webhook."),
           11.5, 1.4, palette::kMuted),
      new MvKicker(mvKitTr("Ticket destination"), 11),
      text(mvKitTr("Session reports will be sent here via HTTP POST when you tap ") +
               QStringLiteral("\"") + mvKitTr("Send to ticket") + QStringLiteral("\"."),
           12, 1.45, palette::kMuted),
      webhookCard(),
  };
  return column(items, {8, 8, 8, 8, 8, 8, 18, 0, 18, 6, 12});
}

QWidget* MirvanAiProvidersPanel::switchCard(const QString& title, const QString& subtitle,
                                            bool value,
                                            void (MirvanAiProvidersPanel::*handler)(bool),
                                            const char* name, const std::optional<QString>& note,
                                            qreal noteSize) {
  auto* c = panelCard(QMargins(16, 4, 16, 4));
  c->setObjectName(QString::fromLatin1(name));
  QPointer<MirvanAiProvidersPanel> self(this);
  auto* toggle = new MvSwitch(value, [self, handler](bool on) {
    if (self) (self->*handler)(on);
  });
  toggle->setObjectName(QStringLiteral("switch"));
  c->body()->addWidget(switchTile(title, subtitle, toggle));
  if (note && value) {
    c->body()->addWidget(ai_card::divider());
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(6);
    line->addWidget(new MvIcon(glyph::kInfo, 14, mvColor(palette::kMuted)), 0, Qt::AlignTop);
    line->addWidget(text(*note, noteSize, 1.45, palette::kMuted), 1);
    c->body()->addWidget(row);
  }
  return c;
}

QWidget* MirvanAiProvidersPanel::usageCard() {
  auto* c = panelCard(QMargins(16, 16, 16, 16));
  c->setObjectName(QStringLiteral("ai-usage"));
  MvAiStores& stores = *deps_.stores;
  MvAiBudgetStore& budget = stores.budget();
  const qint64 cap = budget.capMicros();
  auto* usageLine = text(mvFormatUsageLine(stores.usage().snapshot()), 12, 1.4, palette::kBody);
  usageLine->setObjectName(QStringLiteral("usage-line"));
  auto* spendLine = text(mvFormatBudgetLine(cap, budget.spent().micros, budget.unpricedTokens()),
                         12, 1.4, palette::kBody);
  spendLine->setObjectName(QStringLiteral("spend-line"));

  auto* caps = dropdown();
  caps->setObjectName(QStringLiteral("spend-cap"));
  for (qint64 choice : mvSpendCapChoices()) caps->addItem(mvSpendCapLabel(choice), choice);
  caps->setCurrentIndex(static_cast<int>(mvSpendCapChoices().indexOf(cap)));
  QPointer<MirvanAiProvidersPanel> self(this);
  connect(caps, &QComboBox::activated, this, [self, caps](int index) {
    if (!self || index < 0) return;
    self->chooseCap(caps->itemData(index).toLongLong());
  });
  auto* reset =
      new MvBtn(mvKitTr("Reset counters and spend"), MvBtnVariant::ghost, MvSize::sm, [self] {
        if (self) self->resetCounters();
      });
  reset->setObjectName(QStringLiteral("reset-usage"));
  c->body()->addWidget(column(
      {text(mvKitTr("AI usage on this device"), 13, 0, palette::kStrong, 600), usageLine,
       text(mvKitTr("Counts stay on this machine. Calls, failures and timings only -- never the "
                    "questions or the answers."),
            11, 1.4, palette::kMuted),
       text(mvKitTr("Spend limit (rolling 24 hours)"), 13, 0, palette::kStrong, 600), spendLine,
       text(mvKitTr("When the limit is reached, automatic AI pauses -- live translation and "
                    "screen help. Triage, reports and the AI chat keep working: those you asked "
                    "for."),
            11, 1.4, palette::kMuted),
       caps, leftAligned(reset)},
      {4, 4, 10, 4, 4, 8, 8}));
  return c;
}

QWidget* MirvanAiProvidersPanel::memoryCard() {
  auto* c = panelCard(QMargins(16, 16, 16, 16));
  c->setObjectName(QStringLiteral("ai-memory"));
  QPointer<MirvanAiProvidersPanel> self(this);
  auto* toggle = new MvSwitch(aiMemorySyncEnabled(deps_.stores->env()), [self](bool on) {
    if (self) self->toggleMemorySync(on);
  });
  toggle->setObjectName(QStringLiteral("switch"));
  auto* head = new QWidget;
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(text(mvKitTr("Sync client memory to your account"), 13, 0, palette::kStrong, 600),
                 1, Qt::AlignVCenter);
  row->addWidget(toggle, 0, Qt::AlignVCenter);
  c->body()->addWidget(column(
      {head,
       text(mvKitTr("Off by default. Turn it on and this machine keeps its per-client history "
                    "after a reinstall, and shares it with your other machines."),
            12, 1.4, palette::kMuted),
       text(mvKitTr("What is uploaded: the peer ID, how many sessions you had, when the last one "
                    "was, and a short excerpt of the last AI report -- which describes a machine "
                    "that belongs to someone else. Keep it off if that is not yours to store."),
            11, 1.4, palette::kMuted)},
      {4, 4}));
  return c;
}

QWidget* MirvanAiProvidersPanel::translationCard() {
  auto* c = panelCard(QMargins(16, 16, 16, 16));
  c->setObjectName(QStringLiteral("ai-translation"));
  auto* languages = dropdown(13);
  languages->setObjectName(QStringLiteral("translate-target"));
  const QStringList options = mvTranslateLanguageOptions(target_);
  languages->addItems(options);
  languages->setCurrentIndex(static_cast<int>(options.indexOf(target_)));
  QPointer<MirvanAiProvidersPanel> self(this);
  connect(languages, &QComboBox::textActivated, this, [self](const QString& label) {
    if (self) self->chooseLanguage(label);
  });
  c->body()->addWidget(
      column({text(mvKitTr("Live translation language"), 13, 0, palette::kStrong, 600),
              text(mvKitTr("Target language for the Translate chat toggle in active sessions (e.g. "
                           "English, Spanish, Français)."),
                   12, 1.4, palette::kMuted),
              languages},
             {4, 8}));
  return c;
}

QWidget* MirvanAiProvidersPanel::providerSection() {
  QList<QWidget*> items = {
      new MvKicker(mvKitTr("AI provider"), 11),
      text(mvKitTr("The in-app agent uses YOUR key — your tokens, your bill. Pick a provider and "
                   "paste a key. OpenRouter is the easy default (one key, every model); add a "
                   "direct key for cheaper rates, caching or RU data residency."),
           12, 1.45, palette::kMuted),
      buildActiveCard()};
  QList<int> gaps = {6, 12, 18};
  struct Group {
    const char* caption;
    std::function<bool(const MvAiProvider&)> member;
  };
  const Group groups[] = {
      {"Recommended", [](const MvAiProvider& p) { return p.isDefault; }},
      {"Direct providers", [](const MvAiProvider& p) { return !p.isDefault && !p.rubleNoVpn; }},
      {"Russia · 152-ФЗ", [](const MvAiProvider& p) { return p.rubleNoVpn; }},
  };
  for (const Group& g : groups) {
    items << new MvKicker(mvKitTr(QString::fromUtf8(g.caption)), 11);
    gaps << 10;
    for (const MvAiProvider& p : mvAiProviders()) {
      if (!g.member(p)) continue;
      items << providerCard(p);
      gaps << 12;
    }
    gaps.last() = 18;
  }
  gaps.removeLast();
  auto* section = column(items, gaps);
  section->layout()->setContentsMargins(0, 0, 0, 18);
  return section;
}

QWidget* MirvanAiProvidersPanel::buildActiveCard() {
  const MvAiProvider* p = mvProviderById(active_);
  const bool keyed = card(active_) && card(active_)->keyPresent;
  QList<QWidget*> info = {text(mvKitTr("Active provider"), 13, 0, palette::kStrong, 600)};
  QList<int> gaps;
  if (p) {
    info << text(p->subtitle, 12, 0, palette::kMuted);
    gaps << 2;
  }
  if (!keyed) {
    info << text(mvKitTr("API key missing — paste it on the card below and tap Test."), 12, 1.35,
                 palette::kAwayText);
    gaps << 4;
  }
  const QString name = p ? p->name : QStringLiteral("—");
  const QString tagText = keyed ? name + QStringLiteral(" · ") + providers().activeModel()
                                : name + QStringLiteral(" · ") + mvKitTr("Needs key");
  auto* tag = statusTag(tagText, keyed ? MvTagKind::online : MvTagKind::away,
                        keyed ? MvDotStatus::online : MvDotStatus::error);
  tag->setObjectName(QStringLiteral("active-tag"));
  auto* c = new ActiveProviderCard(column(info, gaps), tag);
  c->setObjectName(QStringLiteral("ai-active-provider"));
  activeCard_ = c;
  return c;
}

QWidget* MirvanAiProvidersPanel::providerCard(const MvAiProvider& provider) {
  Card& state = cardOf(provider.id);
  const bool isActive = provider.id == active_;
  auto* c = panelCard(QMargins(16, 16, 16, 16));
  c->setObjectName(QStringLiteral("provider-") + provider.id);
  QPointer<MirvanAiProvidersPanel> self(this);
  const QString id = provider.id;

  // Name row.
  QList<QWidget*> names = {
      new MvText(provider.name, MvTextStyle{MvFace::interTight, 15, 600, -0.15}),
      new MvText(provider.subtitle,
                 MvTextStyle{MvFace::inter, 12, 400}.withColor(mvColor(palette::kMuted)))};
  if (provider.isDefault) names << new MvTag(mvKitTr("default"), MvTagKind::accent);
  const MvProviderStatus status = mvProviderStatus(isActive, state.keyPresent);
  auto* statusTagWidget = new MvTag(mvKitTr(mvProviderStatusText(status)), statusKind(status));
  statusTagWidget->setObjectName(QStringLiteral("status"));
  names << statusTagWidget;

  QList<QWidget*> badges;
  for (const QString& b : mvProviderBadges(provider)) badges << new Badge(b);

  // Model row.
  auto* modelRow = new QWidget;
  auto* mr = new QHBoxLayout(modelRow);
  mr->setContentsMargins(0, 0, 0, 0);
  mr->setSpacing(10);
  mr->addWidget(modelDropdown(provider), 1);
  if (isActive) {
    auto* inUse = state.keyPresent ? new MvTag(mvKitTr("In use"), MvTagKind::online)
                                   : new MvTag(mvKitTr("Needs key"), MvTagKind::away);
    inUse->setObjectName(QStringLiteral("in-use"));
    mr->addWidget(inUse, 0, Qt::AlignVCenter);
  } else {
    auto* activate =
        new MvBtn(mvKitTr("Make active"),
                  state.keyPresent ? MvBtnVariant::primary : MvBtnVariant::secondary, MvSize::sm);
    if (state.keyPresent)
      activate->setOnPressed([self, id] {
        if (self) self->makeActive(id);
      });
    activate->setEnabled(state.keyPresent);
    activate->setObjectName(QStringLiteral("make-active"));
    mr->addWidget(activate, 0, Qt::AlignVCenter);
  }

  // Key row.
  auto* keyRow = new QWidget;
  auto* kr = new QHBoxLayout(keyRow);
  kr->setContentsMargins(0, 0, 0, 0);
  kr->setSpacing(8);
  kr->addWidget(keyField(provider), 1, Qt::AlignTop);
  auto* test =
      new MvBtn(mvKitTr(state.testing ? QStringLiteral("Testing…") : QStringLiteral("Test")),
                MvBtnVariant::secondary, MvSize::sm);
  if (!state.testing)
    test->setOnPressed([self, id] {
      if (self) self->runTest(id);
    });
  test->setEnabled(!state.testing);
  test->setObjectName(QStringLiteral("test"));
  kr->addWidget(test, 0, Qt::AlignTop);

  QList<QWidget*> items = {wrapRow(names, 8, 8), wrapRow(badges, 6, 6), modelRow, keyRow};
  QList<int> gaps = {10, 12, 10};
  if (state.result) {
    const MvKeyTestResult& r = *state.result;
    QString message = r.message;
    if (r.latencyMs) message += QStringLiteral(" · ") + QString::number(*r.latencyMs) + "ms";
    auto* row = new QWidget;
    auto* rr = new QHBoxLayout(row);
    rr->setContentsMargins(0, 0, 0, 0);
    rr->setSpacing(6);
    rr->addWidget(new MvDot(r.ok ? MvDotStatus::online : MvDotStatus::error, 5), 0,
                  Qt::AlignVCenter);
    auto* line = text(message, 12, 0, r.ok ? 0xFF16A34A : 0xFFDC2626);
    line->setObjectName(QStringLiteral("test-result"));
    rr->addWidget(line, 1);
    items << row;
    gaps << 8;
  }
  if (provider.note) {
    items << text(*provider.note, 11.5, 1.4, palette::kMuted);
    gaps << 8;
  }
  c->body()->addWidget(column(items, gaps));
  return c;
}

QWidget* MirvanAiProvidersPanel::modelDropdown(const MvAiProvider& provider) {
  const Card& state = cardOf(provider.id);
  QStringList options = mvDropdownModels(state.fetched, provider.models);
  if (!options.contains(state.selectedModel)) options.prepend(state.selectedModel);
  auto* box = dropdown(12, MvFace::mono);
  box->setObjectName(QStringLiteral("model"));
  box->addItems(options);
  box->setCurrentIndex(static_cast<int>(options.indexOf(state.selectedModel)));
  QPointer<MirvanAiProvidersPanel> self(this);
  const QString id = provider.id;
  connect(box, &QComboBox::textActivated, this, [self, id](const QString& model) {
    if (self) self->chooseModel(id, model);
  });
  return box;
}

MvInput* MirvanAiProvidersPanel::keyField(const MvAiProvider& provider) {
  Card& state = cardOf(provider.id);
  const QString id = provider.id;
  if (!state.keyField) {
    QPointer<MirvanAiProvidersPanel> self(this);
    state.keyField = secretField(
        [self, id] {
          if (self) self->flipKeyHidden(id);
        },
        {});
    state.keyField->setObjectName(QStringLiteral("key-") + id);
  }
  setSecretShown(state.keyField, !state.keyHidden);
  state.keyField->field()->setPlaceholderText(mvKitTr(mvKeyFieldHint(provider, state.keyPresent)));
  state.keyField->show();
  return state.keyField;
}

void MirvanAiProvidersPanel::makeWebhookFields() {
  QPointer<MirvanAiProvidersPanel> self(this);
  if (!webhookUrl_) {
    webhookUrl_ = plainField(QStringLiteral("https://helpdesk.example.com/api/tickets"),
                             [self](const QString& t) {
                               if (self) setReportWebhookUrl(self->deps_.stores->sharedEnv(), t);
                             });
    webhookUrl_->setObjectName(QStringLiteral("webhook-url"));
    webhookSecret_ = secretField(
        [self] {
          if (self) self->flipSecretHidden();
        },
        [self](const QString& t) {
          if (self) setReportWebhookSecret(self->deps_.stores->sharedEnv(), t);
        });
    webhookSecret_->setObjectName(QStringLiteral("webhook-secret"));
    webhookSecret_->field()->setPlaceholderText(
        mvKitTr(QStringLiteral("Optional shared secret (X-Zolta-Secret header)")));
  }
}

QWidget* MirvanAiProvidersPanel::webhookCard() {
  makeWebhookFields();
  setSecretShown(webhookSecret_, !secretHidden_);
  webhookUrl_->show();
  webhookSecret_->show();
  auto* c = panelCard(QMargins(16, 16, 16, 16));
  c->setObjectName(QStringLiteral("ai-webhook"));
  c->body()->addWidget(
      column({text(mvKitTr("Webhook URL"), 12, 0, palette::kStrong, 500), webhookUrl_,
              text(mvKitTr("Webhook secret"), 12, 0, palette::kStrong, 500), webhookSecret_},
             {6, 12, 6}));
  return c;
}

}  // namespace mirvan
