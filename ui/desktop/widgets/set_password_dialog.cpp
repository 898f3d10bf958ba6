#include "desktop/widgets/set_password_dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mirvan_privileged_settings.h"
#include "common/overlay_dialog_manager.h"
#include "generated/frb.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr const char* kConsentKey = "mirvan-unattended-consent-ack";
constexpr QRgb kConsentWarning = 0xFFF44336;

// A row that flips the consent wherever it is clicked.
class ClickRow : public QWidget {
 public:
  explicit ClickRow(std::function<void()> onClick) : onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onClick_();
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  std::function<void()> onClick_;
};

QLineEdit* secretField() {
  auto* field = new QLineEdit;
  // The field holds a secret: hidden text, and no copy, cut or drag out of it.
  field->setEchoMode(QLineEdit::Password);
  field->setDragEnabled(false);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
  field->setMinimumHeight(34);
  field->setStyleSheet(QStringLiteral(
      "QLineEdit { border: 1px solid #D8D6D2; border-radius: 4px; padding: 4px 8px; "
      "background: white; }"));
  return field;
}

MvText* errorLine() {
  auto* t = new MvText(QString(), {MvFace::inter, 12, 400, 0, 0, mvColor(palette::kError)});
  t->setWrap(true);
  return t;
}

}  // namespace

MvSetPasswordForm::MvSetPasswordForm(bool consentGivenBefore, Setter setter,
                                     std::function<void()> recordConsent,
                                     const QString& currentPassword, QObject* parent)
    : QObject(parent),
      consentGivenBefore_(consentGivenBefore),
      setter_(std::move(setter)),
      recordConsent_(std::move(recordConsent)),
      initial_(currentPassword),
      consent_(consentGivenBefore) {}

