#include "desktop/dialogs/mirvan_signin.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_session_dialogs.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

// ---------------------------------------------------------------- answers

namespace {

std::optional<QJsonObject> objectOf(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

MvLoginAnswer tokenAnswer(const std::optional<QJsonObject>& o) {
  const QString token = o ? o->value(QStringLiteral("access_token")).toString() : QString();
  if (token.isEmpty()) return MvLoginRefused{mvKitTr("No token in server response")};
  return MvLoginToken{token};
}

MvLoginAnswer refusal(int status, const std::optional<QJsonObject>& o) {
  if (!o) return MvLoginRefused{QStringLiteral("Sign-in failed (HTTP %1)").arg(status)};
  const QJsonValue detail = o->value(QStringLiteral("detail"));
  if (detail.isUndefined() || detail.isNull()) return MvLoginRefused{QStringLiteral("Sign-in failed")};
  if (detail.isString()) return MvLoginRefused{detail.toString()};
  // A detail that is not text (a list of field errors, say) is shown as its JSON.
  const QJsonDocument doc = detail.isArray() ? QJsonDocument(detail.toArray())
                                             : QJsonDocument(detail.toObject());
  return MvLoginRefused{detail.isArray() || detail.isObject()
                            ? QString::fromUtf8(doc.toJson(QJsonDocument::Compact))
                            : detail.toVariant().toString()};
}

bool isAlnum(QChar c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool allOf(const QString& text, bool (*test)(QChar)) {
  for (QChar c : text)
    if (!test(c)) return false;
  return true;
}

bool isDigit(QChar c) { return c >= '0' && c <= '9'; }

}  // namespace

QJsonObject mvSignInBody(const QString& email, const QString& password) {
  return {{"email", email}, {"password", password}, {"version", QStringLiteral(MIRVAN_VERSION)}};
}

MvLoginAnswer mvReadPasswordAnswer(int status, const QByteArray& body) {
  const auto o = objectOf(body);
  if (status == 200) return tokenAnswer(o);
  if (status == 400 && o && o->value(QStringLiteral("tfa_required")) == QJsonValue(true)) {
    const QJsonValue challenge = o->value(QStringLiteral("challenge"));
    if (challenge.isString() && !challenge.toString().isEmpty()) {
      const QJsonValue methods = o->value(QStringLiteral("methods"));
      const bool recovery =
          methods.isArray() && methods.toArray().contains(QJsonValue(QStringLiteral("recovery")));
      return MvLoginNeedsCode{challenge.toString(), recovery};
    }
  }
  return refusal(status, o);
}

MvLoginAnswer mvReadCodeAnswer(int status, const QByteArray& body) {
  const auto o = objectOf(body);
  if (status == 200) return tokenAnswer(o);
  const QString error = o ? o->value(QStringLiteral("error")).toString() : QString();
  if (error == QLatin1String("code_invalid")) {
    const QJsonValue left = o->value(QStringLiteral("attempts_left"));
    const double n = left.toDouble(-1);
    const bool integer = left.isDouble() && n == static_cast<double>(static_cast<qint64>(n));
    return MvLoginCodeWrong{integer ? static_cast<int>(n) : 0};
  }
  if (error == QLatin1String("challenge_invalid")) return MvLoginChallengeInvalid{};
  if (error == QLatin1String("locked"))
    return MvLoginLocked{o->value(QStringLiteral("lock")) == QJsonValue(QStringLiteral("24h"))};
  if (status == 429) return MvLoginThrottled{};
  return refusal(status, o);
}

std::optional<QString> mvNormalizeTfaCode(const QString& typed) {
  QString code = typed;
  code.remove(QRegularExpression(QStringLiteral("\\s")));
  if (code.size() == 6 && allOf(code, isDigit)) return code;
  if (code.size() == 10 && allOf(code, isAlnum)) code = code.left(5) + '-' + code.mid(5);
  if (code.size() == 11 && code.at(5) == '-' && allOf(code.left(5), isAlnum) &&
      allOf(code.mid(6), isAlnum))
    return code;
  return std::nullopt;
}

// ---------------------------------------------------------------- dialog

// The dialog's cloud client and its requests. It outlives the dialog while a
// request is out, so that a token that arrives after the dialog closed is still
// stored; then it deletes itself.
class MvSignInDialog::Requests : public QObject {
 public:
  explicit Requests(MvSignInDeps deps) : deps_(std::move(deps)) {}

  CloudClient* client() {
    if (!client_) client_ = new CloudClient(QString(), deps_.roots, this);
    return client_;
  }
  const MvSignInDeps& deps() const { return deps_; }

  void begin() { ++inFlight_; }
  // One wait is over; with the dialog gone, a token is still stored.
  void end(const std::optional<MvLoginAnswer>& lateAnswer) {
    --inFlight_;
    if (dialogGone_ && lateAnswer) {
      if (const auto* token = std::get_if<MvLoginToken>(&*lateAnswer)) {
        qDebug() << "sign-in answered after the dialog closed; the token is kept";
        if (deps_.storeToken) deps_.storeToken(token->token, {});
      }
    }
    deleteIfDone();
  }
  void dialogClosed() {
    dialogGone_ = true;
    deleteIfDone();
  }

 private:
  void deleteIfDone() {
    if (dialogGone_ && inFlight_ == 0) deleteLater();
  }

  MvSignInDeps deps_;
  CloudClient* client_ = nullptr;
  int inFlight_ = 0;
  bool dialogGone_ = false;
};

namespace {

class ErrorBox : public QWidget {
 public:
  explicit ErrorBox(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    text_ = new MvText(QString(), {MvFace::inter, 12, 400, 0, 1.4, mvColor(palette::kError)}, this);
    text_->setWrap(true);
    text_->setObjectName(QStringLiteral("mv-signin-error"));
    layout->addWidget(text_);
  }
  void setText(const QString& t) { text_->setText(t); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mvColor(palette::kDangerBorder), 1));
    p.setBrush(mvColor(palette::kDangerFill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  }

 private:
  MvText* text_;
};

QHBoxLayout* rightAligned(QWidget* w) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(w);
  return row;
}

}  // namespace

MvSignInDialog::MvSignInDialog(MvSignInDeps deps, std::function<void(bool)> onDone,
                               QWidget* parent)
    : QWidget(parent), deps_(deps), onDone_(std::move(onDone)), requests_(nullptr) {
  requests_ = std::shared_ptr<Requests>(new Requests(deps_), [](Requests* r) { r->dialogClosed(); });

  // Password step.
  passwordStep_ = new QWidget;
  auto* pw = new QVBoxLayout(passwordStep_);
  pw->setContentsMargins(0, 0, 0, 0);
  pw->setSpacing(0);
  pw->addWidget(new MvKicker(mvKitTr("Email")));
  pw->addWidget(mvGap(6));
  MvInput::Options emailOptions;
  emailOptions.hint = QStringLiteral("you@company.com");
  emailOptions.autofocus = true;
  emailOptions.onSubmitted = [this](const QString&) { password_->setFocus(); };
  email_ = new MvInput(emailOptions);
  email_->field()->setObjectName(QStringLiteral("mv-signin-email"));
  pw->addWidget(email_);
  pw->addWidget(mvGap(14));
  pw->addWidget(new MvKicker(mvKitTr("Password")));
  pw->addWidget(mvGap(6));
  MvInput::Options passwordOptions;
  passwordOptions.hint = QStringLiteral("••••••••");
  passwordOptions.obscure = true;
  passwordOptions.onSubmitted = [this](const QString&) { submit(); };
  password_ = new MvInput(passwordOptions);
  password_->field()->setObjectName(QStringLiteral("mv-signin-password"));
  pw->addWidget(password_);
  pw->addWidget(mvGap(6));
  showPassword_ = new MvBtn(mvKitTr("Show password"), MvBtnVariant::ghost, MvSize::sm, [this] {
    passwordHidden_ = !passwordHidden_;
    password_->field()->setEchoMode(passwordHidden_ ? QLineEdit::Password : QLineEdit::Normal);
    showPassword_->setLabel(mvKitTr(passwordHidden_ ? "Show password" : "Hide password"));
  });
  pw->addLayout(rightAligned(showPassword_));
  passwordError_ = new QWidget;
  auto* pe = new QVBoxLayout(passwordError_);
  pe->setContentsMargins(0, 8, 0, 0);
  pe->addWidget(new ErrorBox(passwordError_));
  pw->addWidget(passwordError_);
  pw->addWidget(mvGap(10));
  forgot_ = new MvBtn(mvKitTr("Forgot password?"), MvBtnVariant::ghost, MvSize::sm, [this] {
    if (deps_.openUrl) deps_.openUrl(mvBuiltinCloudAddress() + QStringLiteral("/account/reset"));
  });
  pw->addLayout(rightAligned(forgot_));
  pw->addWidget(mvGap(8));
  auto* signUp = new QHBoxLayout;
  signUp->setContentsMargins(0, 0, 0, 0);
  signUp->setSpacing(6);
  auto* noAccount =
      new MvText(mvKitTr("Don't have an account?"), {MvFace::inter, 12, 400, 0, 0, mvColor(palette::kMuted)});
  signUp->addWidget(noAccount, 0, Qt::AlignVCenter);
  create_ = new MvBtn(mvKitTr("Create account"), MvBtnVariant::ghost, MvSize::sm, [this] {
    if (deps_.openUrl) deps_.openUrl(mvBuiltinCloudAddress() + QStringLiteral("/account/register"));
    finish(false);
  });
  signUp->addWidget(create_, 0, Qt::AlignVCenter);
  signUp->addStretch(1);
  pw->addLayout(signUp);

  // Code step.
  codeStep_ = new QWidget;
  auto* cs = new QVBoxLayout(codeStep_);
  cs->setContentsMargins(0, 0, 0, 0);
  cs->setSpacing(0);
  codeIntro_ = new MvText(QString(), {MvFace::inter, 13, 400, 0, 1.4, mvColor(palette::kMuted)});
  codeIntro_->setWrap(true);
  cs->addWidget(codeIntro_);
  cs->addWidget(mvGap(14));
  cs->addWidget(new MvKicker(mvKitTr("Code from the authenticator app")));
  cs->addWidget(mvGap(6));
  MvInput::Options codeOptions;
  codeOptions.hint = QStringLiteral("123 456");
  codeOptions.monospace = true;
  codeOptions.onSubmitted = [this](const QString&) { submitCode(); };
  code_ = new MvInput(codeOptions);
  code_->field()->setObjectName(QStringLiteral("mv-signin-code"));
  cs->addWidget(code_);
  codeError_ = new QWidget;
  auto* ce = new QVBoxLayout(codeError_);
  ce->setContentsMargins(0, 8, 0, 0);
  ce->addWidget(new ErrorBox(codeError_));
  cs->addWidget(codeError_);

  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(passwordStep_);
  col->addWidget(codeStep_);
  content->setMinimumWidth(380);
  content->setMaximumWidth(420);

  title_ = new MvText(QString(), MyTheme::titleLarge());
  secondary_ = new MvBtn(QString(), MvBtnVariant::ghost, MvSize::md);
  primary_ = new MvBtn(QString(), MvBtnVariant::primary, MvSize::md);
  primary_->setObjectName(QStringLiteral("mv-signin-primary"));
  secondary_->setObjectName(QStringLiteral("mv-signin-secondary"));

  CustomAlertDialog::Options o;
  o.title = title_;
  o.content = content;
  o.actions = {secondary_, primary_};
  o.onCancel = [this] { cancel(); };
  auto* frame = new CustomAlertDialog(std::move(o), this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  showStep();
}

MvSignInDialog::~MvSignInDialog() = default;

QString MvSignInDialog::errorText() const { return error_.value_or(QString()); }
QString MvSignInDialog::titleText() const { return title_->text(); }

void MvSignInDialog::showStep() {
  const bool code = challenge_.has_value();
  passwordStep_->setVisible(!code);
  codeStep_->setVisible(code);
  title_->setText(mvKitTr(code ? "Two-factor authentication" : "Sign in to Zolta Cloud"));
  codeIntro_->setText(mvKitTr(
      recoveryAllowed_ ? "Enter the 6-digit code from your authenticator app or a recovery code "
                         "(XXXXX-XXXXX)."
                       : "Enter the 6-digit code from your authenticator app."));
  for (QWidget* box : {passwordError_, codeError_}) {
    box->setVisible(error_.has_value());
    static_cast<ErrorBox*>(box->findChild<QWidget*>())->setText(error_.value_or(QString()));
  }
  secondary_->setLabel(mvKitTr(code ? "Back" : "Cancel"));
  if (code) {
    primary_->setLabel(mvKitTr(busy_ ? "Verifying…" : "Verify"));
  } else {
    primary_->setLabel(mvKitTr(busy_ ? "Signing in…" : "Sign in"));
  }
  if (busy_) {
    primary_->setOnPressed({});
    secondary_->setOnPressed({});
  } else {
    primary_->setOnPressed([this] {
      if (challenge_) {
        submitCode();
      } else {
        submit();
      }
    });
    secondary_->setOnPressed([this] { cancel(); });
  }
  // A step shown anew takes the focus to its first field to fill (what the user
  // types right away goes there).
  if (!shownStep_ || *shownStep_ != code) {
    shownStep_ = code;
    MvInput* first = code ? code_ : email_->text().trimmed().isEmpty() ? email_ : password_;
    first->setFocus(Qt::OtherFocusReason);
  }
  // The frame's scroll area keeps changes of the steps to itself: ask for a new size.
  if (auto* frame = findChild<CustomAlertDialog*>()) frame->refit();
}

void MvSignInDialog::setBusy(bool busy) {
  busy_ = busy;
  showStep();
}

void MvSignInDialog::setError(const QString& error) {
  if (error.isEmpty()) {
    error_.reset();
  } else {
    error_ = error;
  }
  showStep();
}

void MvSignInDialog::cancel() {
  if (busy_) return;
  if (challenge_) {
    backToPassword();
  } else {
    finish(false);
  }
}

void MvSignInDialog::finish(bool result) {
  if (!onDone_) return;
  auto done = std::exchange(onDone_, nullptr);
  done(result);
}

void MvSignInDialog::post(const QString& path, const QJsonObject& body,
                          std::function<void(const CloudResponse&)> answer) {
  CloudRequest request;
  request.method = "POST";
  request.path = site_ + path;
  request.setJson(body);
  request.timeoutMs = deps_.timeoutMs;
  Requests* requests = requests_.get();
  const bool codeStep = path.endsWith(QLatin1String("/2fa/"));
  QPointer<MvSignInDialog> self(this);
  requests->begin();
  requests->client()->send(request, requests, [requests, self, answer, codeStep](const CloudResponse& r) {
    if (self) {
      answer(r);
      requests->end(std::nullopt);
      return;
    }
    std::optional<MvLoginAnswer> late;
    if (!r.transportFailed())
      late = codeStep ? mvReadCodeAnswer(r.status, r.body) : mvReadPasswordAnswer(r.status, r.body);
    requests->end(late);
  });
}

void MvSignInDialog::submit() {
  if (busy_) return;
  const QString email = email_->text().trimmed();
  const QString password = password_->text();
  if (email.isEmpty() || password.isEmpty()) {
    setError(mvKitTr("Email and password are required"));
    return;
  }
  busy_ = true;
  setError({});
  Requests* requests = requests_.get();
  requests->begin();
  QPointer<MvSignInDialog> self(this);
  deps_.siteUrl(requests, [self, requests, email, password](const QString& site) {
    requests->end(std::nullopt);
    if (!self) return;
    self->site_ = mvResolveApiBase(site);
    self->post(QStringLiteral("/api/login/"), mvSignInBody(email, password),
               [self](const CloudResponse& r) {
                 if (self) self->onPasswordAnswer(r);
               });
  });
}

namespace {

// A failed request's text; empty when an answer arrived.
QString transportError(const CloudResponse& r) {
  if (!r.transportFailed()) return {};
  if (r.timedOut) return mvKitTr("Connection timed out");
  return QStringLiteral("Sign-in error: ") + r.error;
}

}  // namespace

void MvSignInDialog::onPasswordAnswer(const CloudResponse& r) {
  if (const QString failed = transportError(r); !failed.isEmpty()) {
    busy_ = false;
    return setError(failed);
  }
  const MvLoginAnswer answer = mvReadPasswordAnswer(r.status, r.body);
  if (const auto* token = std::get_if<MvLoginToken>(&answer)) return signedIn(token->token);
  if (const auto* needs = std::get_if<MvLoginNeedsCode>(&answer)) {
    busy_ = false;
    challenge_ = needs->challenge;
    recoveryAllowed_ = needs->recoveryAllowed;
    code_->setText(QString());
    error_.reset();
    return showStep();
  }
  busy_ = false;
  const auto* refused = std::get_if<MvLoginRefused>(&answer);
  setError(refused ? refused->message : QStringLiteral("Sign-in failed"));
}

void MvSignInDialog::submitCode() {
  if (busy_ || !challenge_ || site_.isEmpty()) return;
  const std::optional<QString> code = mvNormalizeTfaCode(code_->text());
  if (!code) {
    setError(mvKitTr("The code is 6 digits, or a recovery code like XXXXX-XXXXX."));
    return;
  }
  const bool recovery = code->contains(QLatin1Char('-'));
  busy_ = true;
  setError({});
  QPointer<MvSignInDialog> self(this);
  post(QStringLiteral("/api/login/2fa/"), {{"challenge", *challenge_}, {"code", *code}},
       [self, recovery](const CloudResponse& r) {
         if (self) self->onCodeAnswer(r, recovery);
       });
}

void MvSignInDialog::onCodeAnswer(const CloudResponse& r, bool sentRecoveryCode) {
  if (const QString failed = transportError(r); !failed.isEmpty()) {
    busy_ = false;
    return setError(failed);
  }
  const MvLoginAnswer answer = mvReadCodeAnswer(r.status, r.body);
  if (const auto* token = std::get_if<MvLoginToken>(&answer)) return signedIn(token->token);
  if (const auto* wrong = std::get_if<MvLoginCodeWrong>(&answer)) {
    if (wrong->attemptsLeft <= 0)
      return backToPassword(mvKitTr("Too many wrong codes. Enter your password again."));
    busy_ = false;
    code_->setText(QString());
    QString text = mvKitTr("Wrong code. Attempts left: {}");
    text.replace(QStringLiteral("{}"), QString::number(wrong->attemptsLeft));
    return setError(text);
  }
  if (std::holds_alternative<MvLoginChallengeInvalid>(answer))
    return backToPassword(mvKitTr("This sign-in attempt has expired. Enter your password again."));
  busy_ = false;
  if (const auto* locked = std::get_if<MvLoginLocked>(&answer)) {
    code_->setText(QString());
    if (locked->dayLock) {
      return setError(mvKitTr(recoveryAllowed_
                                  ? "Too many codes from the app today. Try again tomorrow or use "
                                    "a recovery code."
                                  : "Too many codes from the app today. Try again tomorrow."));
    }
    return setError(mvKitTr(recoveryAllowed_ && !sentRecoveryCode
                                ? "Too many attempts. Try again in 15 minutes or use a recovery "
                                  "code."
                                : "Too many attempts. Try again in 15 minutes."));
  }
  if (std::holds_alternative<MvLoginThrottled>(answer))
    return setError(mvKitTr("Too many requests. Wait a minute and try again."));
  const auto* refused = std::get_if<MvLoginRefused>(&answer);
  setError(refused ? refused->message : QStringLiteral("Sign-in failed"));
}

void MvSignInDialog::signedIn(const QString& token) {
  QPointer<MvSignInDialog> self(this);
  auto after = [self] {
    if (!self) return;
    self->challenge_.reset();
    self->site_.clear();
    if (self->deps_.toast) self->deps_.toast(mvKitTr("Signed in"));
    self->finish(true);
  };
  if (deps_.storeToken) {
    deps_.storeToken(token, after);
  } else {
    after();
  }
}

void MvSignInDialog::backToPassword(const QString& error) {
  busy_ = false;
  challenge_.reset();
  site_.clear();
  recoveryAllowed_ = false;
  code_->setText(QString());
  password_->setText(QString());
  if (error.isEmpty()) {
    error_.reset();
  } else {
    error_ = error;
  }
  showStep();
}

void showMirvanSignInDialog(OverlayDialogManager& dialogManager, MvSignInDeps deps,
                            std::function<void(bool)> done, bool forceGlobal) {
  auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto complete = [once](bool result) {
    if (!*once) return;
    auto fn = std::exchange(*once, nullptr);
    fn(result);
  };
  OverlayDialogManager::ShowOptions options;
  options.forceGlobal = forceGlobal;
  const auto outcome = dialogManager.show(
      [deps, complete](const OverlayDialogManager::Close& close) -> QWidget* {
        return new MvSignInDialog(deps, [complete, close](bool result) {
          complete(result);
          close(result);
        });
      },
      options,
      [complete](const OverlayDialogManager::Result& result) {
        complete(result && result->toBool());
      });
  if (!outcome.ok) {
    qDebug().noquote() << "showMirvanSignInDialog: could not show (" + outcome.error + ")";
    complete(false);
  }
}

MvSignInDeps mvSignInDepsFor(WindowEngine* engine) {
  QPointer<WindowEngine> e(engine);
  MvSignInDeps deps;
  deps.siteUrl = [e](QObject* owner, std::function<void(QString)> done) {
    try {
      WindowEngine::Scope scope(e);
      FRB::mainGetSiteUrl().then(owner, [done](const QString& url) { done(url); },
                                 [done](const core::CoreFailure&) { done(QString()); });
    } catch (const std::exception& ex) {
      qDebug().noquote() << "site URL unavailable: " + QString::fromUtf8(ex.what());
      done(QString());
    }
  };
  deps.roots = [e] {
    WindowEngine::Scope scope(e);
    std::vector<QByteArray> out;
    for (const auto& der : FRB::configGetRootsDer()) out.emplace_back(der);
    return out;
  };
  deps.storeToken = [e](const QString& token, std::function<void()> done) {
    UserModel* user = nullptr;
    try {
      WindowEngine::Scope scope(e);
      FRB::mainSetAccessToken(token);
      user = e ? mvUserModelOf(e->globalSessionAs<FFI>()) : nullptr;
    } catch (const std::exception& ex) {
      qDebug().noquote() << "storing the access token failed: " + QString::fromUtf8(ex.what());
    }
    if (user) {
      user->refreshCurrentUser(done);
    } else if (done) {
      done();
    }
  };
  deps.openUrl = [](const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url))) qDebug().noquote() << "could not open " + url;
  };
  deps.toast = [e](const QString& text) {
    FFI* global = e ? e->globalSessionAs<FFI>() : nullptr;
    if (!global) return;
    WindowEngine::Scope scope(e);
    OverlayDialogManager* dm = mvDialogManagerFor(*global);
    if (dm && dm->scope() && dm->scope()->rootOverlay())
      showToast(dm->scope()->rootOverlay()->host(), text);
  };
  return deps;
}

void showMirvanSignInDialog(WindowEngine* engine, std::function<void(bool)> done) {
  FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
  if (!global) {
    qDebug() << "showMirvanSignInDialog: could not show (the window has no session object)";
    if (done) done(false);
    return;
  }
  WindowEngine::Scope scope(engine);
  showMirvanSignInDialog(*mvDialogManagerFor(*global), mvSignInDepsFor(engine), std::move(done));
}

}  // namespace mirvan
