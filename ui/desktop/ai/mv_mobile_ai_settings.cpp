#include "desktop/ai/mv_mobile_ai_settings.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "desktop/ai/mv_ai_card_parts.h"
#include "desktop/ai/mv_ai_settings_parts.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/mirvan_agentd.h"

namespace mirvan {

using namespace kit;
using namespace ai_settings;

namespace {

// A list tile of the phone layout: padding 16 at the sides.
QWidget* padded(QWidget* content, QMargins margins = QMargins(16, 8, 16, 8)) {
  auto* box = new QWidget;
  auto* row = new QVBoxLayout(box);
  row->setContentsMargins(margins);
  row->addWidget(content);
  return box;
}

QWidget* heading(const QString& title) {
  auto* t = new MvText(title, MyTheme::titleSmall());
  return padded(t, QMargins(16, 12, 16, 4));
}

// A divider 32 pixels high.
QWidget* gapDivider() { return padded(ai_card::divider(), QMargins(0, 15, 0, 16)); }

QWidget* tile(const QString& title, const QString& subtitle) {
  return padded(column(
      {new MvText(title, MyTheme::titleSmall()), text(subtitle, 12, 1.35, palette::kMuted)}, {2}));
}

// A radio tile: pressing anywhere on it picks it.
class ProviderRadio : public QWidget {
 public:
  ProviderRadio(bool checked, std::function<void()> onPick) : onPick_(std::move(onPick)) {
    radio_ = new QRadioButton;
    radio_->setChecked(checked);
    radio_->setAutoExclusive(false);
    connect(radio_, &QRadioButton::clicked, this, [this] { pick(); });
    setCursor(Qt::PointingHandCursor);
  }
  QRadioButton* radio() const { return radio_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) pick();
  }

 private:
  void pick() {
    radio_->setChecked(true);
    auto fn = onPick_;  // the pick rebuilds the page
    if (fn) fn();
  }
  QRadioButton* radio_;
  std::function<void()> onPick_;
};

}  // namespace

const QList<qint64>& mvMobileSpendChips() {
  static const QList<qint64> chips = {1'000'000, 5'000'000, 20'000'000, 0};
  return chips;
}

QString mvMobileSpendChipLabel(qint64 micros) {
  if (micros == 0) return mvKitTr(QStringLiteral("No limit"));
  return QString::number(micros / 1'000'000);
}

QString mvMobilePriceLine(const MvAiProvider& provider) {
  return QStringLiteral("$") + mvPriceText(provider.inPerM) + QStringLiteral(" / $") +
         mvPriceText(provider.outPerM) + QLatin1Char(' ') +
         mvKitTr(QStringLiteral("per 1M tokens"));
}

MvMobileAiSettings::MvMobileAiSettings(MvAiPanelDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  if (!deps_.stores) return;  // a window without AI stores has nothing to show
  provider_ = deps_.stores->providers().activeProvider();
  model_ = deps_.stores->providers().activeModel();
  rebuild();
}

void MvMobileAiSettings::pickProvider(const QString& id) {
  const MvAiProvider* p = mvProviderById(id);
  if (!p) return;
  const QString model = p->defaultModel;
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->providers().setActive(id, model, [self, id, model](const QString&) {
    if (!self) return;
    self->provider_ = id;
    self->model_ = model;
    self->status_.reset();
    self->rebuild();
  });
}

void MvMobileAiSettings::pickModel(const QString& model) {
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->providers().setActive(provider_, model, [self, model](const QString&) {
    if (!self) return;
    self->model_ = model;
    self->rebuild();
  });
}

void MvMobileAiSettings::saveKey() {
  const QString key = keyField_->text().trimmed();
  if (key.isEmpty()) return;
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->providers().setKey(provider_, key, [self](const QString&) {
    if (!self) return;
    self->keyField_->setText(QString());
    self->status_ = mvKitTr(QStringLiteral("Key saved"));
    self->rebuild();
  });
}

