#include "desktop/mv_connection_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mirvan_privileged_settings.h"
#include "common/mv_bidi.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/password_form_field.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/select_user_session_dialog.h"
#include "models/connection_prompts.h"
#include "models/ffi.h"
#include "models/remote_control_core.h"
#include "models/session_core.h"
#include "models/session_recovery.h"
#include "models/shell_window.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::CustomAlertDialog;
using kit::mvKitTr;
using kit::OverlayDialogManager;

namespace {

using Close = OverlayDialogManager::Close;

constexpr QRgb kErrorRed = 0xFFF44336;

// Ends the connection of the session's window (the session service, which
// the window's shell answers).
void closeConnection(const QPointer<FFI>& ffi) {
  if (ffi) mvCallService(sessionServices().closeConnection, *ffi);
}

QWidget* title(const QString& text) {
  auto* t = new kit::MvText(
      text, {kit::MvFace::inter, 21, 400, 0, 0, kit::mvColor(kit::palette::kStrong)});
  t->setWrap(true);
  return t;
}

// Wrapped plain text (prompt texts may come from the peer: never markup).
QLabel* body(const QString& text, QRgb color = kit::palette::kBody, qreal size = 15) {
  auto* t = new QLabel(text);
  t->setTextFormat(Qt::PlainText);
  t->setWordWrap(true);
  t->setFont(kit::mvFont(kit::MvFace::inter, size));
  QPalette pal = t->palette();
  pal.setColor(QPalette::WindowText, kit::mvColor(color));
  t->setPalette(pal);
  return t;
}

QWidget* textButton(const QString& label, const char* name, std::function<void()> action) {
  auto* b = new kit::MvTextButton(label, std::move(action));
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QWidget* alignedColumn(QWidget* content, Qt::Alignment align = {}) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setAlignment(align);
  return content;
}

// The dialog frame takes the focus when it is shown; a field that asks for
// it gets it back on the next turn.
void focusLater(QLineEdit* field) {
  QPointer<QLineEdit> f(field);
  QTimer::singleShot(0, field, [f] {
    if (f) f->setFocus(Qt::OtherFocusReason);
  });
}

// A password field over a check box (the password and the OS password
// dialogs); `name` prefixes the parts' object names.
struct PasswordForm {
  QWidget* content;
  QPointer<kit::PasswordFormField> field;
  QPointer<QCheckBox> check;
};

PasswordForm passwordForm(const QString& name, const QString& note, bool autofocus,
                          const QString& checkLabel, const QString& checkName, bool checked) {
  PasswordForm form;
  form.content = alignedColumn(new QWidget, Qt::AlignHCenter);
  form.content->setObjectName(name + QStringLiteral("Dialog"));
  auto* layout = static_cast<QVBoxLayout*>(form.content->layout());
  if (!note.isEmpty()) {
    auto* noteText = body(note, kit::palette::kBody, 14);
    noteText->setObjectName(name + QStringLiteral("Note"));
    layout->addWidget(noteText);
    layout->addSpacing(12);
  }
  form.field = new kit::PasswordFormField(autofocus);
  form.field->setObjectName(name + QStringLiteral("Field"));
  if (autofocus) focusLater(form.field->controller());
  layout->addWidget(form.field);
  layout->addSpacing(8);
  form.check = new QCheckBox(checkLabel);
  form.check->setObjectName(checkName);
  form.check->setChecked(checked);
  layout->addWidget(form.check);
  return form;
}

// A dialog with Cancel and OK, Escape and Enter doing the same.
QWidget* okCancelDialog(const QString& heading, QWidget* content, const QString& name,
                        std::function<void()> cancel, std::function<void()> submit) {
  CustomAlertDialog::Options o;
  o.title = title(heading);
  o.content = content;
  o.actions = {textButton(mvKitTr(QStringLiteral("Cancel")), qPrintable(name + "Cancel"), cancel),
               textButton(mvKitTr(QStringLiteral("OK")), qPrintable(name + "Ok"), submit)};
  o.onSubmit = submit;
  o.onCancel = cancel;
  return new CustomAlertDialog(std::move(o));
}

void showLoggingIn(FFI& session) {
  QPointer<FFI> ffi(&session);
  mvDialogManagerFor(session)->showLoading(mvKitTr(QStringLiteral("Logging in...")),
                                           [ffi] { closeConnection(ffi); });
}

}  // namespace

// ---- Password ----------------------------------------------------------------

