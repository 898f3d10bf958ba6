// Install attribution: file parsing, adoption, step bookkeeping, the request
// body, the registration poll and the request time limit.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "models/install_funnel.h"
#include "test_main.h"

using namespace mirvan;
using kit::ManualTimerSource;

Q_DECLARE_METATYPE(MvInstallStep)
Q_DECLARE_METATYPE(std::optional<MvInstallAttrib>)

namespace {

struct FakeWorld {
  QHash<QString, QString> options;
  QStringList writes;  // "key=value" in write order
  QString myId = "123456789";
  qint64 onlineStatus = 0;
  bool answerStatus = true;
  std::function<void(qint64)> pendingStatus;
  int statusAsks = 0;
  QList<QByteArray> posts;
  int replyStatus = 200;
  bool reply = true;
  QHash<QString, QString> files;
  ManualTimerSource clock;

  InstallFunnelDeps deps() {
    InstallFunnelDeps d;
    d.getOption = [this](const QString& k) { return options.value(k); };
    d.setOption = [this](const QString& k, const QString& v, std::function<void()> done) {
      options[k] = v;
      writes << k + "=" + v;
      done();
    };
    d.myId = [this] { return myId; };
    d.onlineStatus = [this](std::function<void(qint64)> done) {
      ++statusAsks;
      if (answerStatus) {
        done(onlineStatus);
      } else {
        pendingStatus = done;
      }
    };
    d.postStep = [this](const QByteArray& body, std::function<void(int)> done) {
      posts << body;
      if (reply) done(replyStatus);
    };
    d.osVersionText = [] { return QString("Version 14.2.1 (Build 23C71)"); };
    d.readFile = [this](const QString& path) -> std::optional<QString> {
      if (!files.contains(path)) return std::nullopt;
      return files.value(path);
    };
    d.timers = &clock;
    d.appVersion = "0.16.78";
    return d;
  }
  QStringList postedSteps() const {
    QStringList out;
    for (const auto& p : posts) out << QJsonDocument::fromJson(p).object().value("step").toString();
    return out;
  }
};

const QString kPath = kInstallAttribDefaultPath;

}  // namespace

