// The remote system monitor: which failure the technician is told, which
// platforms offer it, the dialog's refresh (one in flight, the last list kept on a
// failure), search, order, and ending a process after its confirmation, on a
// scripted source and a manual clock.
#include <QLabel>
#include <QtTest>

#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/dialogs/system_monitor_dialog.h"
#include "models/sys_monitor.h"
#include "test_main.h"

using namespace mirvan;

namespace {

ProcRow proc(qint64 pid, const QString& name, double cpu, qint64 mem) {
  ProcRow r;
  r.pid = pid;
  r.name = name;
  r.cpu = cpu;
  r.memBytes = mem;
  r.startTime = 1000 + pid;
  return r;
}

ProcSnapshot snapshot(QList<ProcRow> rows, qint64 count = 0) {
  ProcSnapshot s;
  s.processes = std::move(rows);
  s.cpu = 12.6;
  s.memUsed = 800 * 1048576LL;
  s.memTotal = 16384 * 1048576LL;
  s.procCount = count ? count : s.processes.size();
  return s;
}

// Answers when the test says so.
class ScriptedSource : public SysMonSource {
 public:
  using ListDone = std::function<void(std::optional<ProcSnapshot>, QString)>;
  void list(const QString& device, ListDone done) override {
    devices << device;
    lists << std::move(done);
  }
  void terminate(const QString& device, const ProcRow& row,
                 std::function<void(QString)> done) override {
    devices << device;
    ended << row;
    ends << std::move(done);
  }
  void answer(std::optional<ProcSnapshot> s, const QString& error = {}) {
    lists.takeFirst()(std::move(s), error);
  }
  QStringList devices;
  QList<ListDone> lists;
  QList<ProcRow> ended;
  QList<std::function<void(QString)>> ends;
};

QStringList names(const QList<ProcRow>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.name;
  return out;
}

}  // namespace

class SysMonitorTest : public QObject {
  Q_OBJECT

