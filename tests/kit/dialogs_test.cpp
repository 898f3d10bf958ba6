// Dialog manager, message boxes, loading dialogs, toasts and the mobile bar.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "test_main.h"

using namespace mirvan::kit;
using Result = OverlayDialogManager::Result;

namespace {

struct DialogWindow {
  QWidget root;
  ManualTimerSource clock;
  KitScope* scope;
  DialogWindow() {
    root.resize(800, 600);
    scope = KitScope::attach(&root);
    scope->setTimers(&clock);
    root.show();
  }
};

QWidget* plain(const OverlayDialogManager::Close&) {
  auto* w = new QWidget;
  w->setFixedSize(200, 100);
  return w;
}

QStringList buttonLabels(QWidget* dialog) {
  QStringList out;
  for (auto* b : dialog->findChildren<MvTextButton*>()) out << b->objectName().section(':', 1);
  return out;
}

MvTextButton* button(QWidget* dialog, const QString& label) {
  return dialog->findChild<MvTextButton*>("msgBoxButton:" + label);
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { MyTheme::loadFonts(); }

  void tagsFromCounter() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    QCOMPARE(dm.show(plain).tag, QString("0"));
    QCOMPARE(dm.show(plain).tag, QString("1"));
    QCOMPARE(dm.showLoading("Connecting..."), QString("2"));
    QCOMPARE(dm.openTags(), (QStringList{"0", "1", "2"}));
    OverlayDialogManager::ShowOptions named;
    named.tag = "custom";
    dm.show(plain, named);
    QCOMPARE(dm.show(plain).tag, QString("3"));
  }

  void noOverlayFailsWithoutTakingATag() {
    OverlayDialogManager dm;
    const auto out = dm.show(plain);
    QVERIFY(!out.ok);
    QCOMPARE(out.error, OverlayDialogManager::kNoOverlayError);
    QVERIFY(!dm.hasDialogs());
    DialogWindow w;
    dm.setScope(w.scope);
    QCOMPARE(dm.show(plain).tag, QString("0"));
  }