class InstallFunnelTest : public QObject {
  Q_OBJECT
 private slots:
  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<MvInstallAttrib>>("expected");
    using R = std::optional<MvInstallAttrib>;
    QTest::newRow("three characters") << "install_id=abc" << R{};
    QTest::newRow("eight with hyphen") << "install_id=ab-12-XY" << R{{"ab-12-XY", std::nullopt}};
    QTest::newRow("valid token") << "install_id=abcdefgh\ntoken=ABCDEFGH2345"
                                 << R{{"abcdefgh", QString("ABCDEFGH2345")}};
    QTest::newRow("lower-case token dropped") << "install_id=abcdefgh\ntoken=abcdefgh2345"
                                              << R{{"abcdefgh", std::nullopt}};
    QTest::newRow("token too long") << "install_id=abcdefgh\ntoken=ABCDEFGHIJKLMNOPQ"
                                    << R{{"abcdefgh", std::nullopt}};
    QTest::newRow("spaces trimmed") << "  install_id  =  abcdefgh  \r\n" << R{{"abcdefgh", {}}};
    QTest::newRow("leading = and no = ignored")
        << "=install_id=zzzzzzzz\ninstall_id\ninstall_id=abcdefgh" << R{{"abcdefgh", {}}};
    QTest::newRow("last line wins") << "install_id=first-id1\rinstall_id=second-id2"
                                    << R{{"second-id2", {}}};
    QTest::newRow("portable ignored") << "portable=1\ninstall_id=abcdefgh" << R{{"abcdefgh", {}}};
    QTest::newRow("too long") << "install_id=" + QString(65, 'a') << R{};
    QTest::newRow("bad character") << "install_id=abcd_efgh" << R{};
    QTest::newRow("empty") << "" << R{};
  }
  void parse() {
    QFETCH(QString, text);
    QFETCH(std::optional<MvInstallAttrib>, expected);
    QCOMPARE(mvParseInstallAttrib(text), expected);
  }

  void take_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<MvInstallStep>("step");
    QTest::addColumn<QString>("result");  // "-" for none
    QTest::newRow("first") << "" << MvInstallStep::firstRun << "first_run";
    QTest::newRow("empty piece dropped") << "first_run,,registered" << MvInstallStep::firstSession
                                         << "first_run,registered,first_session";
    QTest::newRow("already taken") << "first_run,onboard_copy" << MvInstallStep::onboardCopy << "-";
  }
  void take() {
    QFETCH(QString, stored);
    QFETCH(MvInstallStep, step);
    QFETCH(QString, result);
    const auto got = mvInstallTake(stored, step);
    QCOMPARE(got.value_or("-"), result);
  }

  void allowed() {
    QVERIFY(mvInstallAllowed({"", ""}, "TOKEN"));
    QVERIFY(!mvInstallAllowed({"", ""}, ""));
    QVERIFY(!mvInstallAllowed({"Y", ""}, "TOKEN"));
    QVERIFY(!mvInstallAllowed({"", "N"}, "TOKEN"));
    QVERIFY(mvInstallAllowed({"N", "Y"}, "TOKEN"));
  }

  void osVersion_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("os");
    QTest::newRow("macOS") << "Version 14.2.1 (Build 23C71)" << "14.2.1";
    QTest::newRow("windows style") << "Windows 10 Pro 10.0 (Build 19045)" << "10.0.19045";
    QTest::newRow("other") << "Linux 6.1" << "Linux 6.1";
  }
  void osVersion() {
    QFETCH(QString, raw);
    QFETCH(QString, os);
    QCOMPARE(mvInstallOsVersion(raw), os);
  }

  void registeredId() {
    QCOMPARE(mvInstallRegisteredId("123", 1), std::optional<QString>("123"));
    QCOMPARE(mvInstallRegisteredId("123", 0), std::nullopt);
    QCOMPARE(mvInstallRegisteredId("", 1), std::nullopt);
  }

  void onboardVisible_data() {
    QTest::addColumn<bool>("dismissed");
    QTest::addColumn<QString>("had");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("recents");  // -1 not loaded, 0 non-empty, 1 empty
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("visible");
    QTest::newRow("nothing known") << false << "" << "" << -1 << "" << false;
    QTest::newRow("install id") << false << "" << "abcdefgh" << -1 << "" << true;
    QTest::newRow("first session taken") << false << "" << "abcdefgh" << 1
                                         << "first_run,first_session" << false;
    QTest::newRow("had session") << false << "Y" << "abcdefgh" << 1 << "" << false;
    QTest::newRow("dismissed") << true << "" << "abcdefgh" << 1 << "" << false;
    QTest::newRow("no id, empty recents") << false << "" << "" << 1 << "" << true;
    QTest::newRow("no id, recents") << false << "" << "" << 0 << "" << false;
  }
  void onboardVisible() {
    QFETCH(bool, dismissed);
    QFETCH(QString, had);
    QFETCH(QString, id);
    QFETCH(int, recents);
    QFETCH(QString, steps);
    QFETCH(bool, visible);
    std::optional<bool> r;
    if (recents >= 0) r = recents == 1;
    QCOMPARE(mvOnboardVisible(dismissed, had, id, r, steps), visible);
  }

  void requestBody() {
    const QDateTime ts = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const QByteArray expected =
        "{\"token\":\"TOK\",\"step\":\"registered\",\"install_id\":\"abcdefgh\","
        "\"os\":\"14.2\",\"arch\":\"x64\",\"app_version\":\"0.16.78\",\"err\":null,"
        "\"ts\":\"2023-11-14T22:13:20.123Z\",\"server_id\":\"123\"}";
    QCOMPARE(mvInstallStepBody("TOK", MvInstallStep::registered, "abcdefgh", "14.2", "0.16.78", ts,
                               QString("123")),
             expected);
    // Only the registered step carries a server id.
    QVERIFY(!mvInstallStepBody("T", MvInstallStep::firstRun, "i", "o", "v", ts, QString("1"))
                 .contains("server_id"));
    const QByteArray escaped = "\"token\":\"T\\\"x\"";
    QVERIFY(mvInstallStepBody("T\"x", MvInstallStep::firstRun, "i", "o", "v", ts, {})
                .contains(escaped));
  }

  void adoption_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("steps");
    QTest::newRow("new install") << "install_id=abcdefgh\ntoken=ABCDEFGH2345" << ""
                                 << "abcdefgh" << "ABCDEFGH2345" << "first_run";
    QTest::newRow("same id keeps steps") << "install_id=abcdefgh\ntoken=ABCDEFGH2345"
                                         << "abcdefgh" << "abcdefgh" << "OLDTOKENOLDTOK"
                                         << "first_run,registered";
    QTest::newRow("other id resets") << "install_id=zyxwvuts" << "abcdefgh" << "zyxwvuts" << ""
                                     << "first_run";
    QTest::newRow("invalid adopts nothing") << "install_id=abc" << "abcdefgh" << "abcdefgh"
                                            << "OLDTOKENOLDTOK" << "first_run,registered";
  }
  void adoption() {
    QFETCH(QString, file);
    QFETCH(QString, storedId);
    QFETCH(QString, id);
    QFETCH(QString, token);
    QFETCH(QString, steps);
    FakeWorld w;
    w.files[kPath] = file;
    if (!storedId.isEmpty()) {
      w.options["mirvan-install-id"] = storedId;
      w.options["mirvan-install-token"] = "OLDTOKENOLDTOK";
      w.options["mirvan-install-steps"] = "first_run,registered";
    }
    InstallFunnel f(w.deps());
    f.start(false);
    QCOMPARE(w.options.value("mirvan-install-id"), id);
    QCOMPARE(w.options.value("mirvan-install-token"), token);
    QCOMPARE(w.options.value("mirvan-install-steps"), steps);
    if (storedId.isEmpty())
      QCOMPARE(w.writes.mid(0, 3), (QStringList{"mirvan-install-id=abcdefgh",
                                                 "mirvan-install-token=ABCDEFGH2345",
                                                 "mirvan-install-steps="}));
  }

  void attributionPathIsASetting() {
    FakeWorld w;
    w.options["mirvan-install-attrib-path"] = "/tmp/elsewhere.txt";
    w.files["/tmp/elsewhere.txt"] = "install_id=abcdefgh";
    w.files[kPath] = "install_id=defaultpath";
    InstallFunnel f(w.deps());
    QCOMPARE(f.attribPath(), QString("/tmp/elsewhere.txt"));
    f.start(false);
    QCOMPARE(w.options.value("mirvan-install-id"), QString("abcdefgh"));
  }

  void startWithoutInstallId() {
    FakeWorld w;
    InstallFunnel f(w.deps());
    f.start(false);
    QVERIFY(w.posts.isEmpty());
    QVERIFY(!f.pollActive());
    QVERIFY(w.writes.isEmpty());
  }

  void unreadableFileEndsStartQuietly() {
    FakeWorld w;
    auto deps = w.deps();
    deps.readFile = [](const QString&) -> std::optional<QString> {
      throw std::runtime_error("permission denied");
    };
    w.options["mirvan-install-id"] = "abcdefgh";
    InstallFunnel f(deps);
    bool done = false;
    f.start(false, [&] { done = true; });
    QVERIFY(done);
    QVERIFY(!f.pollActive());
  }

  void portableSkipsFirstRunButPolls_data() {
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QStringList>("posted");
    QTest::newRow("main window") << false << QStringList{"first_run"};
    QTest::newRow("quick support") << true << QStringList{};
  }
  void portableSkipsFirstRunButPolls() {
    QFETCH(bool, portable);
    QFETCH(QStringList, posted);
    FakeWorld w;
    w.files[kPath] = "install_id=abcdefgh\ntoken=ABCDEFGH2345";
    InstallFunnel f(w.deps());
    f.start(portable);
    QCOMPARE(w.postedSteps(), posted);
    QVERIFY(f.pollActive());
  }

  void pollRegistersOnce() {
    FakeWorld w;
    w.files[kPath] = "install_id=abcdefgh\ntoken=ABCDEFGH2345";
    InstallFunnel f(w.deps());
    f.start(true);
    w.clock.advance(3 * kInstallPollMs);
    QCOMPARE(w.statusAsks, 3);
    QVERIFY(w.posts.isEmpty());
    w.onlineStatus = 1;
    w.clock.advance(kInstallPollMs);
    QVERIFY(!f.pollActive());
    QCOMPARE(w.postedSteps(), QStringList{"registered"});
    QCOMPARE(QJsonDocument::fromJson(w.posts.first()).object().value("server_id").toString(),
             QString("123456789"));
    w.clock.advance(10 * kInstallPollMs);
    QCOMPARE(w.statusAsks, 4);
  }

  void pollGivesUpAfter180Ticks() {
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    InstallFunnel f(w.deps());
    f.start(true);
    w.clock.advance(180LL * kInstallPollMs);
    QCOMPARE(w.statusAsks, 180);
    QVERIFY(f.pollActive());
    w.clock.advance(kInstallPollMs);
    QVERIFY(!f.pollActive());
    QCOMPARE(w.statusAsks, 180);
  }

  void busyPollSkipsTicks() {
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    w.answerStatus = false;
    InstallFunnel f(w.deps());
    f.start(true);
    w.clock.advance(5 * kInstallPollMs);
    QCOMPARE(w.statusAsks, 1);
    QCOMPARE(f.pollTicks(), 5);
    w.pendingStatus(0);
    w.clock.advance(kInstallPollMs);
    QCOMPARE(w.statusAsks, 2);
  }

  void restartReplacesPoll() {
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    InstallFunnel f(w.deps());
    f.start(true);
    w.clock.advance(3 * kInstallPollMs);
    f.start(true);
    QCOMPARE(f.pollTicks(), 0);
    QCOMPARE(w.clock.activeCount(), 1);
  }

  void stepResults_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QString>("disable");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("posts");
    QTest::newRow("299") << 299 << true << "" << "ABCDEFGH2345" << true << 1;
    QTest::newRow("300") << 300 << true << "" << "ABCDEFGH2345" << false << 1;
    QTest::newRow("no answer in 3 s") << 200 << false << "" << "ABCDEFGH2345" << false << 1;
    QTest::newRow("network failure") << 0 << true << "" << "ABCDEFGH2345" << false << 1;
    QTest::newRow("telemetry off") << 200 << true << "Y" << "ABCDEFGH2345" << false << 0;
    QTest::newRow("no token") << 200 << true << "" << "" << false << 0;
  }
  void stepResults() {
    QFETCH(int, status);
    QFETCH(bool, reply);
    QFETCH(QString, disable);
    QFETCH(QString, token);
    QFETCH(bool, ok);
    QFETCH(int, posts);
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    w.options["mirvan-install-token"] = token;
    w.options["mirvan-disable-telemetry"] = disable;
    w.replyStatus = status;
    w.reply = reply;
    InstallFunnel f(w.deps());
    std::optional<bool> result;
    f.stepSend(MvInstallStep::onboardCopy, std::nullopt, [&](bool r) { result = r; });
    if (!reply) {
      QVERIFY(!result);
      w.clock.advance(kInstallStepTimeoutMs);
    }
    QCOMPARE(result, std::optional<bool>(ok));
    QCOMPARE(w.posts.size(), posts);
    // Taken whatever happened: never sent again.
    QCOMPARE(w.options.value("mirvan-install-steps"), QString("onboard_copy"));
    std::optional<bool> again;
    f.stepSend(MvInstallStep::onboardCopy, std::nullopt, [&](bool r) { again = r; });
    QCOMPARE(again, std::optional<bool>(false));
    QCOMPARE(w.posts.size(), posts);
  }

  void lateReplyAfterTimeoutIsIgnored() {
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    w.options["mirvan-install-token"] = "ABCDEFGH2345";
    std::function<void(int)> late;
    auto deps = w.deps();
    deps.postStep = [&](const QByteArray&, std::function<void(int)> done) { late = done; };
    InstallFunnel f(deps);
    QList<bool> results;
    f.stepSend(MvInstallStep::firstRun, std::nullopt, [&](bool r) { results << r; });
    w.clock.advance(kInstallStepTimeoutMs);
    late(200);
    QCOMPARE(results, QList<bool>{false});
  }

  void firstSession() {
    FakeWorld w;
    w.options["mirvan-install-id"] = "abcdefgh";
    w.options["mirvan-install-token"] = "ABCDEFGH2345";
    InstallFunnel f(w.deps());
    f.firstSession();
    f.firstSession();
    QCOMPARE(w.options.value("mirvan-had-session"), QString("Y"));
    QCOMPARE(w.postedSteps(), QStringList{"first_session"});
    QCOMPARE(w.writes.count("mirvan-had-session=Y"), 1);
  }
};

MV_QTEST_MAIN(InstallFunnelTest)
#include "install_funnel_test.moc"