void MvMobileAiSettings::testKey() {
  const MvAiProvider* p = mvProviderById(provider_);
  if (!p || busy_) return;
  // A typed key is tested as it stands and not stored: Save stores it.
  QString key = keyField_->text().trimmed();
  if (key.isEmpty()) key = deps_.stores->providers().getKey(provider_).value_or(QString());
  if (key.isEmpty()) {
    status_ = mvKitTr(QStringLiteral("Add an API key first"));
    rebuild();
    return emit settled();
  }
  busy_ = true;
  rebuild();
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->providers().keyTester().test(*p, key, [self](const MvKeyTestResult& r) {
    if (!self) return;
    self->busy_ = false;
    // Offline is no verdict on the key.
    self->status_ = mvKitTr(r.ok            ? QStringLiteral("The key works")
                            : r.unreachable ? QStringLiteral("Could not reach the provider")
                                            : QStringLiteral("The key did not work"));
    self->rebuild();
    emit self->settled();
  });
}

void MvMobileAiSettings::withdrawConsent() {
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->consent().revokeAll([self](const QString&) {
    if (self) self->rebuild();
  });
}

void MvMobileAiSettings::toggleAiChanges(bool on) {
  QPointer<MvMobileAiSettings> self(this);
  QPointer<MirvanAgentd> agentd = deps_.agentd;
  setAiExecAllowed(deps_.stores->sharedEnv(), on, [self, agentd](const QString& error) {
    if (!self) return;
    self->rebuild();
    // A daemon must not keep --allow-exec once changes are off, nor miss it once on.
    if (!error.isEmpty() || !agentd) return emit self->settled();
    agentd->restart([self] {
      if (self) emit self->settled();
    });
  });
}

void MvMobileAiSettings::chooseCap(qint64 micros) {
  QPointer<MvMobileAiSettings> self(this);
  deps_.stores->budget().setCapMicros(micros, [self](const QString&) {
    if (self) self->rebuild();
  });
}

void MvMobileAiSettings::rebuild() {
  // The key field lives as long as the page: typing goes on across rebuilds.
  swapContent(this, column_, content_, [this] { return build(); }, {keyField_});
  emit rebuilt();
}

QWidget* MvMobileAiSettings::providerTile(const MvAiProvider& provider) {
  QPointer<MvMobileAiSettings> self(this);
  const QString id = provider.id;
  auto* t = new ProviderRadio(provider.id == provider_, [self, id] {
    if (self) self->pickProvider(id);
  });
  t->setObjectName(QStringLiteral("provider-") + id);
  QStringList lines = {provider.subtitle, mvMobilePriceLine(provider)};
  if (provider.note) lines << *provider.note;
  auto* row = new QHBoxLayout(t);
  row->setContentsMargins(16, 6, 16, 6);
  row->setSpacing(12);
  row->addWidget(t->radio(), 0, Qt::AlignTop);
  auto* subtitle = text(lines.join(QLatin1Char('\n')), 12, 1.35, palette::kMuted);
  subtitle->setObjectName(QStringLiteral("subtitle"));
  row->addWidget(column({new MvText(provider.name, MyTheme::titleSmall()), subtitle}, {2}), 1);
  return t;
}