  void reusedTagClosesTheOldDialog() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    OverlayDialogManager::ShowOptions opts;
    opts.tag = "t";
    QList<QString> done;
    OverlayDialogManager::Close oldClose;
    dm.show(
        [&](const OverlayDialogManager::Close& c) {
          oldClose = c;
          return plain(c);
        },
        opts, [&](Result r) { done << (r ? r->toString() : "none-old"); });
    QWidget* oldWidget = dm.dialogWidget("t");
    dm.show(plain, opts, [&](Result r) { done << (r ? r->toString() : "none-new"); });
    QCOMPARE(done, QList<QString>{"none-old"});
    QVERIFY(!w.scope->rootOverlay()->entries().contains(oldWidget->parentWidget()));
    QVERIFY(dm.isOpen("t"));
    // A late close of the old dialog leaves the new one registered.
    oldClose(QVariant("late"));
    QVERIFY(dm.isOpen("t"));
    QCOMPARE(done.size(), 1);
    dm.dismissByTag("t");
    QCOMPARE(done, (QList<QString>{"none-old", "none-new"}));
  }

  void closeDeliversResultOnce() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    OverlayDialogManager::Close close;
    int calls = 0;
    QVariant got;
    dm.show(
        [&](const OverlayDialogManager::Close& c) {
          close = c;
          return plain(c);
        },
        {}, [&](Result r) {
          ++calls;
          got = r.value_or(QVariant());
        });
    close(QVariant(42));
    close(QVariant(7));
    QCOMPARE(calls, 1);
    QCOMPARE(got.toInt(), 42);
    QVERIFY(!dm.hasDialogs());
    QVERIFY(w.scope->managersWithDialogs().isEmpty());
  }

  void maskClicks_data() {
    QTest::addColumn<bool>("clickMaskDismiss");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("closes");
    QTest::newRow("mask, dismissible") << true << false << true;
    QTest::newRow("mask, not dismissible") << false << false << false;
    QTest::newRow("inside, dismissible") << true << true << false;
  }
  void maskClicks() {
    QFETCH(bool, clickMaskDismiss);
    QFETCH(bool, inside);
    QFETCH(bool, closes);
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    OverlayDialogManager::ShowOptions opts;
    opts.clickMaskDismiss = clickMaskDismiss;
    const QString tag = dm.show(plain, opts).tag;
    QWidget* content = dm.dialogWidget(tag);
    QWidget* mask = content->parentWidget();
    QApplication::processEvents();
    const QPoint at = inside ? content->geometry().center() : QPoint(5, 5);
    QTest::mouseClick(mask, Qt::LeftButton, {}, at);
    QCOMPARE(!dm.isOpen(tag), closes);
  }

  void systemBackReachesEveryManager() {
    DialogWindow w;
    QVERIFY(!w.scope->systemBack());
    OverlayDialogManager a(w.scope), b(w.scope);
    OverlayDialogManager::ShowOptions back;
    back.backDismiss = true;
    a.show(plain, back);
    b.show(plain);
    b.show(plain, back);
    QVERIFY(w.scope->systemBack());
    QVERIFY(!a.hasDialogs());
    QCOMPARE(b.openTags(), QStringList{"0"});
    QCOMPARE(w.scope->managersWithDialogs(), QList<OverlayDialogManager*>{&b});
  }

  void dismissAllExceptKeepsStickyDialogs() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    for (const char* tag : {"mv-offline-wait", "3", "mv-host-notice"}) {
      OverlayDialogManager::ShowOptions o;
      o.tag = tag;
      dm.show(plain, o);
    }
    dm.dismissAllExcept();
    QCOMPARE(dm.openTags(), (QStringList{"mv-offline-wait", "mv-host-notice"}));
    dm.dismissAll();
    QVERIFY(dm.openTags().isEmpty());
  }

  void msgBoxButtons_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("hasCancel");  // -1: not given
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("error") << "error" << "" << -1 << QStringList{"OK"};
    QTest::newRow("connecting") << "connecting" << "" << -1 << QStringList{"Cancel"};
    QTest::newRow("nook nocancel") << "nook-nocancel" << "" << -1 << QStringList{};
    QTest::newRow("input") << "input-password" << "" << -1 << QStringList{"Cancel", "OK"};
    QTest::newRow("restarting") << "restarting" << "" << -1 << QStringList{"OK"};
    QTest::newRow("link") << "error" << "https://mirvan.example/help" << -1
                          << QStringList{"JumpLink", "OK"};
    QTest::newRow("hasclose") << "custom-nook-hasclose" << "" << -1
                              << QStringList{"Close", "Cancel"};
    QTest::newRow("success forced cancel") << "success" << "" << 1 << QStringList{"Cancel"};
    QTest::newRow("cancel off") << "info" << "" << 0 << QStringList{"OK"};
  }
  void msgBoxButtons() {
    QFETCH(QString, type);
    QFETCH(QString, link);
    QFETCH(int, hasCancel);
    QFETCH(QStringList, labels);
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    MsgBoxOptions o;
    if (hasCancel >= 0) o.hasCancel = hasCancel == 1;
    QCOMPARE(msgBoxButtonLabels(type, link, o.hasCancel), labels);
    msgBox(type, "Title", "Text", link, dm, o);
    QCOMPARE(dm.openTags().size(), 1);
    auto* dialog = qobject_cast<CustomAlertDialog*>(dm.dialogWidget(dm.openTags().first()));
    QVERIFY(dialog);
    QCOMPARE(buttonLabels(dialog), labels);
    QCOMPARE(dialog->hasSubmit(), labels.contains("OK"));
  }

  void msgBoxSubmit_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("closes");
    QTest::newRow("error closes the connection") << "error" << 1;
    QTest::newRow("custom keeps it") << "custom-error" << 0;
  }
  void msgBoxSubmit() {
    QFETCH(QString, type);
    QFETCH(int, closes);
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    int closed = 0, reloads = 0;
    dm.setSessionHooks({.closeConnection = [&] { ++closed; },
                        .loadRecentPeers = [&] { ++reloads; }});
    OverlayDialogManager::ShowOptions other;
    other.tag = "other";
    dm.show(plain, other);
    msgBox(type, "Title", "Text", "", dm);
    QVERIFY(!dm.isOpen("other"));  // a message box replaces every dialog
    QCOMPARE(reloads, 1);
    auto* dialog = dm.dialogWidget(dm.openTags().first());
    QTest::keyClick(dialog, Qt::Key_Return);
    QCOMPARE(closed, closes);
    QVERIFY(!dm.hasDialogs());
  }

  void msgBoxCancelRunsCallerFirst() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    QStringList order;
    MsgBoxOptions o;
    o.onCancel = [&] { order << (dm.hasDialogs() ? "cancel-open" : "cancel-closed"); };
    msgBox("re-input-password", "Title", "Text", "", dm, o);
    QTest::keyClick(dm.dialogWidget(dm.openTags().first()), Qt::Key_Escape);
    QCOMPARE(order, QStringList{"cancel-open"});
    QVERIFY(!dm.hasDialogs());
  }

  void msgBoxLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://mirvan.example/docs" << true;
    QTest::newRow("http") << "http://mirvan.example" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("http prefix only") << "httpx://evil" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "mirvan://connection/new/123" << false;
    QTest::newRow("no host") << "https://" << false;
  }
  void msgBoxLinks() {
    QFETCH(QString, link);
    QFETCH(bool, opens);
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    QStringList opened;
    dm.setSessionHooks({.openLink = [&](const QString& l) { opened << l; }});
    msgBox("error", "Title", "Text", link, dm);
    button(dm.dialogWidget(dm.openTags().first()), "JumpLink")->click();
    QCOMPARE(opened.size(), opens ? 1 : 0);
    QCOMPARE(mvIsOpenableLink(link), opens);
  }

  void msgBoxTextIsPlain() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    msgBox("error", "Title", "<img src=x><b>peer says</b>", "", dm);
    auto* label = dm.dialogWidget(dm.openTags().first())->findChild<QLabel*>("msgBoxText");
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
  }

  void alertDialogKeys() {
    int submits = 0, cancels = 0;
    CustomAlertDialog::Options withBoth;
    withBoth.content = new QWidget;
    withBoth.onSubmit = [&] { ++submits; };
    withBoth.onCancel = [&] { ++cancels; };
    CustomAlertDialog both(std::move(withBoth));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent keypadEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&both, &enter);
    QVERIFY(enter.isAccepted());
    QApplication::sendEvent(&both, &keypadEnter);
    QVERIFY(!keypadEnter.isAccepted());
    QApplication::sendEvent(&both, &esc);
    QCOMPARE(submits, 1);
    QCOMPARE(cancels, 1);

    CustomAlertDialog::Options none;
    none.content = new QWidget;
    CustomAlertDialog bare(std::move(none));
    QKeyEvent enter2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&bare, &enter2);
    QVERIFY(!enter2.isAccepted());  // passes on to other handlers
    QApplication::sendEvent(&bare, &esc2);
    QVERIFY(esc2.isAccepted());  // consumed even without a cancel action
  }

  void loadingCancel() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    int cancelled = 0;
    dm.show(plain);
    const QString tag = dm.showLoading("Connecting...", [&] { ++cancelled; });
    auto* dialog = dm.dialogWidget(tag);
    dialog->findChild<MvTextButton*>("loadingCancel")->click();
    QCOMPARE(cancelled, 1);
    QVERIFY(!dm.hasDialogs());  // cancel closes every dialog of the manager
    const QString again = dm.showLoading("Connecting...");
    QTest::keyClick(dm.dialogWidget(again), Qt::Key_Escape);
    QVERIFY(!dm.hasDialogs());
  }

  void toastsOverlapAndExpireOnTheirOwnClock() {
    DialogWindow w;
    showToast(&w.root, "Copied");
    w.clock.advance(1000);
    showToast(&w.root, "Saved", 3000);
    QCOMPARE(w.scope->liveToasts(), 2);
    w.clock.advance(999);
    QCOMPARE(w.scope->liveToasts(), 2);
    w.clock.advance(1);
    QCOMPARE(w.scope->liveToasts(), 1);
    w.clock.advance(1999);
    QCOMPARE(w.scope->liveToasts(), 1);
    w.clock.advance(1);
    QCOMPARE(w.scope->liveToasts(), 0);
  }

  void scopeBuiltBeforeTheWindowIsFound() {
    // Pages get their scope before the window host adopts them.
    auto* page = new QWidget;
    auto* scope = KitScope::attach(page);
    auto* child = new QWidget(page);
    QWidget window;
    window.resize(400, 300);
    page->setParent(&window);
    window.show();
    QCOMPARE(KitScope::of(child), scope);
    QCOMPARE(KitScope::attach(child), scope);
    showToast(child, "hi");
    QCOMPARE(scope->liveToasts(), 1);
    // A window without any scope gets one on its first toast.
    QWidget other;
    other.resize(300, 200);
    auto* inner = new QWidget(&other);
    other.show();
    showToast(inner, "hello");
    QVERIFY(KitScope::of(inner));
    QCOMPARE(KitScope::of(inner)->liveToasts(), 1);
  }

  void toastWithoutWindowDoesNothing() {
    QWidget lone;
    showToast(&lone, "nobody sees this");
    QVERIFY(!KitScope::of(&lone));
  }

  void mobileActionsBar() {
    DialogWindow w;
    OverlayDialogManager dm(w.scope);
    QStringList sent;
    // The bar comes from the session's pages; the kit alone has none to show.
    dm.showMobileActionsOverlay();
    QVERIFY(!dm.mobileActionsShown());
    dm.setSessionHooks({.mobileAction = [&](const QString& a) { sent << a; },
                        .mobileActionsBar = [](QPoint p, QSize s, MobileActions a) {
                          return new DraggableMobileActions(p, s, std::move(a));
                        }});
    dm.showMobileActionsOverlay();
    dm.showMobileActionsOverlay();
    const auto bars = w.root.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    int shown = 0;
    for (auto* c : bars) shown += c->inherits("mirvan::kit::DraggableMobileActions");
    QCOMPARE(shown, 1);
    QVERIFY(dm.mobileActionsShown());
    dm.toggleMobileActionsOverlay();
    QVERIFY(!dm.mobileActionsShown());
  }
};

MV_QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
