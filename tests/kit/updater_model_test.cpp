// Self-update: automatic and manual checks, polling, installation and its
// watchdogs, the banner and the settings row, all on a manual clock.
#include <QTest>

#include "desktop/widgets/mv_update_banner.h"
#include "models/updater_model.h"
#include "test_main.h"

using namespace mirvan;
using kit::ManualTimerSource;
using A = UpdateBannerContent::Action;

namespace {

struct FakeCore {
  int checks = 0;
  int applies = 0;
  bool checkFails = false;
  bool applyFails = false;
  QString stateJson = R"({"state":"idle"})";
  QHash<QString, QString> local;
  int stateReads = 0;

  UpdaterCore core() {
    UpdaterCore c;
    c.check = [this](const QString& v) {
      if (v != "0.16.78") throw std::runtime_error("wrong version");
      if (checkFails) throw std::runtime_error("core busy");
      ++checks;
    };
    c.state = [this] {
      ++stateReads;
      return stateJson;
    };
    c.applyAndRestart = [this] {
      if (applyFails) throw std::runtime_error("no archive");
      ++applies;
    };
    c.getLocalOption = [this](const QString& k) { return local.value(k); };
    c.setLocalOption = [this](const QString& k, const QString& v) { local[k] = v; };
    return c;
  }
};

struct Fixture {
  FakeCore fake;
  ManualTimerSource clock;
  UpdaterModel model{fake.core(), clock, "0.16.78"};
  void poll(const QString& json) {
    fake.stateJson = json;
    clock.advance(UpdaterModel::kPollMs);
  }
};

}  // namespace

class UpdaterModelTest : public QObject {
  Q_OBJECT
 private slots:
  void automaticChecks() {
    Fixture f;
    f.model.start();
    f.clock.advance(4999);
    QCOMPARE(f.fake.checks, 0);
    f.clock.advance(1);
    QCOMPARE(f.fake.checks, 1);
    f.clock.advance(UpdaterModel::kPeriodicCheckMs - 5000);
    QCOMPARE(f.fake.checks, 2);
    f.clock.advance(UpdaterModel::kPeriodicCheckMs);
    QCOMPARE(f.fake.checks, 3);
    QCOMPARE(f.fake.stateReads, 0);  // nobody watches: no polling
    f.model.dispose();
    f.clock.advance(UpdaterModel::kPeriodicCheckMs);
    QCOMPARE(f.fake.checks, 3);
  }

  void justUpdated_data() {
    QTest::addColumn<QString>("lastSeen");
    QTest::addColumn<QString>("justUpdated");
    QTest::addColumn<QString>("stored");
    QTest::newRow("first start ever") << "" << "" << "0.16.78";
    QTest::newRow("after an update") << "0.16.70" << "0.16.78" << "0.16.78";
    QTest::newRow("same version") << "0.16.78" << "" << "0.16.78";
  }
  void justUpdated() {
    QFETCH(QString, lastSeen);
    QFETCH(QString, justUpdated);
    QFETCH(QString, stored);
    Fixture f;
    if (!lastSeen.isEmpty()) f.fake.local[UpdaterModel::kLastSeenVersionKey] = lastSeen;
    f.model.start();
    QCOMPARE(f.model.justUpdatedVersion(), justUpdated);
    QCOMPARE(f.fake.local.value(UpdaterModel::kLastSeenVersionKey), stored);
    const auto c = mvUpdateBannerContent(f.model);
    QCOMPARE(c.title, justUpdated.isEmpty() ? QString() : "Updated to " + justUpdated);
    if (!justUpdated.isEmpty()) {
      f.model.dismissJustUpdated();
      QVERIFY(mvUpdateBannerContent(f.model).isEmpty());
      // The next start of the same version shows nothing.
      UpdaterModel next(f.fake.core(), f.clock, "0.16.78");
      next.start();
      QVERIFY(next.justUpdatedVersion().isEmpty());
    }
  }

  void watchersArePolled() {
    Fixture f;
    f.model.unwatch();
    QCOMPARE(f.model.watchers(), 0);
    f.model.watch();
    QCOMPARE(f.fake.stateReads, 1);  // read at once
    f.model.watch();
    QCOMPARE(f.fake.stateReads, 1);
    f.clock.advance(2000);
    QCOMPARE(f.fake.stateReads, 2);
    f.model.unwatch();
    f.clock.advance(2000);
    QCOMPARE(f.fake.stateReads, 3);
    f.model.unwatch();
    f.model.unwatch();
    QCOMPARE(f.model.watchers(), 0);
    QVERIFY(!f.model.polling());
    f.clock.advance(10000);
    QCOMPARE(f.fake.stateReads, 3);
    f.model.beginPolling();
    f.model.beginPolling();
    f.clock.advance(2000);
    QCOMPARE(f.fake.stateReads, 4);
  }