 private slots:
  void failuresAreToldApart_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("kind");
    const auto row = [](const char* failure, SysMonError kind) {
      QTest::newRow(failure) << QString::fromUtf8(failure) << int(kind);
    };
    row("SysMonGrantException(SysMonError.notSignedIn)", SysMonError::notSignedIn);
    row("SysMonGrantException(SysMonError.notYourDevice)", SysMonError::notYourDevice);
    row("SysMonGrantException(SysMonError.cabinetUnreachable)", SysMonError::cabinetUnreachable);
    row("TimeoutException: no answer from agentd within 30 s", SysMonError::unreachable);
    row("Connection refused", SysMonError::unreachable);
    row("tunnel to 123456789 not established (peer offline)", SysMonError::unreachable);
    row("Exception: agentd: closed", SysMonError::unreachable);
    row("Exception: agentd HTTP 401", SysMonError::refused);
    row("Exception: agentd HTTP 403", SysMonError::refused);
    row("Exception: unauthorized", SysMonError::refused);
    row("Exception: unknown method", SysMonError::agentTooOld);
    row("Exception: unknown method: list_processes", SysMonError::agentTooOld);
    row("Exception: grant outside the freshness window", SysMonError::clockSkew);
    row("Exception: permission_denied", SysMonError::noPermission);
    row("Exception: pid_mismatch", SysMonError::processChanged);
    row("Exception: not_found", SysMonError::processChanged);
    row("Exception: protected process", SysMonError::protectedProcess);
    row("Exception: a process has no pid", SysMonError::unknown);
    row("", SysMonError::unknown);
  }
  void failuresAreToldApart() {
    QFETCH(QString, failure);
    QFETCH(int, kind);
    QCOMPARE(int(classifySysMonError(failure)), kind);
  }

  void smallRules() {
    for (const auto& [platform, offered] :
         {std::pair{"Android", false}, {"  android ", false}, {"ANDROID", false}, {"and", false},
          {"Windows", true}, {"Linux", true}, {"Mac OS", true}, {"", true}})
      QVERIFY2(mvSysMonAvailableFor(platform) == offered, platform);
    QCOMPARE(mvSysMonMegabytes(1048576), "1 MB");
    QCOMPARE(mvSysMonMegabytes(1572864), "2 MB");
    QCOMPARE(mvSysMonMegabytes(0), "0 MB");
    QCOMPARE(mvSysMonErrorText(SysMonError::processChanged),
             "The process has already exited or changed.");
  }

  void refreshesOneAtATimeAndKeepsTheLastList() {
    kit::ManualTimerSource clock;
    auto source = std::make_shared<ScriptedSource>();
    SysMonModel m("123 456 789", source, clock);
    QSignalSpy changed(&m, &SysMonModel::changed);
    m.start();
    QCOMPARE(source->lists.size(), 1);
    QCOMPARE(m.summary(), QString());
    // Ticks while the first one is out are dropped.
    clock.advance(1500);
    clock.advance(1500);
    QCOMPARE(source->lists.size(), 1);
    source->answer(snapshot({proc(1, "init", 0.1, 10), proc(2, "Xorg", 5, 300)}, 213));
    QCOMPARE(m.summary(), "CPU 13% · RAM 800 MB / 16384 MB · 213");
    QCOMPARE(names(m.rows()), (QStringList{"Xorg", "init"}));
    clock.advance(1500);
    QCOMPARE(source->lists.size(), 1);
    source->answer(std::nullopt, "TimeoutException: no answer from agentd within 30 s");
    QCOMPARE(m.shownError(), std::optional(SysMonError::unreachable));
    QCOMPARE(names(m.rows()), (QStringList{"Xorg", "init"}));
    clock.advance(1500);
    source->answer(snapshot({proc(3, "sshd", 1, 20)}));
    QCOMPARE(m.shownError(), std::nullopt);
    QCOMPARE(names(m.rows()), QStringList{"sshd"});
    QCOMPARE(m.summary(), "CPU 13% · RAM 800 MB / 16384 MB · 1");
    QVERIFY(changed.size() >= 3);
  }

  void searchAndOrder() {
    kit::ManualTimerSource clock;
    auto source = std::make_shared<ScriptedSource>();
    SysMonModel m("1", source, clock);
    m.start();
    source->answer(snapshot({proc(1, "chrome", 30, 500), proc(2, "Chrome Helper", 2, 900),
                             proc(3, "kernel_task", 8, 100)}));
    QCOMPARE(names(m.rows()), (QStringList{"chrome", "kernel_task", "Chrome Helper"}));
    m.setByMemory(true);
    QCOMPARE(names(m.rows()), (QStringList{"Chrome Helper", "chrome", "kernel_task"}));
    m.setSearch("CHROME");
    QCOMPARE(names(m.rows()), (QStringList{"Chrome Helper", "chrome"}));
    m.setByMemory(false);
    QCOMPARE(names(m.rows()), (QStringList{"chrome", "Chrome Helper"}));
    m.setSearch("");
    QCOMPARE(m.rows().size(), 3);
    QCOMPARE(source->lists.size(), 0);  // none of it asked the device again
  }

  // The dialog: rows, the confirmation, an end that fails and one that works.
  void endingAProcessFromTheDialog() {
    QWidget window;
    window.resize(1000, 700);
    kit::KitScope* scope = kit::KitScope::attach(&window);
    kit::ManualTimerSource clock;
    scope->setTimers(&clock);
    window.show();
    kit::OverlayDialogManager dialogs(scope);
    auto source = std::make_shared<ScriptedSource>();
    QVERIFY(showSystemMonitorDialog(dialogs, "123 456 789", source, clock));
    auto* monitor = window.findChild<SystemMonitorDialog*>();
    QVERIFY(monitor);
    QCOMPARE(monitor->size(), QSize(760, 560));
    source->answer(snapshot({proc(42, "backupd", 3.25, 1572864), proc(7, "Finder", 1, 10)}));
    QCOMPARE(window.findChild<kit::MvText*>("sysmon-summary")->text(),
             "CPU 13% · RAM 800 MB / 16384 MB · 2");
    QStringList shown;
    for (auto* name : monitor->findChildren<kit::MvText*>("sysmon-name"))
      if (name->isVisible()) shown << name->text();
    QCOMPARE(shown, (QStringList{"backupd", "Finder"}));

    auto shownNamed = [&](const char* name) -> QWidget* {
      for (auto* w : window.findChildren<QWidget*>(name))
        if (w->isVisible()) return w;
      return nullptr;
    };
    auto endBackupd = [&] {
      QTest::mouseClick(monitor->findChild<QWidget*>("sysmon-kill-42"), Qt::LeftButton);
    };
    auto dialogTexts = [&] {
      QStringList out;
      for (auto* t : window.findChildren<QLabel*>())
        if (t->isVisible()) out << t->text();
      for (auto* t : window.findChildren<kit::MvText*>())
        if (t->isVisible() && !monitor->isAncestorOf(t)) out << t->text();
      return out;
    };
    // Cancel sends nothing.
    endBackupd();
    QVERIFY(dialogTexts().contains("End process?"));
    QVERIFY(dialogTexts().contains("backupd (PID 42)"));
    QTest::mouseClick(shownNamed("sysmon-cancel"), Qt::LeftButton);
    QCOMPARE(source->ended.size(), 0);

    // Not signed in: the grant's refusal shows before any refresh error.
    clock.advance(1500);
    source->answer(std::nullopt, "Connection refused");
    endBackupd();
    QTest::mouseClick(shownNamed("sysmon-confirm"), Qt::LeftButton);
    QCOMPARE(source->ended.size(), 1);
    QCOMPARE(source->ended[0].startTime, 1042);
    source->ends.takeFirst()("SysMonGrantException(SysMonError.notSignedIn)");
    auto* error = monitor->findChild<QLabel*>("sysmon-error");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), "Sign in on this computer to end processes.");

    // A confirmed end clears it; once ended the list is asked again.
    endBackupd();
    QTest::mouseClick(shownNamed("sysmon-confirm"), Qt::LeftButton);
    QCOMPARE(error->text(), "Could not reach the device. The monitor works when the device is "
                            "online, runs Zolta, and you connect to it without confirmation "
                            "(saved password or permanent access).");
    source->ends.takeFirst()(QString());
    QCOMPARE(source->lists.size(), 1);
    source->answer(snapshot({proc(7, "Finder", 1, 10)}));
    QVERIFY(!error->isVisible());
    QVERIFY(!monitor->findChild<QWidget*>("sysmon-kill-42"));
    QCOMPARE(source->devices.first(), "123 456 789");

    // Escape dismisses it, and its timer with it.
    QPointer<SystemMonitorDialog> alive(monitor);
    QTest::keyClick(monitor, Qt::Key_Escape);
    QTRY_VERIFY(!alive);
    clock.advance(3000);
    QCOMPARE(source->lists.size(), 0);
  }
};

MV_QTEST_MAIN(SysMonitorTest)
#include "sys_monitor_test.moc"