QWidget* MvSetPasswordForm::build(std::function<void()> close) {
  close_ = std::move(close);
  auto* content = new QWidget;
  content->setMinimumWidth(500);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnMinimumWidth(1, 24);
  grid->setColumnStretch(2, 1);
  auto label = [](const QString& key) {
    auto* t = new MvText(mvKitTr(key) + QStringLiteral(":"), MyTheme::bodyMedium());
    t->setMinimumWidth(100);
    return t;
  };
  password_ = secretField();
  password_->setObjectName(QStringLiteral("mv-set-password"));
  password_->setText(initial_);
  confirmation_ = secretField();
  confirmation_->setObjectName(QStringLiteral("mv-set-password-confirm"));
  confirmation_->setText(initial_);
  passwordErrorText_ = errorLine();
  confirmationErrorText_ = errorLine();
  auto fieldCell = [](QLineEdit* field, MvText* error) {
    auto* cell = new QWidget;
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(field);
    v->addWidget(error);
    return cell;
  };
  grid->addWidget(label("Password"), 0, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(fieldCell(password_, passwordErrorText_), 0, 2);
  auto* second = label("Confirmation");
  second->setContentsMargins(0, 8, 0, 0);
  grid->addWidget(second, 1, 0, Qt::AlignLeft | Qt::AlignTop);
  auto* secondCell = fieldCell(confirmation_, confirmationErrorText_);
  secondCell->setContentsMargins(0, 8, 0, 0);
  grid->addWidget(secondCell, 1, 2);
  col->addLayout(grid);
  col->addSpacing(8);

  auto* consentRow = new ClickRow([this] { toggleConsent(); });
  consentRow->setObjectName(QStringLiteral("mv-set-password-consent-row"));
  auto* row = new QHBoxLayout(consentRow);
  row->setContentsMargins(0, 0, 0, 0);
  consentBox_ = new QCheckBox;
  consentBox_->setObjectName(QStringLiteral("mv-set-password-consent"));
  connect(consentBox_, &QCheckBox::clicked, this, [this] { toggleConsent(); });
  row->addWidget(consentBox_, 0, Qt::AlignTop);
  consentText_ = new MvText(
      mvKitTr("I understand that setting a permanent password enables unattended access: this "
              "machine may be remotely controlled, recorded, and inspected by an AI assistant "
              "without someone present to approve each session."),
      {MvFace::inter, 12, 400, 0, 1.35, mvColor(palette::kBody)});
  consentText_->setWrap(true);
  consentText_->setContentsMargins(0, 12, 0, 0);
  row->addWidget(consentText_, 1);
  col->addWidget(consentRow);

  CustomAlertDialog::Options o;
  o.title = new MvText(mvKitTr("Set Password"), MyTheme::titleLarge());
  o.content = content;
  o.actions = {dialogButton(mvKitTr("Cancel"), [this] {
                 if (close_) close_();
               }, true),
               dialogButton(mvKitTr("OK"), [this] { submit(); })};
  o.onSubmit = [this] { submit(); };
  o.onCancel = [this] {
    if (close_) close_();
  };
  auto* dialog = new CustomAlertDialog(std::move(o));
  sync();
  // The password field takes the focus once the dialog is on screen.
  QPointer<QLineEdit> field = password_;
  QTimer::singleShot(0, dialog, [field] {
    if (field) field->setFocus();
  });
  return dialog;
}

void MvSetPasswordForm::toggleConsent() {
  consent_ = !consent_;
  if (consent_) consentWarning_ = false;
  sync();
}

void MvSetPasswordForm::sync() {
  if (passwordErrorText_) {
    passwordErrorText_->setText(passwordError_);
    passwordErrorText_->setVisible(!passwordError_.isEmpty());
  }
  if (confirmationErrorText_) {
    confirmationErrorText_->setText(confirmationError_);
    confirmationErrorText_->setVisible(!confirmationError_.isEmpty());
  }
  if (consentBox_) consentBox_->setChecked(consent_);
  if (consentText_)
    consentText_->setColor(consentWarning_ ? mvColor(kConsentWarning) : mvColor(palette::kBody));
}

void MvSetPasswordForm::submit() {
  // A second OK while the administrator prompt of the first is open would ask twice.
  if (running_ || !password_ || !confirmation_) return;
  passwordError_.clear();
  confirmationError_.clear();
  consentWarning_ = false;
  const QString pass = password_->text().trimmed();
  if (pass.size() < 6) {
    passwordError_ = mvKitTr("Too short, at least 6 characters.");
    return sync();
  }
  if (confirmation_->text().trimmed() != pass) {
    confirmationError_ = mvKitTr("The confirmation is not identical.");
    return sync();
  }
  if (!consent_) {
    consentWarning_ = true;
    return sync();
  }
  sync();
  if (recordConsent_) recordConsent_();
  running_ = true;
  QPointer<MvSetPasswordForm> self(this);
  setter_(pass, [self](const QString& result) {
    if (!self) return;
    self->running_ = false;
    self->lastOk_ = result.isEmpty();
    if (result.isEmpty()) {
      if (self->close_) self->close_();
      return;
    }
    self->passwordError_ = mvKitTr(privilegedSettingMessage(result).value_or(QString()));
    self->sync();
  });
}

void setPasswordDialog(OverlayDialogManager& dialogManager, const MvSetPasswordDeps& deps,
                       std::optional<QString> withMethod, std::function<void(bool)> done) {
  QString current;
  try {
    current = deps.permanentPassword ? deps.permanentPassword() : QString();
  } catch (const std::exception& e) {
    qDebug().noquote() << "permanent password unreadable: " + QString::fromUtf8(e.what());
  }
  bool acked = false;
  try {
    acked = deps.localOption && deps.localOption(kConsentKey) == QLatin1String("Y");
  } catch (const std::exception&) {
    acked = false;
  }
  const bool consentBefore = !withMethod && acked;
  MvSetPasswordForm::Setter setter = withMethod ? deps.setPasswordWithMethod : deps.setPassword;
  auto setLocal = deps.setLocalOption;
  auto record = [setLocal] {
    try {
      if (setLocal) setLocal(kConsentKey, QStringLiteral("Y"));
    } catch (const std::exception& e) {
      qDebug().noquote() << "consent not recorded: " + QString::fromUtf8(e.what());
    }
  };
  auto* form = new MvSetPasswordForm(consentBefore, std::move(setter), record, current);
  const auto outcome = dialogManager.show(
      [form](const OverlayDialogManager::Close& close) {
        return form->build([close] { close(std::nullopt); });
      },
      {}, [form, done](const OverlayDialogManager::Result&) {
        const bool ok = form->lastResultOk();
        form->deleteLater();
        if (done) done(ok);
      });
  if (!outcome.ok) {
    qDebug().noquote() << "setPasswordDialog: " + outcome.error;
    form->deleteLater();
    if (done) done(false);
  }
}

MvSetPasswordDeps mvSetPasswordDepsFor(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  MvSetPasswordDeps deps;
  deps.permanentPassword = [e] {
    WindowEngine::Scope scope(e);
    return FRB::mainGetPermanentPassword();
  };
  deps.localOption = [e](const QString& key) {
    WindowEngine::Scope scope(e);
    return FRB::mainGetLocalOption(key);
  };
  deps.setLocalOption = [e](const QString& key, const QString& value) {
    WindowEngine::Scope scope(e);
    FRB::mainSetLocalOption(key, value);
  };
  auto checked = [e](bool withMethod) {
    return [e, withMethod](const QString& password, MvSetPasswordForm::Answer answer) {
      try {
        WindowEngine::Scope scope(e);
        auto future = withMethod ? FRB::mainSetPermanentPasswordWithMethodChecked(password)
                                 : FRB::mainSetPermanentPasswordChecked(password);
        future.then(e, [answer](const QString& r) { answer(r); },
                    [answer](const core::CoreFailure&) { answer(QStringLiteral("Error")); });
      } catch (const std::exception&) {
        answer(QStringLiteral("Error"));
      }
    };
  };
  deps.setPassword = checked(false);
  deps.setPasswordWithMethod = checked(true);
  return deps;
}

}  // namespace mirvan