void mvEnterPasswordDialog(FFI& session, const QString& key, OverlayDialogManager& dialogs,
                           bool waitingForAccept) {
  QPointer<FFI> ffi(&session);
  const bool remembered = session.core().sessionGetRemember(key).value_or(false);
  dialogs.dismissAll();
  dialogs.show([&](const Close& close) -> QWidget* {
    PasswordForm form =
        passwordForm(QStringLiteral("password"), mvPasswordPromptNote(waitingForAccept),
                     !waitingForAccept, mvKitTr(QStringLiteral("Remember password")),
                     QStringLiteral("rememberPassword"), remembered);
    auto submit = [ffi, key, close, input = form.field, remember = form.check] {
      const QString password = input ? input->text().trimmed() : QString();
      if (password.isEmpty() || !ffi) return;
      ffi->ffiModel().login(key, password, remember && remember->isChecked());
      close(std::nullopt);
      showLoggingIn(*ffi);
    };
    auto cancel = [close, ffi] {
      close(std::nullopt);
      closeConnection(ffi);
    };
    return okCancelDialog(mvPasswordPromptTitle(waitingForAccept), form.content,
                          QStringLiteral("password"), cancel, submit);
  });
}

void mvWrongPasswordDialog(FFI& session, const QString& key, OverlayDialogManager& dialogs) {
  QPointer<FFI> ffi(&session);
  QPointer<OverlayDialogManager> dm(&dialogs);
  // The verdict ends the "Logging in..." wait: it takes that box's place
  // rather than standing half over it.
  dialogs.dismissAll();
  dialogs.show([&](const Close& close) -> QWidget* {
    CustomAlertDialog::Options o;
    o.title = title(mvKitTr(QStringLiteral("Wrong Password")));
    o.content = body(mvKitTr(QStringLiteral("Do you want to enter again?")));
    o.content->setObjectName(QStringLiteral("wrongPasswordDialog"));
    auto retry = [ffi, key, dm] {
      if (ffi && dm) mvEnterPasswordDialog(*ffi, key, *dm);
    };
    o.actions = {textButton(mvKitTr(QStringLiteral("Cancel")), "wrongPasswordCancel",
                            [close, ffi] {
                              close(std::nullopt);
                              closeConnection(ffi);
                            }),
                 textButton(mvKitTr(QStringLiteral("Retry")), "wrongPasswordRetry", retry)};
    // Retry is the default: Enter presses it. Escape is left alone, since
    // Cancel ends the connection.
    o.onSubmit = retry;
    return new CustomAlertDialog(std::move(o));
  });
}

// ---- Two-factor code --------------------------------------------------------------

void mvEnterTfaCodeDialog(FFI& session, const QString& key, OverlayDialogManager& dialogs,
                          MvTfaReply reply) {
  QPointer<FFI> ffi(&session);
  dialogs.dismissAll();
  dialogs.show([&](const Close& close) -> QWidget* {
    auto* content = alignedColumn(new QWidget);
    content->setObjectName(QStringLiteral("tfaDialog"));
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    layout->addWidget(body(mvKitTr(
        QStringLiteral("Enter the 6-digit code from the authenticator app for this computer."))));
    const QString verdict = mvTfaReplyLine(reply);
    if (!verdict.isEmpty()) {
      layout->addSpacing(8);
      auto* line = body(verdict, kErrorRed);
      line->setObjectName(QStringLiteral("tfaReply"));
      layout->addWidget(line);
    }
    auto* formatSpace = new QWidget;
    formatSpace->setFixedHeight(8);
    formatSpace->hide();
    layout->addWidget(formatSpace);
    auto* formatError = body(mvKitTr(QStringLiteral("The code is 6 digits.")), kErrorRed);
    formatError->setObjectName(QStringLiteral("tfaFormatError"));
    formatError->hide();
    layout->addWidget(formatError);
    layout->addSpacing(12);
    kit::MvInput::Options codeOptions;
    codeOptions.monospace = true;
    codeOptions.autofocus = true;
    auto* codeInput = new kit::MvInput(codeOptions);
    codeInput->setObjectName(QStringLiteral("tfaCode"));
    QLineEdit* code = codeInput->field();
    code->setMaxLength(32);
    code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData);
    codeInput->setMinimumWidth(280);
    layout->addWidget(codeInput);
    focusLater(code);

    auto submitted = std::make_shared<bool>(false);
    QPointer<QLineEdit> input(code);
    QPointer<QWidget> error(formatError);
    QPointer<QWidget> space(formatSpace);
    auto submit = [ffi, key, close, submitted, input, error, space] {
      if (*submitted || !input) return;
      const std::optional<QString> digits = mvTfaCode(input->text());
      if (!digits) {
        if (error) error->show();
        if (space) space->show();
        return;
      }
      *submitted = true;
      if (!ffi) return;
      ffi->ffiModel().sendTfaCode(key, *digits);
      close(std::nullopt);
      showLoggingIn(*ffi);
    };
    auto cancel = [close, ffi] {
      close(std::nullopt);
      closeConnection(ffi);
    };
    return okCancelDialog(mvKitTr(QStringLiteral("Two-factor authentication")), content,
                          QStringLiteral("tfa"), cancel, submit);
  });
}

