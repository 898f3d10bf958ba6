#pragma once
// The permanent password for incoming connections. A permanent password allows
// unattended access, so the user ticks a consent statement first (remembered on
// this computer). The password goes to the core's checked setter, which asks for
// administrator confirmation; a refused change keeps the dialog open.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace mirvan {

class WindowEngine;

namespace kit {
class MvText;
class OverlayDialogManager;
}  // namespace kit

// The dialog's state and content; lives as long as the dialog.
class MvSetPasswordForm : public QObject {
  Q_OBJECT
 public:
  using Answer = std::function<void(const QString& result)>;
  // Hands the password to the core; answers with its result code ("" on success).
  using Setter = std::function<void(const QString& password, Answer)>;

  MvSetPasswordForm(bool consentGivenBefore, Setter setter, std::function<void()> recordConsent,
                    const QString& currentPassword, QObject* parent = nullptr);

  // The dialog; `close` ends it.
  QWidget* build(std::function<void()> close);
  // OK (or Enter): validates, records the consent, calls the setter; ignored while a
  // setter call runs.
  void submit();
  void toggleConsent();

  QLineEdit* passwordField() const { return password_; }
  QLineEdit* confirmationField() const { return confirmation_; }
  QString passwordError() const { return passwordError_; }
  QString confirmationError() const { return confirmationError_; }
  bool consentTicked() const { return consent_; }
  bool consentWarning() const { return consentWarning_; }
  bool settingRunning() const { return running_; }
  // Whether the last setter call answered success.
  bool lastResultOk() const { return lastOk_; }

 private:
  void sync();

  bool consentGivenBefore_;
  Setter setter_;
  std::function<void()> recordConsent_;
  QString initial_;
  std::function<void()> close_;
  QPointer<QLineEdit> password_;
  QPointer<QLineEdit> confirmation_;
  QPointer<kit::MvText> passwordErrorText_;
  QPointer<kit::MvText> confirmationErrorText_;
  QPointer<QCheckBox> consentBox_;
  QPointer<kit::MvText> consentText_;
  QString passwordError_;
  QString confirmationError_;
  bool consent_;
  bool consentWarning_ = false;
  bool running_ = false;
  bool lastOk_ = false;
};

// What the dialog needs of its window.
struct MvSetPasswordDeps {
  std::function<QString()> permanentPassword;  // main_get_permanent_password
  std::function<QString(const QString& key)> localOption;
  std::function<void(const QString& key, const QString& value)> setLocalOption;
  MvSetPasswordForm::Setter setPassword;            // main_set_permanent_password_checked
  MvSetPasswordForm::Setter setPasswordWithMethod;  // ..._with_method_checked
};

// Shows the dialog in `dialogManager`. With `withMethod` the verification method
// switches to the permanent password in the same step and the consent is asked
// afresh. `done` gets whether the last change succeeded, once the dialog closed.
void setPasswordDialog(kit::OverlayDialogManager& dialogManager, const MvSetPasswordDeps& deps,
                       std::optional<QString> withMethod, std::function<void(bool)> done);

// The dialog's reach into a window's engine (core calls, local options).
MvSetPasswordDeps mvSetPasswordDepsFor(WindowEngine* engine);

}  // namespace mirvan
