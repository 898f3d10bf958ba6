#pragma once
// Sign-in to the cloud account: e-mail and password, then, for an account with
// two-factor authentication, a code from the authenticator app or a one-time
// recovery code. A token ends the dialog: it is stored in the core and the user
// record refreshed. The cloud's answers are read by plain functions below.

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "client/cloud_client.h"

namespace mirvan {

class WindowEngine;

namespace kit {
class MvBtn;
class MvInput;
class MvText;
class OverlayDialogManager;
}  // namespace kit

// ---- The cloud's answers ------------------------------------------------------

struct MvLoginToken {
  QString token;
};
struct MvLoginNeedsCode {
  QString challenge;
  bool recoveryAllowed = false;
};
struct MvLoginRefused {
  QString message;  // shown as it is
};
struct MvLoginCodeWrong {
  int attemptsLeft = 0;
};
struct MvLoginChallengeInvalid {};
struct MvLoginLocked {
  bool dayLock = false;
};
struct MvLoginThrottled {};

using MvLoginAnswer = std::variant<MvLoginToken, MvLoginNeedsCode, MvLoginRefused, MvLoginCodeWrong,
                                   MvLoginChallengeInvalid, MvLoginLocked, MvLoginThrottled>;

// {"email", "password", "version"}: the e-mail and password as given.
QJsonObject mvSignInBody(const QString& email, const QString& password);
// The password step's answer.
MvLoginAnswer mvReadPasswordAnswer(int status, const QByteArray& body);
// The code step's answer; the cloud's `error` wins over the status 429.
MvLoginAnswer mvReadCodeAnswer(int status, const QByteArray& body);
// Six digits, or a recovery code as five letters or digits, "-", five more (ten
// typed without the hyphen get one); white space is dropped, case is kept.
std::optional<QString> mvNormalizeTfaCode(const QString& typed);

// ---- The dialog ----------------------------------------------------------------

// What the dialog needs of its window.
struct MvSignInDeps {
  // The core's site URL, answered later unless `owner` is gone.
  std::function<void(QObject* owner, std::function<void(QString)> done)> siteUrl;
  // The core's root certificates, for the dialog's own cloud client.
  RootsProvider roots;
  // Stores the token in the core and refreshes the signed-in user; `done` after.
  std::function<void(const QString& token, std::function<void()> done)> storeToken;
  std::function<void(const QString& url)> openUrl;
  std::function<void(const QString& text)> toast;
  int timeoutMs = 20000;  // per request
};

class MvSignInDialog : public QWidget {
  Q_OBJECT
 public:
  // `onDone` gets true once signed in, false when cancelled or left for the
  // sign-up page; the dialog calls it at most once.
  MvSignInDialog(MvSignInDeps deps, std::function<void(bool)> onDone, QWidget* parent = nullptr);
  ~MvSignInDialog() override;

  // The password step (from "Sign in" or Enter) and the code step (from "Verify"
  // or Enter); both ignore calls while a request runs.
  void submit();
  void submitCode();
  // Back to the password step, showing `error` (none from "Back").
  void backToPassword(const QString& error = {});

  bool busy() const { return busy_; }
  bool inCodeStep() const { return challenge_.has_value(); }
  QString errorText() const;
  QString titleText() const;
  kit::MvInput* emailInput() const { return email_; }
  kit::MvInput* passwordInput() const { return password_; }
  kit::MvInput* codeInput() const { return code_; }
  kit::MvBtn* primaryButton() const { return primary_; }
  kit::MvBtn* secondaryButton() const { return secondary_; }
  kit::MvBtn* forgotButton() const { return forgot_; }
  kit::MvBtn* createAccountButton() const { return create_; }

 private:
  class Requests;
  void post(const QString& path, const QJsonObject& body,
            std::function<void(const CloudResponse&)> answer);
  void onPasswordAnswer(const CloudResponse& response);
  void onCodeAnswer(const CloudResponse& response, bool sentRecoveryCode);
  void signedIn(const QString& token);
  void setBusy(bool busy);
  void setError(const QString& error);
  void showStep();
  void finish(bool result);
  void cancel();

  MvSignInDeps deps_;
  std::function<void(bool)> onDone_;
  std::shared_ptr<Requests> requests_;
  bool busy_ = false;
  bool passwordHidden_ = true;
  std::optional<QString> error_;
  std::optional<QString> challenge_;
  std::optional<bool> shownStep_;  // true: the code step
  QString site_;
  bool recoveryAllowed_ = false;

  kit::MvText* title_ = nullptr;
  QWidget* passwordStep_ = nullptr;
  QWidget* codeStep_ = nullptr;
  kit::MvText* codeIntro_ = nullptr;
  kit::MvInput* email_ = nullptr;
  kit::MvInput* password_ = nullptr;
  kit::MvInput* code_ = nullptr;
  kit::MvBtn* showPassword_ = nullptr;
  kit::MvBtn* forgot_ = nullptr;
  kit::MvBtn* create_ = nullptr;
  kit::MvBtn* primary_ = nullptr;
  kit::MvBtn* secondary_ = nullptr;
  QWidget* passwordError_ = nullptr;
  QWidget* codeError_ = nullptr;
};

// Shows the dialog in `dialogManager`; `done` gets the dialog's result once (false
// when it could not be shown).
void showMirvanSignInDialog(kit::OverlayDialogManager& dialogManager, MvSignInDeps deps,
                            std::function<void(bool)> done, bool forceGlobal = false);

// The dialog's reach into a window's engine: its core (site URL, roots, token), the
// global session's account model, the browser and the window's toasts.
MvSignInDeps mvSignInDepsFor(WindowEngine* engine);
// Shows the dialog in the global session's dialog manager of `engine`.
void showMirvanSignInDialog(WindowEngine* engine, std::function<void(bool)> done);

}  // namespace mirvan