// ---- OS password ----------------------------------------------------------------

void mvShowSetOSPassword(const QString& key, FFI& session, OverlayDialogManager& dialogs) {
  QPointer<FFI> ffi(&session);
  const QString stored =
      session.core().sessionGetOption(key, QStringLiteral("os-password")).value_or(QString());
  // An absent answer counts as unset, like the empty text.
  const bool autoLogin = !session.core()
                              .sessionGetOption(key, QStringLiteral("auto-login"))
                              .value_or(QString())
                              .isEmpty();
  dialogs.show([&](const Close& close) -> QWidget* {
    PasswordForm form = passwordForm(QStringLiteral("osPassword"), QString(), true,
                                     mvKitTr(QStringLiteral("Auto Login")),
                                     QStringLiteral("osPasswordAutoLogin"), autoLogin);
    form.field->controller()->setText(stored);
    auto submit = [ffi, key, close, input = form.field, autoBox = form.check] {
      if (ffi && input) {
        ffi->core().sessionPeerOption(key, QStringLiteral("os-password"), input->text().trimmed());
        ffi->core().sessionPeerOption(
            key, QStringLiteral("auto-login"),
            autoBox && autoBox->isChecked() ? QStringLiteral("Y") : QString());
      }
      close(std::nullopt);
    };
    return okCancelDialog(
        mvKitTr(QStringLiteral("OS Password")), form.content, QStringLiteral("osPassword"),
        [close] { close(std::nullopt); }, submit);
  });
}

// ---- Confirmations and notes ----------------------------------------------------------

void mvShowRestartRemoteDevice(const PeerInfo& pi, const QString& key,
                               OverlayDialogManager& dialogs) {
  OverlayDialogManager::ShowOptions opts;
  dialogs.show(
      [&](const Close& close) -> QWidget* {
        auto* head = new QWidget;
        auto* row = new QHBoxLayout(head);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new kit::MvIcon(0xEDC1, 28, QColor::fromRgba(0xFFFF5252)));
        row->addSpacing(10);
        row->addWidget(title(mvKitTr(QStringLiteral("Restart Remote Device"))), 1);
        CustomAlertDialog::Options o;
        o.title = head;
        o.content = body(mvKitTr(QStringLiteral("Are you sure you want to restart")) +
                         QStringLiteral(" \n") + kit::mvIsolatedPeerText(pi.username) + u'@' +
                         kit::mvIsolatedPeerText(pi.hostname) + u'(' + key + QStringLiteral(") ?"));
        o.content->setObjectName(QStringLiteral("restartText"));
        o.actions = {textButton(mvKitTr(QStringLiteral("Cancel")), "restartCancel",
                                [close] { close(std::nullopt); }),
                     kit::dialogButton(mvKitTr(QStringLiteral("OK")), [close] { close(true); })};
        o.actions.last()->setObjectName(QStringLiteral("restartOk"));
        return new CustomAlertDialog(std::move(o));
      },
      opts,
      [key](OverlayDialogManager::Result result) {
        if (result && result->toBool()) remoteControlCore().sessionRestartRemoteDevice(key);
      });
}

void mvShowVoiceCallEnded(OverlayDialogManager& dialogs) {
  dialogs.show([&](const Close& close) -> QWidget* {
    auto* content = alignedColumn(new QWidget, Qt::AlignLeft | Qt::AlignTop);
    content->setObjectName(QStringLiteral("voiceCallEnded"));
    content->layout()->addWidget(
        body(mvKitTr(QStringLiteral("The user has ended the voice call"))));
    CustomAlertDialog::Options o;
    o.title = title(mvKitTr(QStringLiteral("Voice call")));
    o.content = content;
    o.actions = {kit::dialogButton(
        mvKitTr(QStringLiteral("OK")), [close] { close(std::nullopt); }, true)};
    o.onSubmit = [close] { close(std::nullopt); };
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(std::move(o));
  });
}

