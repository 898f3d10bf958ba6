#include "desktop/widgets/mirvan_tfa_setting.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mirvan_privileged_settings.h"
#include "common/mv_overlay.h"
#include "common/mv_qr_code.h"
#include "common/overlay_dialog_manager.h"
#include "generated/frb.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

const QString kSomeoneConnected =
    QStringLiteral("Someone connected while the QR code was shown. Start the setup again.");

MvTextStyle explanatory() { return {MvFace::inter, 12, 400, 0, 1.45, mvColor(palette::kMuted)}; }

MvText* paragraph(const QString& text, MvTextStyle style = explanatory()) {
  auto* t = new MvText(text, style);
  t->setWrap(true);
  return t;
}

// Lays buttons out in rows that wrap at the view's width.
class WrapRow : public QWidget {
 public:
  explicit WrapRow(QList<QWidget*> items) : items_(std::move(items)) {
    for (QWidget* w : items_) w->setParent(this);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override {
    int w = 0;
    for (QWidget* i : items_) w += i->sizeHint().width() + 8;
    return {qMax(0, w - 8), place(w, false)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  int place(int width, bool move) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : items_) {
      const QSize s = w->sizeHint();
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight + 8;
        rowHeight = 0;
      }
      if (move) w->setGeometry(QRect(QPoint(x, y), s));
      x += s.width() + 8;
      rowHeight = qMax(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  QList<QWidget*> items_;
};

}  // namespace

std::optional<MvTfaSetup> MvTfaSetup::fromJson(const QString& json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue secret = doc.object().value(QStringLiteral("secret"));
  const QJsonValue uri = doc.object().value(QStringLiteral("uri"));
  if (!secret.isString() || !uri.isString()) return std::nullopt;
  return MvTfaSetup{secret.toString(), uri.toString()};
}

QString mvTfaKeyGroups(const QString& key) {
  QStringList groups;
  for (qsizetype i = 0; i < key.size(); i += 4) groups << key.mid(i, 4);
  return groups.join(QLatin1Char(' '));
}

MvTfaSettingView::MvTfaSettingView(QString state, bool canChange, MvTfaOperations operations,
                                   QWidget* parent)
    : QWidget(parent), state_(std::move(state)), canChange_(canChange), ops_(std::move(operations)) {
  MvInput::Options codeOptions;
  codeOptions.hint = mvKitTr("Code from the authenticator app");
  codeOptions.size = MvSize::sm;
  codeOptions.onSubmitted = [this](const QString&) { turnOn(); };
  code_ = new MvInput(codeOptions, this);
  code_->setFixedWidth(220);
  code_->field()->setMaxLength(32);
  code_->field()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData);
  code_->field()->setObjectName(QStringLiteral("mv-tfa-code"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(0);
  rebuild();
}

MvTfaSettingView::~MvTfaSettingView() { setup_.reset(); }

QString MvTfaSettingView::refusalText(const QString& result) {
  // An empty refusal (a change-allowed answer without an epoch) has nothing to show
  // of its own.
  if (result == QLatin1String("Error") || result.isEmpty())
    return mvKitTr("Two-factor authentication could not be changed. Nothing was changed.");
  return mvKitTr(result);
}

bool MvTfaSettingView::isEpoch(const QString& result) {
  bool ok = false;
  result.toLongLong(&ok);
  return !result.isEmpty() && ok;
}

void MvTfaSettingView::ready(std::function<void(QString)> done) {
  ops_.prepare([done](const QString& result) {
    if (result.isEmpty()) return done(QString());
    done(mvKitTr(privilegedSettingMessage(result).value_or(QString())));
  });
}

void MvTfaSettingView::endSetup() {
  setup_.reset();
  epoch_.clear();
  code_->setText(QString());
}

void MvTfaSettingView::startSetup() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  rebuild();
  QPointer<MvTfaSettingView> self(this);
  auto finish = [self](const QString& refusal, const QString& epoch) {
    if (!self) return;
    self->busy_ = false;
    if (!refusal.isEmpty()) {
      self->error_ = refusal;
    } else {
      std::optional<MvTfaSetup> setup = self->ops_.newSetup ? self->ops_.newSetup() : std::nullopt;
      if (setup) {
        self->code_->setText(QString());
        self->epoch_ = epoch;
        self->setup_ = setup;
      } else {
        self->error_ = refusalText(QStringLiteral("Error"));
      }
    }
    self->rebuild();
  };
  ops_.changeAllowed([self, finish](const QString& first) {
    if (!self) return;
    if (!isEpoch(first)) return finish(refusalText(first), {});
    self->ready([self, finish](const QString& notReady) {
      if (!self) return;
      if (!notReady.isEmpty()) return finish(notReady, {});
      self->ops_.changeAllowed([finish](const QString& second) {
        if (!isEpoch(second)) return finish(refusalText(second), {});
        finish({}, second);
      });
    });
  });
}

void MvTfaSettingView::turnOn() {
  if (busy_ || !setup_) return;
  const std::optional<QString> code = mvTfaCode(code_->text());
  if (!code) {
    error_ = mvKitTr("The code is 6 digits.");
    rebuild();
    return;
  }
  busy_ = true;
  error_.reset();
  rebuild();
  QPointer<MvTfaSettingView> self(this);
  const MvTfaSetup setup = *setup_;
  const QString epoch = epoch_;
  auto finish = [self](const QString& notReady, const std::optional<QString>& enableResult) {
    if (!self) return;
    self->busy_ = false;
    const QString refusal =
        enableResult && !enableResult->isEmpty() ? refusalText(*enableResult) : QString();
    const QString shown = !notReady.isEmpty() ? notReady : refusal;
    if (shown.isEmpty()) {
      self->error_.reset();
    } else {
      self->error_ = shown;
    }
    if (notReady.isEmpty() && refusal.isEmpty()) {
      self->endSetup();
      self->rebuild();
      if (self->ops_.changed) self->ops_.changed(true);
      return;
    }
    if (enableResult && *enableResult == kSomeoneConnected) self->endSetup();
    self->rebuild();
  };
  ready([self, finish, setup, code, epoch](const QString& notReady) {
    if (!self) return;
    if (!notReady.isEmpty()) return finish(notReady, std::nullopt);
    self->ops_.enable(setup.secret, *code, epoch,
                      [finish](const QString& result) { finish({}, result); });
  });
}

void MvTfaSettingView::turnOff() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  rebuild();
  QPointer<MvTfaSettingView> self(this);
  ready([self](const QString& notReady) {
    if (!self) return;
    self->busy_ = false;
    if (!notReady.isEmpty()) {
      self->error_ = notReady;
      return self->rebuild();
    }
    self->rebuild();
    auto decide = [self](bool yes) {
      if (!self || !yes) return;
      self->busy_ = true;
      self->error_.reset();
      self->rebuild();
      self->ready([self](const QString& againNotReady) {
        if (!self) return;
        auto finish = [self](const QString& shown) {
          if (!self) return;
          self->busy_ = false;
          if (!shown.isEmpty()) self->error_ = shown;
          self->rebuild();
          if (shown.isEmpty() && self->ops_.changed) self->ops_.changed(false);
        };
        if (!againNotReady.isEmpty()) return finish(againNotReady);
        self->ops_.disable([finish](const QString& result) {
          finish(result.isEmpty() ? QString() : refusalText(result));
        });
      });
    };
    if (self->ops_.confirmTurnOff) {
      self->ops_.confirmTurnOff(decide);
      return;
    }
    // The view's own question, in its window's overlay.
    KitScope* scope = KitScope::attach(self);
    auto* manager = new OverlayDialogManager(scope, self);
    manager->setOverlayState(scope ? scope->rootOverlay() : nullptr);
    const auto outcome = manager->show(
        [](const OverlayDialogManager::Close& close) -> QWidget* {
          CustomAlertDialog::Options o;
          o.content = paragraph(mvKitTr("Turn off two-factor authentication for incoming connections?"),
                                MyTheme::bodyMedium());
          o.actions = {dialogButton(mvKitTr("Cancel"), [close] { close(false); }, true),
                       dialogButton(mvKitTr("Turn off"), [close] { close(true); })};
          o.onCancel = [close] { close(false); };
          return new CustomAlertDialog(std::move(o));
        },
        {}, [decide, manager](const OverlayDialogManager::Result& r) {
          manager->deleteLater();
          decide(r && r->toBool());
        });
    if (!outcome.ok) manager->deleteLater();
  });
}

void MvTfaSettingView::cancelSetup() {
  endSetup();
  error_.reset();
  rebuild();
}

MvBtn* MvTfaSettingView::button(const QString& label) const {
  if (!body_) return nullptr;
  for (MvBtn* b : body_->findChildren<MvBtn*>())
    if (b->label() == label) return b;
  return nullptr;
}

void MvTfaSettingView::rebuild() {
  code_->setParent(this);
  code_->hide();
  if (body_) {
    // A button of the old body may be running its press action right now.
    layout()->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto btn = [this](const QString& label, std::function<void()> action,
                    MvBtnVariant variant = MvBtnVariant::ghost) {
    return new MvBtn(mvKitTr(label), variant, MvSize::sm,
                     busy_ ? std::function<void()>() : std::move(action));
  };

  col->addWidget(paragraph(mvKitTr("Two-factor authentication for incoming connections"),
                           {MvFace::inter, 13, 500, 0, 0, mvColor(palette::kStrong)}));
  col->addWidget(mvGap(3));
  QString description;
  if (state_ == QLatin1String("on")) {
    description = "Turned on";
  } else if (state_ == QLatin1String("broken")) {
    description =
        "Two-factor authentication is set up but cannot be read. Issue a new QR code or turn it "
        "off.";
  } else if (state_ == QLatin1String("off")) {
    description =
        "After the password, the person connecting enters a 6-digit code from an authenticator app";
  } else {
    description = "The Zolta service did not answer, so the state of this setting is not known.";
  }
  col->addWidget(paragraph(mvKitTr(description)));
  const bool known = !state_.isEmpty();
  if (!setup_ && known && !canChange_) {
    col->addWidget(mvGap(6));
    col->addWidget(paragraph(
        mvKitTr("This computer's service accepts this change only from an administrator account."),
        {MvFace::inter, 12, 400, 0, 1.45, mvColor(palette::kBody)}));
  }
  if (setup_) {
    col->addWidget(mvGap(12));
    if (state_ != QLatin1String("off")) {
      col->addWidget(paragraph(mvKitTr("Codes from the old QR code will stop working.")));
      col->addWidget(mvGap(6));
    }
    col->addWidget(paragraph(mvKitTr(
        "Scan this QR code with an authenticator app, then enter the 6-digit code it shows.")));
    col->addWidget(mvGap(10));
    auto* qr = new MvQrCode(setup_->uri, 168, 8);
    qr->setObjectName(QStringLiteral("mv-tfa-qr"));
    col->addWidget(qr, 0, Qt::AlignLeft);
    col->addWidget(mvGap(10));
    col->addWidget(paragraph(mvKitTr("Or enter this key manually:")));
    col->addWidget(mvGap(4));
    auto* key = new QLabel(mvTfaKeyGroups(setup_->secret));
    key->setObjectName(QStringLiteral("mv-tfa-key"));
    key->setTextFormat(Qt::PlainText);
    key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    key->setFont(mvFont(MvFace::mono, 13));
    col->addWidget(key);
    col->addWidget(mvGap(12));
    code_->setParent(body_);
    code_->show();
    col->addWidget(code_, 0, Qt::AlignLeft);
    col->addWidget(mvGap(10));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(btn("Turn on", [this] { turnOn(); }, MvBtnVariant::primary));
    row->addWidget(btn("Cancel", [this] { cancelSetup(); }));
    row->addStretch(1);
    col->addLayout(row);
  }
  if (error_) {
    col->addWidget(mvGap(8));
    auto* error = paragraph(*error_, {MvFace::inter, 12, 400, 0, 0, mvColor(palette::kError)});
    error->setObjectName(QStringLiteral("mv-tfa-error"));
    col->addWidget(error);
  }
  QList<QWidget*> buttons;
  if (!setup_) {
    if (!known) {
      buttons << btn("Try again", [this] {
        if (ops_.retry) ops_.retry();
      });
    } else if (canChange_) {
      if (state_ == QLatin1String("off")) {
        buttons << btn("Set up", [this] { startSetup(); }, MvBtnVariant::primary);
      } else {
        buttons << btn("Issue a new QR code", [this] { startSetup(); })
                << btn("Turn off", [this] { turnOff(); });
      }
    }
  }
  if (!buttons.isEmpty()) {
    col->addWidget(mvGap(10));
    col->addWidget(new WrapRow(buttons));
  }
  if (setup_ && !busy_) code_->setFocus();
}

namespace {

// Runs an asynchronous core call of `engine` and answers its text; a failure
// (or no core at all) answers "Error".
template <class Call>
void coreText(QPointer<WindowEngine> engine, Call call, MvTfaOperations::Answer answer) {
  try {
    WindowEngine::Scope scope(engine);
    call().then(engine, [answer](const QString& r) { answer(r); },
                [answer](const core::CoreFailure&) { answer(QStringLiteral("Error")); });
  } catch (const std::exception&) {
    answer(QStringLiteral("Error"));
  }
}

}  // namespace

MvTfaOperations mvTfaCoreOperations(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  MvTfaOperations ops;
  ops.prepare = [e](MvTfaOperations::Answer a) { coreText(e, [] { return FRB::mainTfaPrepare(); }, a); };
  ops.changeAllowed = [e](MvTfaOperations::Answer a) {
    coreText(e, [] { return FRB::mainTfaChangeAllowed(); }, a);
  };
  ops.newSetup = [e]() -> std::optional<MvTfaSetup> {
    try {
      WindowEngine::Scope scope(e);
      return MvTfaSetup::fromJson(FRB::mainTfaNewSetup());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  ops.enable = [e](const QString& secret, const QString& code, const QString& epoch,
                   MvTfaOperations::Answer a) {
    coreText(e, [secret, code, epoch] { return FRB::mainTfaEnable(secret, code, epoch); }, a);
  };
  ops.disable = [e](MvTfaOperations::Answer a) { coreText(e, [] { return FRB::mainTfaDisable(); }, a); };
  return ops;
}

}  // namespace mirvan
