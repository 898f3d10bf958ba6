// Sign-in: the plain functions that read the cloud's answers, and the dialog end
// to end against the fake cloud account over TLS.
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "cloud_fixture.h"
#include "common/atoms.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "sim_totp.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

const char* kindOf(const MvLoginAnswer& a) {
  static const char* names[] = {"token",   "needs-code", "refused",  "code-wrong",
                                "expired", "locked",     "throttled"};
  return names[a.index()];
}

// A short text of an answer's payload, to compare in tables.
QString detailOf(const MvLoginAnswer& a) {
  if (auto* t = std::get_if<MvLoginToken>(&a)) return t->token;
  if (auto* n = std::get_if<MvLoginNeedsCode>(&a))
    return n->challenge + (n->recoveryAllowed ? "+recovery" : "");
  if (auto* r = std::get_if<MvLoginRefused>(&a)) return r->message;
  if (auto* w = std::get_if<MvLoginCodeWrong>(&a)) return QString::number(w->attemptsLeft);
  if (auto* l = std::get_if<MvLoginLocked>(&a)) return l->dayLock ? "day" : "short";
  return {};
}

constexpr const char* kSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

// One dialog wired to the fake cloud, with what it did recorded.
struct DialogRun {
  CloudFixture& cloud;
  QStringList stored;   // tokens handed to the core
  QStringList toasts;
  QStringList opened;
  std::optional<bool> result;
  std::unique_ptr<MvSignInDialog> dialog;

  explicit DialogRun(CloudFixture& c, int timeoutMs = 20000) : cloud(c) {
    dialog = std::make_unique<MvSignInDialog>(deps(timeoutMs), [this](bool r) { result = r; });
    dialog->resize(500, 520);
  }

  MvSignInDeps deps(int timeoutMs) {
    MvSignInDeps d;
    const QString url = cloud.url();
    d.siteUrl = [url](QObject* owner, std::function<void(QString)> done) {
      QTimer::singleShot(0, owner, [done, url] { done(url); });
    };
    d.roots = [this] { return cloud.roots(); };
    d.storeToken = [this](const QString& token, std::function<void()> done) {
      stored << token;
      if (done) done();
    };
    d.openUrl = [this](const QString& u) { opened << u; };
    d.toast = [this](const QString& t) { toasts << t; };
    d.timeoutMs = timeoutMs;
    return d;
  }

  void type(const QString& email, const QString& password) {
    dialog->emailInput()->setText(email);
    dialog->passwordInput()->setText(password);
  }
  // Presses the primary button and waits for the answer.
  bool press() {
    dialog->primaryButton()->setFocus();
    QTest::keyClick(dialog->primaryButton(), Qt::Key_Space);
    return QTest::qWaitFor([&] { return !dialog->busy() || result.has_value(); }, 15000);
  }
  bool code(const QString& typed) {
    dialog->codeInput()->setText(typed);
    return press();
  }
};

}  // namespace