void mvRemoteUpdateStart(const QString& key, MvRemoteUpdateModel& model,
                         OverlayDialogManager& dialogs) {
  model.setCheckRequested(true);
  dialogs.showLoading(QStringLiteral("Checking the remote computer for updates..."));
  sessionCore().sessionRemoteUpdate(key, QStringLiteral("check"));
}

void mvRemoteUpdateShow(OverlayDialogManager& dialogs, const SessionEvent& event,
                        const QString& key, MvRemoteUpdateModel& model,
                        std::function<void()> expectHostUpdate,
                        std::function<void()> hostUpdateOver) {
  const QString state = QString::fromStdString(mvEventTextOr(event, "state"));
  const auto field = [&](const char* name) {
    return QString::fromStdString(mvEventTextOr(event, name));
  };
  const QString heading = QStringLiteral("Update this computer");
  switch (model.onStatus(event)) {
    case MvRemoteUpdateUi::none:
      return;
    case MvRemoteUpdateUi::confirm: {
      dialogs.dismissAll();
      const QString version = field("version");
      QPointer<OverlayDialogManager> manager(&dialogs);
      dialogs.show(
          [&](const Close& close) -> QWidget* {
            auto* head = new QWidget;
            auto* row = new QHBoxLayout(head);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new kit::MvIcon(0xE637, 26, kit::mvColor(kit::palette::kStrong)));
            row->addSpacing(10);
            row->addWidget(title(mvKitTr(heading)), 1);
            CustomAlertDialog::Options o;
            o.title = head;
            o.content = body(mvRemoteUpdateConfirmText(version));
            o.content->setObjectName(QStringLiteral("remoteUpdateText"));
            o.actions = {textButton(mvKitTr(QStringLiteral("Cancel")), "remoteUpdateCancel",
                                    [close] { close(std::nullopt); }),
                         kit::dialogButton(mvKitTr(QStringLiteral("Update now")),
                                           [close] { close(true); })};
            o.actions.last()->setObjectName(QStringLiteral("remoteUpdateNow"));
            o.onSubmit = [close] { close(true); };
            o.onCancel = [close] { close(std::nullopt); };
            return new CustomAlertDialog(std::move(o));
          },
          {}, [manager, key](OverlayDialogManager::Result answer) {
            if (!answer || !answer->toBool() || !manager) return;
            manager->showLoading(QStringLiteral("Downloading update"));
            sessionCore().sessionRemoteUpdate(key, QStringLiteral("install"));
          });
      return;
    }
    case MvRemoteUpdateUi::progress:
      dialogs.dismissAll();
      dialogs.showLoading(QStringLiteral("Downloading update"));
      return;
    case MvRemoteUpdateUi::reconnect:
      if (expectHostUpdate) expectHostUpdate();
      return;
    case MvRemoteUpdateUi::message:
      if (hostUpdateOver) hostUpdateOver();
      dialogs.dismissAll();
      kit::msgBox(QStringLiteral("custom-nocancel-info"), heading,
                  mvRemoteUpdateMessage(state, field("message")), QString(), dialogs);
      return;
  }
}

void mvClientClose(OverlayDialogManager& dialogs) {
  kit::msgBox(QString(), QStringLiteral("Close"),
              QStringLiteral("Are you sure you want to close the connection?"), QString(), dialogs);
}

void mvShowWolMacDialog(OverlayDialogManager& dialogs) {
  kit::msgBox(QStringLiteral("custom-nocancel"), QStringLiteral("Wake-on-LAN"),
              QStringLiteral("Wake-on-LAN works once this computer has connected to the machine "
                             "at least once on the local network."),
              QString(), dialogs);
}

void mvShowError(QWidget* anchor) { kit::showToast(anchor, mvKitTr(QStringLiteral("Error"))); }

void mvShowSuccess(QWidget* anchor) {
  kit::showToast(anchor, mvKitTr(QStringLiteral("Successful")));
}

