// The host's own settings against the simulated core: two-factor authentication
// for incoming connections (the QR code read back with zbar), the permanent
// password with its consent, and forgetting a peer's remembered password.
#include <zbar.h>

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "common/atoms.h"
#include "common/mv_overlay.h"
#include "common/mv_qr_code.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/widgets/mirvan_forget_password_button.h"
#include "desktop/widgets/mirvan_tfa_setting.h"
#include "desktop/widgets/set_password_dialog.h"
#include "generated/frb.h"
#include "sim_engine.h"
#include "sim_totp.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

const QString kSomeoneConnected =
    "Someone connected while the QR code was shown. Start the setup again.";

// Every QR code zbar finds in the image.
QStringList decodeQr(const QImage& picture) {
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  QByteArray raw;
  for (int y = 0; y < gray.height(); ++y)
    raw.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, static_cast<unsigned>(gray.width()), static_cast<unsigned>(gray.height()));
  zbar::zbar_image_set_data(image, raw.constData(), static_cast<unsigned long>(raw.size()), nullptr);
  QStringList found;
  if (zbar::zbar_scan_image(scanner, image) > 0) {
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s))
      found << QString::fromUtf8(zbar::zbar_symbol_get_data(s));
  }
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
  return found;
}

// The core operations, with every call recorded by name (and the enable's epoch).
struct RecordedOps {
  QStringList calls;
  QString enabledEpoch;
  QList<bool> changed;
  std::optional<bool> confirmAnswer;  // none: the default dialog

  MvTfaOperations wrap(MvTfaOperations core) {
    MvTfaOperations ops;
    ops.prepare = [this, core](MvTfaOperations::Answer a) {
      calls << "prepare";
      core.prepare(a);
    };
    ops.changeAllowed = [this, core](MvTfaOperations::Answer a) {
      calls << "changeAllowed";
      core.changeAllowed(a);
    };
    ops.newSetup = [this, core] {
      calls << "newSetup";
      return core.newSetup();
    };
    ops.enable = [this, core](const QString& s, const QString& c, const QString& e,
                              MvTfaOperations::Answer a) {
      calls << "enable";
      enabledEpoch = e;
      core.enable(s, c, e, a);
    };
    ops.disable = [this, core](MvTfaOperations::Answer a) {
      calls << "disable";
      core.disable(a);
    };
    ops.changed = [this](bool on) { changed << on; };
    if (confirmAnswer) {
      ops.confirmTurnOff = [this](std::function<void(bool)> decide) {
        calls << "confirm";
        decide(*confirmAnswer);
      };
    }
    return ops;
  }
};

// Operations that answer fixed texts at once, for the view's own rules.
MvTfaOperations fixedOps(QString changeAllowed, QString prepare = {}) {
  MvTfaOperations ops;
  ops.prepare = [prepare](MvTfaOperations::Answer a) { a(prepare); };
  ops.changeAllowed = [changeAllowed](MvTfaOperations::Answer a) { a(changeAllowed); };
  ops.newSetup = [] { return MvTfaSetup{"ABCDEFGHIJ", "otpauth://totp/x?secret=ABCDEFGHIJ"}; };
  ops.enable = [](const QString&, const QString&, const QString&, MvTfaOperations::Answer a) {
    a(QString());
  };
  ops.disable = [](MvTfaOperations::Answer a) { a(QString()); };
  return ops;
}

bool idle(MvTfaSettingView& view) {
  return QTest::qWaitFor([&] { return !view.busy(); }, 5000);
}

QString codeNow(const QString& secret) {
  return QString::fromStdString(
      sim::totpCode(secret.toStdString(), QDateTime::currentSecsSinceEpoch()));
}

QStringList textsIn(QWidget* root) {
  QStringList out;
  for (auto* t : root->findChildren<kit::MvText*>()) out << t->text();
  return out;
}

// A shown window with a dialog manager drawing in it.
struct Window {
  QWidget root;
  kit::OverlayDialogManager manager;
  Window() {
    root.resize(900, 700);
    root.show();
    manager.setScope(kit::KitScope::attach(&root));
    manager.setOverlayState(kit::KitScope::attach(&root)->rootOverlay());
  }
};

}  // namespace

class HostSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { kit::MyTheme::loadFonts(); }

  // ------------------------------------------------------------ two-factor

  void keyGroups_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ten") << "ABCDEFGHIJ" << "ABCD EFGH IJ";
    QTest::newRow("eight") << "ABCDEFGH" << "ABCD EFGH";
    QTest::newRow("empty") << "" << "";
  }
  void keyGroups() {
    QFETCH(QString, key);
    QFETCH(QString, shown);
    QCOMPARE(mvTfaKeyGroups(key), shown);
  }

  void setupJson_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    QTest::newRow("both") << R"({"secret":"S","uri":"otpauth://x"})" << true;
    QTest::newRow("uri missing") << R"({"secret":"S"})" << false;
    QTest::newRow("secret not text") << R"({"secret":5,"uri":"u"})" << false;
    QTest::newRow("not json") << "nope" << false;
  }
  void setupJson() {
    QFETCH(QString, json);
    QFETCH(bool, ok);
    QCOMPARE(MvTfaSetup::fromJson(json).has_value(), ok);
  }

  void changeAllowedAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");  // empty: the setup shows
    QTest::newRow("zero is an epoch") << "0" << "";
    QTest::newRow("empty") << ""
                           << "Two-factor authentication could not be changed. Nothing was changed.";
    QTest::newRow("Error") << "Error"
                           << "Two-factor authentication could not be changed. Nothing was changed.";
    QTest::newRow("a refusal key") << "Only an administrator can change this."
                                   << "Only an administrator can change this.";
  }
  void changeAllowedAnswers() {
    QFETCH(QString, answer);
    QFETCH(QString, error);
    MvTfaSettingView view("off", true, fixedOps(answer));
    view.startSetup();
    QVERIFY(idle(view));
    QCOMPARE(view.setupShown(), error.isEmpty());
    QCOMPARE(view.errorText(), error);
  }

  void unparsableSetupChangesNothing() {
    MvTfaOperations ops = fixedOps("7");
    ops.newSetup = [] { return std::nullopt; };
    MvTfaSettingView view("off", true, ops);
    view.startSetup();
    QVERIFY(idle(view));
    QVERIFY(!view.setupShown());
    QCOMPARE(view.errorText(),
             QString("Two-factor authentication could not be changed. Nothing was changed."));
  }

  void facesByState_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("canChange");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("off") << "off" << true << QStringList{"Set up"};
    QTest::newRow("on") << "on" << true << QStringList{"Issue a new QR code", "Turn off"};
    QTest::newRow("broken") << "broken" << true << QStringList{"Issue a new QR code", "Turn off"};
    QTest::newRow("no permission") << "on" << false << QStringList{};
    QTest::newRow("unknown") << "" << false << QStringList{"Try again"};
  }
  void facesByState() {
    QFETCH(QString, state);
    QFETCH(bool, canChange);
    QFETCH(QStringList, buttons);
    MvTfaSettingView view(state, canChange, fixedOps("1"));
    for (const char* label : {"Set up", "Issue a new QR code", "Turn off", "Try again"})
      QCOMPARE(view.button(label) != nullptr, buttons.contains(label));
    const bool adminNote = textsIn(&view).contains(
        "This computer's service accepts this change only from an administrator account.");
    QCOMPARE(adminNote, !state.isEmpty() && !canChange);
  }

  void setupAgainstTheCore() {
    SimEngine sim;
    RecordedOps rec;
    MvTfaSettingView view("off", true, rec.wrap(mvTfaCoreOperations(sim.engine())));
    view.resize(480, 700);
    view.show();
    view.button("Set up")->setFocus();
    QTest::keyClick(view.button("Set up"), Qt::Key_Space);
    QVERIFY(idle(view));
    QCOMPARE(rec.calls, (QStringList{"changeAllowed", "prepare", "changeAllowed", "newSetup"}));
    QVERIFY(view.setupShown());
    const MvTfaSetup setup = *view.setup();
    QVERIFY(!textsIn(&view).contains("Codes from the old QR code will stop working."));

    // The QR code holds the setup's URI; the key is shown in groups.
    auto* qr = view.findChild<kit::MvQrCode*>("mv-tfa-qr");
    QVERIFY(qr);
    QCOMPARE(decodeQr(qr->grab().toImage()), QStringList{setup.uri});
    QCOMPARE(view.findChild<QLabel*>("mv-tfa-key")->text(), mvTfaKeyGroups(setup.secret));

    // Five digits: refused here, nothing called.
    view.codeInput()->setText("12345");
    rec.calls.clear();
    view.turnOn();
    QCOMPARE(view.errorText(), QString("The code is 6 digits."));
    QVERIFY(rec.calls.isEmpty());

    // A wrong code: the core refuses, the setup stays for another try.
    const QString right = codeNow(setup.secret);
    view.codeInput()->setText(right == "000000" ? "111111" : "000000");
    view.turnOn();
    QVERIFY(idle(view));
    QVERIFY(view.setupShown());
    QVERIFY(!view.errorText().isEmpty());
    QVERIFY(rec.changed.isEmpty());

    // The app's code, typed in two groups: on, with the epoch of the second call.
    view.codeInput()->setText(right.left(3) + " " + right.mid(3));
    QTest::keyClick(view.codeInput()->field(), Qt::Key_Return);
    QVERIFY(idle(view));
    QVERIFY2(view.errorText().isEmpty(), qPrintable(view.errorText()));
    QVERIFY(!view.setupShown());
    QCOMPARE(rec.changed, QList<bool>{true});
    QCOMPARE(rec.enabledEpoch, QString("2"));
    QCOMPARE(rec.calls, (QStringList{"prepare", "enable", "prepare", "enable"}));
  }

  void someoneConnectedEndsTheSetup() {
    SimEngine sim;
    QVERIFY(sim.set("tfa_state", R"("broken")"));
    RecordedOps rec;
    MvTfaSettingView view("broken", true, rec.wrap(mvTfaCoreOperations(sim.engine())));
    view.startSetup();
    QVERIFY(idle(view));
    QVERIFY(view.setupShown());
    QVERIFY(textsIn(&view).contains("Codes from the old QR code will stop working."));
    QVERIFY(sim.set("incoming_connection", "true"));
    view.codeInput()->setText(codeNow(view.setup()->secret));
    view.turnOn();
    QVERIFY(idle(view));
    QCOMPARE(view.errorText(), kSomeoneConnected);
    QVERIFY(!view.setupShown());
    QVERIFY(rec.changed.isEmpty());
  }

  void enableErrorKeepsTheSetup() {
    SimEngine sim;
    sim.setResultCode("main_tfa_enable", "Error");
    MvTfaSettingView view("off", true, mvTfaCoreOperations(sim.engine()));
    view.startSetup();
    QVERIFY(idle(view));
    view.codeInput()->setText("123456");
    view.turnOn();
    QVERIFY(idle(view));
    QVERIFY(view.setupShown());
    QCOMPARE(view.errorText(),
             QString("Two-factor authentication could not be changed. Nothing was changed."));
  }

  void preparationRefused() {
    SimEngine sim;
    sim.setResultCode("main_tfa_prepare", "cancelled");
    RecordedOps rec;
    MvTfaSettingView view("off", true, rec.wrap(mvTfaCoreOperations(sim.engine())));
    view.startSetup();
    QVERIFY(idle(view));
    QVERIFY(!view.setupShown());
    QCOMPARE(view.errorText(),
             QString("Administrator confirmation was cancelled. The setting was not changed."));
    QCOMPARE(rec.calls, (QStringList{"changeAllowed", "prepare"}));
  }

  void turnOff_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
  }
  void turnOff() {
    QFETCH(bool, confirmed);
    SimEngine sim;
    QVERIFY(sim.set("tfa_state", R"("on")"));
    RecordedOps rec;
    rec.confirmAnswer = confirmed;
    MvTfaSettingView view("on", true, rec.wrap(mvTfaCoreOperations(sim.engine())));
    view.turnOff();
    QVERIFY(QTest::qWaitFor([&] { return rec.calls.contains("confirm"); }, 5000));
    QVERIFY(idle(view));
    if (!confirmed) {
      QCOMPARE(rec.calls, (QStringList{"prepare", "confirm"}));
      QVERIFY(rec.changed.isEmpty());
      return;
    }
    QVERIFY(QTest::qWaitFor([&] { return !rec.changed.isEmpty(); }, 5000));
    QCOMPARE(rec.calls, (QStringList{"prepare", "confirm", "prepare", "disable"}));
    QCOMPARE(rec.changed, QList<bool>{false});
    QVERIFY(view.errorText().isEmpty());
  }

  void turnOffAsksInTheWindow() {
    MvTfaOperations ops = fixedOps("1");
    bool disabled = false;
    ops.disable = [&](MvTfaOperations::Answer a) {
      disabled = true;
      a(QString());
    };
    Window w;
    auto* view = new MvTfaSettingView("on", true, ops, &w.root);
    view->show();
    view->turnOff();
    QVERIFY(QTest::qWaitFor([&] { return w.root.findChild<QWidget*>("dialogButton:Turn off"); }, 5000));
    auto* yes = qobject_cast<kit::MvBtn*>(w.root.findChild<QWidget*>("dialogButton:Turn off"));
    yes->setFocus();
    QTest::keyClick(yes, Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return disabled; }, 5000));
  }

  // ------------------------------------------------------------ permanent password

  void passwordValidation_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("confirmationError");
    QTest::addColumn<QString>("sent");  // empty: no call
    QTest::newRow("five and spaces") << " 12345  " << " 12345  "
                                     << "Too short, at least 6 characters." << "" << "";
    QTest::newRow("six and a trailing space") << "abc123 " << "abc123" << "" << "" << "abc123";
    QTest::newRow("confirmation with a space") << "abc123" << "abc123 " << "" << "" << "abc123";
    QTest::newRow("not identical") << "abc123" << "abc124" << ""
                                   << "The confirmation is not identical." << "";
  }
  void passwordValidation() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, passwordError);
    QFETCH(QString, confirmationError);
    QFETCH(QString, sent);
    QStringList calls;
    MvSetPasswordForm form(true, [&](const QString& p, MvSetPasswordForm::Answer a) {
      calls << p;
      a(QString());
    }, {}, QString());
    std::unique_ptr<QWidget> dialog(form.build([] {}));
    form.passwordField()->setText(password);
    form.confirmationField()->setText(confirmation);
    form.submit();
    QCOMPARE(form.passwordError(), passwordError);
    QCOMPARE(form.confirmationError(), confirmationError);
    QCOMPARE(calls, sent.isEmpty() ? QStringList{} : QStringList{sent});
  }

  void consent() {
    SimEngine sim;
    const MvSetPasswordDeps deps = mvSetPasswordDepsFor(sim.engine());
    deps.setLocalOption("mirvan-unattended-consent-ack", "Y");
    QVERIFY(QTest::qWaitFor([&] { return deps.localOption("mirvan-unattended-consent-ack") == "Y"; }, 5000));
    for (bool withMethod : {false, true}) {
      Window w;
      setPasswordDialog(w.manager, deps,
                        withMethod ? std::optional<QString>("use-permanent-password") : std::nullopt,
                        {});
      auto* box = w.root.findChild<QCheckBox*>("mv-set-password-consent");
      QVERIFY(box);
      // Asked afresh when the verification method switches too.
      QCOMPARE(box->isChecked(), !withMethod);
      w.manager.dismissAll();
    }
    MvSetPasswordForm form(false, [](const QString&, MvSetPasswordForm::Answer a) { a({}); }, {},
                           "abcdef");
    std::unique_ptr<QWidget> dialog(form.build([] {}));
    form.submit();
    QVERIFY(form.consentWarning());
    form.toggleConsent();
    QVERIFY(!form.consentWarning());
    QVERIFY(form.consentTicked());
  }

  void setsThePasswordThroughTheCore_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("withMethod");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "" << false << "";
    QTest::newRow("success with method") << "" << true << "";
    QTest::newRow("cancelled") << "cancelled" << false
                               << "Administrator confirmation was cancelled. The setting was not changed.";
    QTest::newRow("partial") << "partial" << true
                             << "Only some of the settings were changed. Check them and save again.";
    QTest::newRow("unavailable") << "unavailable" << false
                                 << "Administrator confirmation is not available on this computer. "
                                    "The setting was not changed.";
    QTest::newRow("Cancelled is no known code") << "Cancelled" << false
                                                << "The Zolta service did not accept the change. The "
                                                   "setting was not changed.";
  }
  void setsThePasswordThroughTheCore() {
    QFETCH(QString, code);
    QFETCH(bool, withMethod);
    QFETCH(QString, message);
    SimEngine sim;
    const char* fn = withMethod ? "main_set_permanent_password_with_method_checked"
                                : "main_set_permanent_password_checked";
    if (!code.isEmpty()) sim.setResultCode(fn, code.toUtf8().constData());
    FRB::mainSetPermanentPassword("oldpass1");
    Window w;
    std::optional<bool> result;
    setPasswordDialog(w.manager, mvSetPasswordDepsFor(sim.engine()),
                      withMethod ? std::optional<QString>("use-permanent-password") : std::nullopt,
                      [&](bool r) { result = r; });
    auto* field = w.root.findChild<QLineEdit*>("mv-set-password");
    QVERIFY(field);
    // Filled with the current password, hidden, and not to be copied or dragged out.
    QCOMPARE(field->text(), QString("oldpass1"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(!field->dragEnabled());
    field->setText("newpass1 ");
    w.root.findChild<QLineEdit*>("mv-set-password-confirm")->setText("newpass1");
    if (!withMethod) {
      // No consent recorded yet: it must be ticked.
      w.root.findChild<QCheckBox*>("mv-set-password-consent")->click();
    } else {
      w.root.findChild<QCheckBox*>("mv-set-password-consent")->click();
    }
    auto* ok = qobject_cast<kit::MvBtn*>(w.root.findChild<QWidget*>("dialogButton:OK"));
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return sim.callCount(fn) == 1; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return mvSetPasswordDepsFor(sim.engine()).localOption(
                                         "mirvan-unattended-consent-ack") == "Y"; }, 5000));
    if (code.isEmpty()) {
      QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
      QCOMPARE(result, std::optional<bool>(true));
      QCOMPARE(FRB::mainGetPermanentPassword(), QString("newpass1"));
      if (withMethod)
        QCOMPARE(FRB::mainGetOption("verification-method"), QString("use-permanent-password"));
      return;
    }
    QVERIFY(QTest::qWaitFor([&] { return textsIn(&w.root).contains(message); }, 5000));
    QVERIFY(!result.has_value());
    QCOMPARE(FRB::mainGetPermanentPassword(), QString("oldpass1"));
    auto* cancel = qobject_cast<kit::MvBtn*>(w.root.findChild<QWidget*>("dialogButton:Cancel"));
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Space);
    QCOMPARE(result, std::optional<bool>(false));
  }

  void okWithoutTypingAndOnlyOnceWhileRunning() {
    QStringList calls;
    MvSetPasswordForm::Answer pending;
    MvSetPasswordForm form(true, [&](const QString& p, MvSetPasswordForm::Answer a) {
      calls << p;
      pending = a;
    }, {}, "current1");
    std::unique_ptr<QWidget> dialog(form.build([] {}));
    form.submit();
    form.submit();  // the first call's administrator prompt is still open
    QCOMPARE(calls, QStringList{"current1"});
    pending(QString("cancelled"));
    form.submit();
    QCOMPARE(calls.size(), 2);
  }

  // ------------------------------------------------------------ forget button

  void forgetButton() {
    SimEngine sim;
    FRB::mainSetPeerOption("123456789", "password-remembered", "Y");
    QVERIFY(MvForgetPasswordButton::savedFor("123456789"));
    QVERIFY(!MvForgetPasswordButton::savedFor("555000111"));
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    int forgotten = 0;
    auto* labelled = new MvForgetPasswordButton("123456789", true, true, [&] { ++forgotten; });
    auto* hidden = new MvForgetPasswordButton("123456789", false, false, [&] { ++forgotten; });
    auto* square = new MvForgetPasswordButton("555000111", true, false, [&] { ++forgotten; });
    row->addWidget(labelled);
    row->addWidget(hidden);
    row->addWidget(square);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(hidden->width(), 0);
    QCOMPARE(hidden->isVisible(), false);
    QCOMPARE(square->findChild<QWidget*>("mv-forget-password")->size(), QSize(28, 28));

    labelled->press();
    QVERIFY(!MvForgetPasswordButton::savedFor("123456789"));
    QCOMPARE(forgotten, 1);
    // A peer without a remembered password: still a success.
    QTest::mouseClick(square->findChild<QWidget*>("mv-forget-password"), Qt::LeftButton);
    QCOMPARE(forgotten, 2);
    QCOMPARE(textsIn(&window).count("Successful"), 2);

    sim.failCall("main_forget_password");
    sim.failCall("main_peer_has_password");
    QVERIFY(!MvForgetPasswordButton::savedFor("123456789"));
    labelled->press();
    QCOMPARE(forgotten, 2);
    QVERIFY(textsIn(&window).contains("Failed"));
  }
};

MV_QTEST_MAIN(HostSettingsTest)
#include "host_settings_test.moc"