class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { kit::MyTheme::loadFonts(); }

  // ------------------------------------------------------------ plain functions

  void signInBody() {
    const QJsonObject body = mvSignInBody(" a@b.c ", " secret ");
    QCOMPARE(body.value("email").toString(), QString(" a@b.c "));
    QCOMPARE(body.value("password").toString(), QString(" secret "));
    QCOMPARE(body.value("version").toString(), QString(MIRVAN_VERSION));
  }

  void passwordAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail");
    QTest::newRow("token") << 200 << QByteArray(R"({"access_token":"t1"})") << "token" << "t1";
    QTest::newRow("200 without token")
        << 200 << QByteArray(R"({})") << "refused" << "No token in server response";
    QTest::newRow("200 empty token")
        << 200 << QByteArray(R"({"access_token":""})") << "refused" << "No token in server response";
    QTest::newRow("200 not json") << 200 << QByteArray("ok") << "refused"
                                  << "No token in server response";
    QTest::newRow("two-factor with recovery")
        << 400 << QByteArray(R"({"tfa_required":true,"challenge":"c1","methods":["totp","recovery"]})")
        << "needs-code" << "c1+recovery";
    QTest::newRow("two-factor app only")
        << 400 << QByteArray(R"({"tfa_required":true,"challenge":"c1","methods":["totp"]})")
        << "needs-code" << "c1";
    QTest::newRow("two-factor, empty challenge")
        << 400 << QByteArray(R"({"tfa_required":true,"challenge":"","detail":"Bad"})") << "refused"
        << "Bad";
    QTest::newRow("tfa_required as text is no two-factor")
        << 400 << QByteArray(R"({"tfa_required":"true","challenge":"c"})") << "refused"
        << "Sign-in failed";
    QTest::newRow("detail") << 401 << QByteArray(R"({"detail":"Wrong password"})") << "refused"
                            << "Wrong password";
    QTest::newRow("null detail") << 401 << QByteArray(R"({"detail":null})") << "refused"
                                 << "Sign-in failed";
    QTest::newRow("html 502") << 502 << QByteArray("<html>bad gateway</html>") << "refused"
                              << "Sign-in failed (HTTP 502)";
  }
  void passwordAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    const MvLoginAnswer a = mvReadPasswordAnswer(status, body);
    QCOMPARE(QString(kindOf(a)), kind);
    QCOMPARE(detailOf(a), detail);
  }

  void codeAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail");
    QTest::newRow("token") << 200 << QByteArray(R"({"access_token":"t2"})") << "token" << "t2";
    QTest::newRow("wrong, 2 left")
        << 400 << QByteArray(R"({"error":"code_invalid","attempts_left":2})") << "code-wrong" << "2";
    QTest::newRow("wrong, count missing")
        << 400 << QByteArray(R"({"error":"code_invalid"})") << "code-wrong" << "0";
    QTest::newRow("wrong, count not integer")
        << 400 << QByteArray(R"({"error":"code_invalid","attempts_left":"3"})") << "code-wrong"
        << "0";
    QTest::newRow("wrong, count fractional")
        << 400 << QByteArray(R"({"error":"code_invalid","attempts_left":1.5})") << "code-wrong"
        << "0";
    QTest::newRow("expired") << 400 << QByteArray(R"({"error":"challenge_invalid"})") << "expired"
                             << "";
    QTest::newRow("day lock") << 403 << QByteArray(R"({"error":"locked","lock":"24h"})")
                              << "locked" << "day";
    QTest::newRow("short lock") << 403 << QByteArray(R"({"error":"locked","lock":"15m"})")
                                << "locked" << "short";
    QTest::newRow("lock without kind") << 403 << QByteArray(R"({"error":"locked"})") << "locked"
                                       << "short";
    QTest::newRow("429 carrying a lock is a lock")
        << 429 << QByteArray(R"({"error":"locked","lock":"24h"})") << "locked" << "day";
    QTest::newRow("429") << 429 << QByteArray(R"({"detail":"slow down"})") << "throttled" << "";
    QTest::newRow("other") << 500 << QByteArray(R"({"detail":"oops"})") << "refused" << "oops";
  }
  void codeAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    const MvLoginAnswer a = mvReadCodeAnswer(status, body);
    QCOMPARE(QString(kindOf(a)), kind);
    QCOMPARE(detailOf(a), detail);
  }

  void normalizesCodes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");  // empty: refused
    QTest::newRow("six digits") << "123456" << "123456";
    QTest::newRow("two groups") << "123 456" << "123456";
    QTest::newRow("tabs and newlines") << "\t12 34\n56 " << "123456";
    QTest::newRow("recovery") << "ABCDE-12345" << "ABCDE-12345";
    QTest::newRow("recovery, case kept") << "abCde-1x345" << "abCde-1x345";
    QTest::newRow("ten without hyphen") << "abcde12345" << "abcde-12345";
    QTest::newRow("five digits") << "12345" << "";
    QTest::newRow("seven digits") << "1234567" << "";
    QTest::newRow("hyphen after four") << "ABCD-123456" << "";
    QTest::newRow("punctuation") << "ABCDE-1234!" << "";
    QTest::newRow("six letters") << "abcdef" << "";
    QTest::newRow("empty") << "" << "";
  }
  void normalizesCodes() {
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(mvNormalizeTfaCode(typed).value_or(QString()), sent);
  }

  // ------------------------------------------------------------ dialog

  void signsInWithPassword() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"anna@example.test", " pw ", "Anna", "anna", {}, {}});
    DialogRun run(cloud);
    run.type("  anna@example.test ", " pw ");  // e-mail trimmed, password as typed
    QVERIFY(run.press());
    QCOMPARE(run.result, std::optional<bool>(true));
    QCOMPARE(run.stored.size(), 1);
    QVERIFY(cloud.account.tokenValid(run.stored.first()));
    QCOMPARE(run.toasts, QStringList{"Signed in"});
    const auto sent = cloud.server.requests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().path, QByteArray("/api/login/"));
    const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
    QCOMPARE(body.value("email").toString(), QString("anna@example.test"));
    QCOMPARE(body.value("password").toString(), QString(" pw "));
    QVERIFY(sent.first().header("authorization").isEmpty());
  }

  void refusalsStayInTheDialog() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"anna@example.test", "pw", "Anna", "anna", {}, {}});
    DialogRun run(cloud);
    run.type("", "pw");
    run.dialog->submit();
    QCOMPARE(run.dialog->errorText(), QString("Email and password are required"));
    QVERIFY(cloud.server.requests().isEmpty());
    run.type("anna@example.test", "wrong");
    QVERIFY(run.press());
    QCOMPARE(run.dialog->errorText(), QString("Wrong email or password"));
    QVERIFY(!run.result.has_value());
    // "Forgot password?" opens the reset page and keeps the dialog.
    run.dialog->forgotButton()->setFocus();
    QTest::keyClick(run.dialog->forgotButton(), Qt::Key_Space);
    QCOMPARE(run.opened, QStringList{mvBuiltinCloudAddress() + "/account/reset"});
    QVERIFY(!run.result.has_value());
    run.dialog->createAccountButton()->setFocus();
    QTest::keyClick(run.dialog->createAccountButton(), Qt::Key_Space);
    QCOMPARE(run.opened.last(), mvBuiltinCloudAddress() + "/account/register");
    QCOMPARE(run.result, std::optional<bool>(false));
  }

  void twoFactorWithAppCodeAndRecoveryCode() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"boris@example.test", "pw", "", "", kSecret, {"ABCDE-12345"}});
    for (const QString& kind : {QString("app"), QString("recovery")}) {
      DialogRun run(cloud);
      run.type("boris@example.test", "pw");
      QVERIFY(run.press());
      QVERIFY(run.dialog->inCodeStep());
      QCOMPARE(run.dialog->titleText(), QString("Two-factor authentication"));
      QCOMPARE(run.dialog->primaryButton()->label(), QString("Verify"));
      QCOMPARE(run.dialog->secondaryButton()->label(), QString("Back"));
      if (kind == "app") {
        const QString code = QString::fromStdString(sim::totpCode(kSecret, cloud.now.load()));
        QVERIFY(run.code(code.left(3) + " " + code.mid(3)));
      } else {
        QVERIFY(run.code("abcde12345"));  // case of the letters is the cloud's business
        QVERIFY2(run.result.has_value(), qPrintable(run.dialog->errorText()));
      }
      QCOMPARE(run.result, std::optional<bool>(true));
      QCOMPARE(run.stored.size(), 1);
      QVERIFY(cloud.account.tokenValid(run.stored.first()));
    }
    // A recovery code is spent once used.
    DialogRun again(cloud);
    again.type("boris@example.test", "pw");
    QVERIFY(again.press());
    QVERIFY(again.code("ABCDE-12345"));
    QCOMPARE(again.dialog->errorText(), QString("Wrong code. Attempts left: 4"));
  }

  void wrongCodesCountDownToThePasswordStep() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"boris@example.test", "pw", "", "", kSecret, {}});
    FakeCloudAccount::Limits limits;
    limits.attemptsPerChallenge = 2;
    cloud.account.setLimits(limits);
    DialogRun run(cloud);
    run.type("boris@example.test", "pw");
    QVERIFY(run.press());
    QVERIFY(run.dialog->codeInput()->text().isEmpty());
    // Refused before any request: no code of six digits or a recovery form.
    const int before = cloud.server.requests().size();
    run.dialog->codeInput()->setText("12345");
    run.dialog->submitCode();
    QCOMPARE(run.dialog->errorText(),
             QString("The code is 6 digits, or a recovery code like XXXXX-XXXXX."));
    QCOMPARE(cloud.server.requests().size(), before);
    QVERIFY(run.code("000000"));
    QCOMPARE(run.dialog->errorText(), QString("Wrong code. Attempts left: 1"));
    QVERIFY(run.dialog->codeInput()->text().isEmpty());
    QVERIFY(run.code("000001"));
    QVERIFY(!run.dialog->inCodeStep());
    QCOMPARE(run.dialog->errorText(), QString("Too many wrong codes. Enter your password again."));
    QCOMPARE(run.dialog->emailInput()->text(), QString("boris@example.test"));
    QVERIFY(run.dialog->passwordInput()->text().isEmpty());
  }

  void expiredChallengeAndBack() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"boris@example.test", "pw", "", "", kSecret, {}});
    DialogRun run(cloud);
    run.type("boris@example.test", "pw");
    QVERIFY(run.press());
    cloud.now += 301;
    QVERIFY(run.code(QString::fromStdString(sim::totpCode(kSecret, cloud.now.load()))));
    QVERIFY(!run.dialog->inCodeStep());
    QCOMPARE(run.dialog->errorText(),
             QString("This sign-in attempt has expired. Enter your password again."));
    // "Back" keeps the e-mail and clears the rest, error included.
    run.type("boris@example.test", "pw");
    QVERIFY(run.press());
    run.dialog->codeInput()->setText("1");
    run.dialog->submitCode();
    QVERIFY(!run.dialog->errorText().isEmpty());
    run.dialog->secondaryButton()->setFocus();
    QTest::keyClick(run.dialog->secondaryButton(), Qt::Key_Space);
    QVERIFY(!run.dialog->inCodeStep());
    QVERIFY(run.dialog->errorText().isEmpty());
    QVERIFY(run.dialog->passwordInput()->text().isEmpty());
    QVERIFY(run.dialog->codeInput()->text().isEmpty());
    QCOMPARE(run.dialog->emailInput()->text(), QString("boris@example.test"));
    QVERIFY(!run.result.has_value());
  }

  void locksAndThrottling_data() {
    QTest::addColumn<QStringList>("recovery");   // the user's recovery codes
    QTest::addColumn<QString>("lock");           // which limit is hit
    QTest::addColumn<QString>("lastCode");       // what is sent when locked
    QTest::addColumn<QString>("message");
    QTest::newRow("day lock, recovery allowed")
        << QStringList{"ABCDE-12345"} << "day" << "000000"
        << "Too many codes from the app today. Try again tomorrow or use a recovery code.";
    QTest::newRow("day lock, app only")
        << QStringList{} << "day" << "000000" << "Too many codes from the app today. Try again tomorrow.";
    QTest::newRow("short lock, app code")
        << QStringList{"ABCDE-12345"} << "short" << "000000"
        << "Too many attempts. Try again in 15 minutes or use a recovery code.";
    QTest::newRow("short lock after a recovery code")
        << QStringList{"ABCDE-12345"} << "short-recovery" << "ZZZZZ-99999"
        << "Too many attempts. Try again in 15 minutes.";
    QTest::newRow("short lock, app only")
        << QStringList{} << "short" << "000000" << "Too many attempts. Try again in 15 minutes.";
    QTest::newRow("throttled") << QStringList{} << "throttle" << "000000"
                               << "Too many requests. Wait a minute and try again.";
  }
  void locksAndThrottling() {
    QFETCH(QStringList, recovery);
    QFETCH(QString, lock);
    QFETCH(QString, lastCode);
    QFETCH(QString, message);
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"boris@example.test", "pw", "", "", kSecret, recovery});
    FakeCloudAccount::Limits limits;
    limits.attemptsPerChallenge = 100;
    if (lock == "day") limits.dayLockAfter = 2;
    if (lock.startsWith("short")) limits.shortLockAfter = 2;
    if (lock == "throttle") limits.throttlePerMinute = 2;
    cloud.account.setLimits(limits);
    DialogRun run(cloud);
    run.type("boris@example.test", "pw");
    QVERIFY(run.press());
    const QString wrong = lock == "short-recovery" ? "YYYYY-00000" : "000000";
    QVERIFY(run.code(wrong));
    QVERIFY(run.code(wrong));
    QVERIFY(run.code(lastCode));
    QCOMPARE(run.dialog->errorText(), message);
    QVERIFY(run.dialog->inCodeStep());
    QVERIFY(run.dialog->codeInput()->text().isEmpty() || lock == "throttle");
  }

  void timesOut() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"anna@example.test", "pw", "Anna", "anna", {}, {}});
    cloud.account.setAnswerDelayMs(3000);
    // Long enough for the request to reach the server on a loaded machine
    // under the sanitizers, well short of the held answer.
    DialogRun run(cloud, 1000);
    run.type("anna@example.test", "pw");
    QVERIFY(run.dialog->primaryButton()->label() == "Sign in");
    run.dialog->submit();
    QVERIFY(run.dialog->busy());
    QCOMPARE(run.dialog->primaryButton()->label(), QString("Signing in…"));
    run.dialog->submit();  // ignored while busy
    QVERIFY(QTest::qWaitFor([&] { return !run.dialog->busy(); }, 10000));
    QCOMPARE(run.dialog->errorText(), QString("Connection timed out"));
    QCOMPARE(cloud.server.requests().size(), 1);
    QVERIFY(!run.result.has_value());
  }

  void refusedCertificateIsASignInError() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    DialogRun run(cloud);
    run.dialog.reset();
    MvSignInDeps deps = run.deps(20000);
    deps.roots = [] { return std::vector<QByteArray>{}; };
    MvSignInDialog dialog(deps, [](bool) {});
    dialog.emailInput()->setText("a@b.c");
    dialog.passwordInput()->setText("pw");
    dialog.submit();
    QVERIFY(QTest::qWaitFor([&] { return !dialog.busy(); }, 10000));
    QVERIFY2(dialog.errorText().startsWith("Sign-in error: "), qPrintable(dialog.errorText()));
  }

  // The answer arrives after the dialog was closed: nothing is shown, the token
  // is still stored, and the result given stays.
  void lateAnswerAfterClose() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"anna@example.test", "pw", "Anna", "anna", {}, {}});
    cloud.account.setAnswerDelayMs(300);
    QWidget window;
    window.resize(800, 600);
    window.show();
    kit::OverlayDialogManager manager(kit::KitScope::attach(&window));
    manager.setOverlayState(kit::KitScope::attach(&window)->rootOverlay());
    DialogRun recorder(cloud);
    recorder.dialog.reset();
    std::optional<bool> result;
    showMirvanSignInDialog(manager, recorder.deps(20000), [&](bool r) { result = r; });
    auto* dialog = window.findChild<MvSignInDialog*>();
    QVERIFY(dialog);
    dialog->emailInput()->setText("anna@example.test");
    dialog->passwordInput()->setText("pw");
    dialog->submit();
    QVERIFY(requested(cloud.server, 1));
    manager.dismissAll();
    QCOMPARE(result, std::optional<bool>(false));
    QVERIFY(QTest::qWaitFor([&] { return !recorder.stored.isEmpty(); }, 10000));
    QVERIFY(cloud.account.tokenValid(recorder.stored.first()));
    QVERIFY(recorder.toasts.isEmpty());
    QCOMPARE(result, std::optional<bool>(false));
  }

  // Shown over a window, as the account block opens it: what the user types at
  // once goes into the first field of each step, and each step's messages fit
  // the dialog without a scroll bar (the code step's error, the password step's
  // links after Back).
  void eachStepTakesTheTypingAndFitsItsMessages() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"boris@example.test", "pw", "", "", kSecret, {}});
    QWidget window;
    window.resize(900, 700);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    kit::OverlayDialogManager manager(kit::KitScope::attach(&window));
    manager.setOverlayState(kit::KitScope::attach(&window)->rootOverlay());
    DialogRun recorder(cloud);
    recorder.dialog.reset();
    showMirvanSignInDialog(manager, recorder.deps(20000), [](bool) {});
    auto* dialog = window.findChild<MvSignInDialog*>();
    QVERIFY(dialog);
    auto* scroll = dialog->findChild<QScrollArea*>();
    QVERIFY(scroll);
    auto turns = [] {
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    };
    auto typeHere = [&](const QString& text) {
      QWidget* focused = QApplication::focusWidget();
      QVERIFY2(focused, "no field has the focus");
      QTest::keyClicks(focused, text);
    };
    auto fits = [&] { return scroll->verticalScrollBar()->maximum() == 0; };
    turns();
    typeHere("boris@example.test");
    QCOMPARE(dialog->emailInput()->text(), QString("boris@example.test"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // on to the password
    typeHere("pw");
    QCOMPARE(dialog->passwordInput()->text(), QString("pw"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return dialog->inCodeStep() && !dialog->busy(); }, 15000));
    turns();
    typeHere("000000");
    QCOMPARE(dialog->codeInput()->text(), QString("000000"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->busy(); }, 15000));
    turns();
    QVERIFY(dialog->errorText().startsWith("Wrong code. Attempts left: "));
    QVERIFY(fits());
    typeHere("1");
    QCOMPARE(dialog->codeInput()->text(), QString("1"));
    dialog->codeInput()->field()->clear();
    typeHere("12345");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // refused at once
    turns();
    QVERIFY(fits());
    QTest::mouseClick(dialog->secondaryButton(), Qt::LeftButton);  // Back
    turns();
    QVERIFY(!dialog->inCodeStep());
    QVERIFY(fits());
    typeHere("pw");  // the e-mail is kept: the password is the field to fill
    QCOMPARE(dialog->passwordInput()->text(), QString("pw"));
    manager.dismissAll();
  }

  void showingWithoutAnOverlayFails() {
    kit::OverlayDialogManager manager;
    std::optional<bool> result;
    showMirvanSignInDialog(manager, {}, [&](bool r) { result = r; });
    QCOMPARE(result, std::optional<bool>(false));
  }
};

MV_QTEST_MAIN(SignInTest)
#include "signin_test.moc"