QWidget* mvShowConnectionErrorDialog(OverlayDialogManager& dialogs) {
  QPointer<OverlayDialogManager> dm(&dialogs);
  // Nothing reports the host service's connection error here, so the notice
  // has no text of its own.
  return textButton(QStringLiteral("Connection error. Tap to view details."), "connectionError",
                    [dm] {
                      if (!dm) return;
                      dm->show([](const Close& close) -> QWidget* {
                        CustomAlertDialog::Options o;
                        o.title = title(mvKitTr(QStringLiteral("Connection Error")));
                        o.content = body(QString());
                        o.actions = {textButton(mvKitTr(QStringLiteral("OK")), "connectionErrorOk",
                                                [close] { close(std::nullopt); })};
                        return new CustomAlertDialog(std::move(o));
                      });
                    });
}

// ---- Offline wait -------------------------------------------------------------------

QWidget* mvOfflineWaitDialog(std::function<void()> cancel, kit::MvRxPtr<QString> said) {
  auto* content = alignedColumn(new QWidget);
  content->setObjectName(QStringLiteral("offlineWait"));
  content->setMaximumWidth(360);
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  layout->addSpacing(10);
  layout->addWidget(new kit::MvSpinner(36), 0, Qt::AlignHCenter);
  layout->addSpacing(20);
  auto* text = body(said->get());
  text->setObjectName(QStringLiteral("offlineWaitText"));
  layout->addWidget(text);
  said->listen(text, [text](const QString& now) { text->setText(now); });
  CustomAlertDialog::Options o;
  auto* head = new kit::MvText(mvOfflineWaitTitle(), {kit::MvFace::inter, 21, 400, 0, 0,
                                                      kit::mvColor(kit::palette::kStrong)});
  head->setWrap(true);
  o.title = head;
  o.content = content;
  o.actions = {kit::msgBoxButton(QStringLiteral("Cancel"), cancel)};
  o.onCancel = cancel;
  return new CustomAlertDialog(std::move(o));
}

// ---- Services ------------------------------------------------------------------------

void registerConnectionPromptServices() {
  SessionServices& s = sessionServices();
  s.msgBox = [](FFI& ffi, const MsgBoxRequest& box) {
    kit::MsgBoxOptions opts;
    opts.hasCancel = box.hasCancel;
    opts.onCancel = box.onCancel;
    opts.tag = box.tag;
    kit::msgBox(box.type, box.title, box.text, box.link, *mvDialogManagerFor(ffi), opts);
  };
  s.showPasswordDialog = [](FFI& ffi, const QString& key, bool waiting) {
    mvEnterPasswordDialog(ffi, key, *mvDialogManagerFor(ffi), waiting);
  };
  s.showWrongPasswordDialog = [](FFI& ffi, const QString& key) {
    mvWrongPasswordDialog(ffi, key, *mvDialogManagerFor(ffi));
  };
  s.showTfaDialog = [](FFI& ffi, const QString& key, MvTfaReply reply) {
    mvEnterTfaCodeDialog(ffi, key, *mvDialogManagerFor(ffi), reply);
  };
  s.showOfflineWaiting = [](FFI& ffi, std::function<void()> cancel, kit::MvRxPtr<QString> text,
                            std::function<void()> closed) {
    OverlayDialogManager::ShowOptions opts;
    opts.tag = kOfflineWaitTag;
    const auto outcome = mvDialogManagerFor(ffi)->show(
        [&](const Close&) { return mvOfflineWaitDialog(cancel, text); }, opts,
        [closed](OverlayDialogManager::Result) {
          if (closed) closed();
        });
    if (!outcome.ok && closed) closed();
  };
  s.dismissDialog = [](FFI& ffi, const QString& tag) {
    mvDialogManagerFor(ffi)->dismissByTag(tag);
  };
  s.showSelectUserSession = [](FFI& ffi, const QString& key) {
    return mvShowSelectUserSession(ffi, key);
  };
  s.closeConnection = [](FFI&) {
    if (auto* shell = ShellWindow::current()) shell->closeConnection();
  };
  s.showVoiceCallEnded = [](FFI& global) { mvShowVoiceCallEnded(*mvDialogManagerFor(global)); };
  s.remoteUpdateShow = [](FFI& ffi, const SessionEvent& event, const QString& key) {
    QPointer<FFI> session(&ffi);
    auto offlineWait = [session](void (MvOfflineWaitController::*step)()) {
      return [session, step] {
        if (session) (session->ffiModel().recovery().offlineWait().*step)();
      };
    };
    mvRemoteUpdateShow(*mvDialogManagerFor(ffi), event, key, ffi.ffiModel().remoteUpdate(),
                       offlineWait(&MvOfflineWaitController::expectHostUpdate),
                       offlineWait(&MvOfflineWaitController::hostUpdateOver));
  };
}

}  // namespace mirvan