  void stateReadings_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("message");
    QTest::newRow("downloading") << R"({"state":"downloading","version":"0.17.0","pct":42.9})"
                                 << "downloading" << "0.17.0" << 42 << "";
    QTest::newRow("missing state") << R"({"version":""})" << "idle" << "0.16.99" << 7 << "";
    QTest::newRow("error") << R"({"state":"error","message":"disk full"})" << "error" << "0.16.99"
                           << 7 << "disk full";
    QTest::newRow("not json") << "<html>" << "available" << "0.16.99" << 7 << "m";
    QTest::newRow("not an object") << "[1,2]" << "available" << "0.16.99" << 7 << "m";
  }
  void stateReadings() {
    QFETCH(QString, json);
    QFETCH(QString, state);
    QFETCH(QString, version);
    QFETCH(int, progress);
    QFETCH(QString, message);
    Fixture f;
    f.fake.stateJson = R"({"state":"available","message":"m","pct":7,"version":"0.16.99"})";
    f.model.watch();
    f.poll(json);
    QCOMPARE(f.model.state(), state);
    QCOMPARE(f.model.version(), version);
    QCOMPARE(f.model.progress(), progress);
    QCOMPARE(f.model.message(), message);
  }

  void manualCheckAnswered() {
    Fixture f;
    f.model.watch();
    f.model.checkNow();
    QCOMPARE(f.fake.checks, 1);
    QCOMPARE(f.model.checkStatus(), QString("checking"));
    f.model.checkNow();  // a second press while checking changes nothing
    QCOMPARE(f.fake.checks, 1);
    QCOMPARE(f.clock.activeCount(), 2);  // the poll and one time limit
    f.poll(R"({"state":"checking"})");
    QCOMPARE(mvUpdateBannerContent(f.model).title, QString("Checking for updates…"));
    f.poll(R"({"state":"up_to_date","version":"0.16.78"})");
    QCOMPARE(f.model.checkStatus(), QString("done"));
    QCOMPARE(mvUpdateBannerContent(f.model).title, QString("You are on the latest version"));
    QCOMPARE(mvUpdateTileLines(f.model), QStringList{"You are on the latest version"});
    f.clock.advance(30000);
    QCOMPARE(f.model.checkStatus(), QString("done"));  // the time limit was cancelled
    f.model.dismiss();
    QCOMPARE(f.model.checkStatus(), QString());
    QVERIFY(mvUpdateBannerContent(f.model).isEmpty());
  }

  void upToDateWithoutManualCheckShowsNothing() {
    Fixture f;
    f.model.applyPolledState("up_to_date", "", std::nullopt, QString("0.16.78"));
    QVERIFY(mvUpdateBannerContent(f.model).isEmpty());
    f.model.applyPolledState("checking", "", std::nullopt, std::nullopt);
    QVERIFY(mvUpdateBannerContent(f.model).isEmpty());
  }

  void manualCheckTimesOut() {
    Fixture f;
    f.model.checkNow();
    f.clock.advance(19999);
    QCOMPARE(f.model.checkStatus(), QString("checking"));
    f.clock.advance(1);
    QCOMPARE(f.model.checkStatus(), QString("timed_out"));
    const auto c = mvUpdateBannerContent(f.model);
    QVERIFY(c.title.startsWith("Could not check for updates."));
    QCOMPARE(c.icon, 0xE30B);
  }

  void failedCheckTimesOutAtOnce() {
    Fixture f;
    f.fake.checkFails = true;
    f.model.checkNow();
    QCOMPARE(f.model.checkStatus(), QString("timed_out"));
    QCOMPARE(f.clock.activeCount(), 0);
  }

  void dismissedBannerReturnsOnChange() {
    Fixture f;
    f.model.applyPolledState("available", "", std::nullopt, QString("0.17.0"));
    QCOMPARE(mvUpdateBannerContent(f.model).title, QString("Update available · 0.17.0"));
    f.model.dismiss();
    QVERIFY(mvUpdateBannerContent(f.model).isEmpty());
    f.model.applyPolledState("available", "", std::nullopt, QString("0.17.0"));
    QVERIFY(f.model.dismissed());
    f.model.applyPolledState("downloading", "", 10, QString("0.17.0"));
    QVERIFY(!f.model.dismissed());
    QCOMPARE(mvUpdateBannerContent(f.model).title, QString("Downloading update 0.17.0 · 10%"));
  }

  void installationEnds_data() {
    QTest::addColumn<QStringList>("readings");  // one poll each, after the apply call
    QTest::addColumn<bool>("applyFails");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("applying");
    QTest::addColumn<bool>("notInstalled");
    QTest::newRow("core never reports applying")
        << QStringList{} << false << UpdaterModel::kApplyWatchdogMs << false << true;
    QTest::newRow("still inside the watchdog") << QStringList{} << false << 40000 << true << false;
    QTest::newRow("apply call fails") << QStringList{} << true << 0 << false << true;
    QTest::newRow("applying then back")
        << QStringList{R"({"state":"applying"})", R"({"state":"ready_to_apply"})"} << false << 0
        << false << true;
    QTest::newRow("applying survives the watchdog")
        << QStringList{R"({"state":"applying"})"} << false << 60000 << true << false;
    QTest::newRow("error while applying")
        << QStringList{R"({"state":"error","message":"signature mismatch"})"} << false << 0
        << false << false;
    QTest::newRow("other states before applying")
        << QStringList{R"({"state":"ready_to_apply"})"} << false << 0 << true << false;
  }
  void installationEnds() {
    QFETCH(QStringList, readings);
    QFETCH(bool, applyFails);
    QFETCH(int, waitMs);
    QFETCH(bool, applying);
    QFETCH(bool, notInstalled);
    Fixture f;
    f.fake.applyFails = applyFails;
    f.model.applyPolledState("ready_to_apply", "", std::nullopt, QString("0.17.0"));
    f.model.applyAndRestart();
    f.model.applyAndRestart();  // a second request changes nothing
    QCOMPARE(mvUpdateBannerContent(f.model).title, QString("Installing update 0.17.0"));
    f.clock.advance(UpdaterModel::kApplyDelayMs - 1);
    QCOMPARE(f.fake.applies, 0);
    f.clock.advance(1);
    QCOMPARE(f.fake.applies, applyFails ? 0 : 1);
    for (const auto& r : readings) {
      f.fake.stateJson = r;
      f.model.beginPolling();
      f.clock.advance(UpdaterModel::kPollMs);
    }
    f.clock.advance(waitMs);
    QCOMPARE(f.model.applying(), applying);
    QCOMPARE(f.model.notInstalled(), notInstalled);
    if (notInstalled) {
      const auto c = mvUpdateBannerContent(f.model);
      QCOMPARE(c.title, QString("The update did not install"));
      QCOMPARE(c.buttons.first().second, A::applyAndRestart);
    }
  }

  void errorDuringInstallShowsCoreMessage() {
    Fixture f;
    f.model.applyAndRestart();
    f.model.applyPolledState("error", "", std::nullopt, std::nullopt);
    auto c = mvUpdateBannerContent(f.model);
    QCOMPARE(c.title, QString("Update failed"));
    QVERIFY(c.subtitle.startsWith("The reason was not reported."));
    QCOMPARE(c.buttons.first().second, A::checkNow);
    f.model.applyPolledState("error", "disk full", std::nullopt, std::nullopt);
    QCOMPARE(mvUpdateBannerContent(f.model).subtitle, QString("disk full"));
  }

  void tileLines_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("first");
    QTest::newRow("no check yet") << "" << "available"
                                  << "Ask the update server whether a newer signed version exists.";
    QTest::newRow("available") << "done" << "available" << "Update available · 0.17.0";
    QTest::newRow("ready") << "done" << "ready_to_apply" << "Update ready · 0.17.0";
    QTest::newRow("downloading") << "done" << "downloading" << "Downloading update 0.17.0 · 5%";
    QTest::newRow("error") << "done" << "error" << "Update failed";
    QTest::newRow("idle after check")
        << "done" << "idle"
        << "Could not check for updates. Checks are skipped while someone is connected to this "
           "computer.";
  }
  void tileLines() {
    QFETCH(QString, status);
    QFETCH(QString, state);
    QFETCH(QString, first);
    Fixture f;
    if (!status.isEmpty()) {
      f.model.checkNow();
      f.model.applyPolledState("available", "", 5, QString("0.17.0"));
    }
    f.model.applyPolledState(state, "", 5, QString("0.17.0"));
    QCOMPARE(mvUpdateTileLines(f.model).first(), first);
  }

  void bannerWidgetFollowsModel() {
    Fixture f;
    kit::UpdateBanner banner(&f.model);
    QVERIFY(banner.isHidden());
    f.model.applyPolledState("ready_to_apply", "", std::nullopt, QString("0.17.0"));
    QVERIFY(!banner.isHidden());
    QCOMPARE(banner.buttonLabels(), (QStringList{"Restart now", "Later"}));
    f.model.dismiss();
    QVERIFY(banner.isHidden());
  }
};

MV_QTEST_MAIN(UpdaterModelTest)
#include "updater_model_test.moc"