QWidget* MvMobileAiSettings::build() {
  MvAiStores& stores = *deps_.stores;
  QPointer<MvMobileAiSettings> self(this);
  QList<QWidget*> items = {heading(mvKitTr(QStringLiteral("Provider")))};
  for (const MvAiProvider& p : mvAiProviders()) items << providerTile(p);

  const MvAiProvider* record = mvProviderById(provider_);
  if (record && !record->models.isEmpty()) {
    auto* models = dropdown(13);
    models->setObjectName(QStringLiteral("model"));
    models->addItems(record->models);
    const qsizetype at = record->models.indexOf(model_);
    models->setCurrentIndex(at < 0 ? 0 : static_cast<int>(at));
    connect(models, &QComboBox::textActivated, this, [self](const QString& m) {
      if (self) self->pickModel(m);
    });
    items << heading(mvKitTr(QStringLiteral("Model"))) << padded(models, QMargins(16, 4, 16, 4));
  }

  if (!keyField_) {
    MvInput::Options o;
    o.obscure = true;
    o.hint = mvKitTr(QStringLiteral("Paste your AI provider’s API key"));
    keyField_ = new MvInput(o);
    keyField_->setObjectName(QStringLiteral("mv-mobile-ai-key"));
    keyField_->field()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  }
  keyField_->show();
  items << heading(mvKitTr(QStringLiteral("API key"))) << padded(keyField_, QMargins(16, 4, 16, 4));

  auto* save =
      new MvBtn(mvKitTr(QStringLiteral("Save")), MvBtnVariant::primary, MvSize::md, [self] {
        if (self) self->saveKey();
      });
  save->setObjectName(QStringLiteral("save"));
  auto* check =
      new MvBtn(mvKitTr(QStringLiteral("Check key")), MvBtnVariant::secondary, MvSize::md);
  check->setObjectName(QStringLiteral("check"));
  if (!busy_)
    check->setOnPressed([self] {
      if (self) self->testKey();
    });
  check->setEnabled(!busy_);
  auto* buttons = new QWidget;
  auto* br = new QHBoxLayout(buttons);
  br->setContentsMargins(16, 8, 16, 0);
  br->setSpacing(12);
  br->addWidget(save);
  br->addWidget(check);
  // Beside the buttons, where the user just pressed: a line of its own below them
  // could sit under the pane's edge.
  if (status_) {
    auto* line = text(*status_, 13, 1.35, palette::kBody);
    line->setObjectName(QStringLiteral("status"));
    br->addWidget(line, 1, Qt::AlignVCenter);
  } else {
    br->addStretch(1);
  }
  items << buttons;

  const bool agreed = stores.consent().mayUse(provider_);
  auto* consent = tile(mvKitTr(QStringLiteral("Sending data to the AI provider")),
                       mvKitTr(agreed ? QStringLiteral("You agreed")
                                      : QStringLiteral("Asked before the first request")));
  consent->setObjectName(QStringLiteral("consent"));
  auto* withdraw = new MvBtn(mvKitTr(QStringLiteral("Withdraw consent")), MvBtnVariant::ghost,
                             MvSize::sm, [self] {
                               if (self) self->withdrawConsent();
                             });
  withdraw->setObjectName(QStringLiteral("withdraw"));
  items << gapDivider() << consent << padded(leftAligned(withdraw), QMargins(16, 0, 16, 0));

  auto* exec = new MvSwitch(aiExecAllowed(stores.env()), [self](bool on) {
    if (self) self->toggleAiChanges(on);
  });
  exec->setObjectName(QStringLiteral("mv-mobile-ai-exec-switch"));
  items << gapDivider()
        << padded(switchTile(mvKitTr(QStringLiteral("Let the assistant change the computer")),
                             mvKitTr(QStringLiteral(
                                 "Run a command or end a process — each one only after you read "
                                 "it in full and tap Run, and only if the computer’s owner "
                                 "allowed AI actions.")),
                             exec),
                  QMargins(16, 0, 16, 0));

  const qint64 cap = stores.budget().capMicros();
  QList<QWidget*> chips;
  for (qint64 micros : mvMobileSpendChips()) {
    auto* chip = new MvBtn(mvMobileSpendChipLabel(micros),
                           micros == cap ? MvBtnVariant::primary : MvBtnVariant::secondary,
                           MvSize::sm, [self, micros] {
                             if (self) self->chooseCap(micros);
                           });
    chip->setObjectName(QStringLiteral("chip-%1").arg(micros));
    chips << chip;
  }
  items << gapDivider()
        << tile(mvKitTr(QStringLiteral("Daily spending limit for your key (USD)")),
                mvKitTr(QStringLiteral(
                    "The assistant pauses when your provider usage in the last 24 hours reaches "
                    "it.")))
        << padded(wrapRow(chips, 8, 8), QMargins(16, 4, 16, 8));
  return column(items, {});
}

}  // namespace mirvan
