// The settings page on the simulated core: the option rules and the table of
// switches, the layout's breakpoints, the checked changes end to end through
// the bundled settings helper, the loads each tab starts, the AI control tab
// against a fake broker, remote management, the fleet and the account.
#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>
#include <QtTest>

#include "common/mirvan_privileged_settings.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "fake_user_link.h"
#include "settings_fixture.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

// The tab and label of each plain switch, with what turning it on and off writes.
struct PlainSwitch {
  const char* key;
  MvSettingsTab tab;
  const char* label;
  const char* writesOn;
  const char* writesOff;
};
const PlainSwitch kPlainSwitches[] = {
    {"direct-server", MvSettingsTab::connection, "Direct P2P when possible", "Y", "N"},
    {"enable-lan-discovery", MvSettingsTab::connection, "Show on local network", "Y", "N"},
    {"enable-keyboard", MvSettingsTab::security, "Allow keyboard control", "Y", "N"},
    {"enable-mouse", MvSettingsTab::security, "Allow mouse control", "Y", "N"},
    {"enable-clipboard", MvSettingsTab::security, "Allow clipboard sync", "Y", "N"},
    {"enable-file-transfer", MvSettingsTab::security, "Allow file transfer", "Y", "N"},
    {"enable-abr", MvSettingsTab::input, "Adaptive bitrate", "Y", "N"},
    {"enable-hwcodec", MvSettingsTab::input, "Hardware codec (H.264 / H.265)", "Y", "N"},
    {"allow-swap-key", MvSettingsTab::input, "Swap modifier keys on macOS", "Y", "N"},
    {"enable-record-session", MvSettingsTab::files, "Allow recording session", "", "N"},
    {"allow-auto-record-incoming", MvSettingsTab::files, "Auto-record incoming sessions", "Y", "N"},
    {"enable-ipv6", MvSettingsTab::advanced, "Enable IPv6", "Y", "N"},
    {"disable-udp", MvSettingsTab::advanced, "Disable UDP", "Y", "N"},
    {"allow-remote-config-modification", MvSettingsTab::advanced,
     "Allow remote config modification", "Y", "N"},
};

}  // namespace

class SettingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { kit::MyTheme::loadFonts(); }

  // ------------------------------------------------------------ rules and tables

  void readRules_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("on");
    QTest::newRow("keyboard missing") << "enable-keyboard"
                                      << "" << true;
    QTest::newRow("keyboard N") << "enable-keyboard"
                                << "N" << false;
    QTest::newRow("keyboard n") << "enable-keyboard"
                                << "n" << true;
    QTest::newRow("swap missing") << "allow-swap-key"
                                  << "" << false;
    QTest::newRow("swap y") << "allow-swap-key"
                            << "y" << false;
    QTest::newRow("swap Y") << "allow-swap-key"
                            << "Y" << true;
    QTest::newRow("direct true") << "direct-server"
                                 << "true" << true;
    QTest::newRow("direct 1") << "direct-server"
                              << "1" << true;
    QTest::newRow("direct yes") << "direct-server"
                                << "yes" << false;
    QTest::newRow("lan missing") << "enable-lan-discovery"
                                 << "" << false;
    QTest::newRow("record ' Y '") << "enable-record-session"
                                  << " Y " << true;
    QTest::newRow("record empty") << "enable-record-session"
                                  << "" << true;
    QTest::newRow("record N") << "enable-record-session"
                              << "N" << false;
    QTest::newRow("approve password") << "approve-mode"
                                      << "password" << true;
    QTest::newRow("approve Password") << "approve-mode"
                                      << "Password" << false;
    QTest::newRow("method permanent") << "verification-method"
                                      << "use-permanent-password" << true;
    QTest::newRow("method both") << "verification-method"
                                 << "use-both-passwords" << false;
  }
  void readRules() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, on);
    const MvSettingSwitch* s = mvSettingSwitchFor(key);
    QVERIFY(s);
    QCOMPARE(mvReadOptionRule(s->rule, stored), on);
  }

  // Each plain switch shows what its option holds and writes its own texts.
  void plainSwitchesReadAndWrite() {
    Fixture f;
    for (const PlainSwitch& p : kPlainSwitches) f.setOption(p.key, "N");
    MirvanSettings& page = f.open();
    for (const PlainSwitch& p : kPlainSwitches) {
      page.selectTab(p.tab);
      QVERIFY2(f.page->switchOf(p.label), p.label);
      QVERIFY2(!f.page->switchOf(p.label)->value(), p.key);
      f.flip(p.label);
      QVERIFY2(QTest::qWaitFor([&] { return f.option(p.key) == p.writesOn; }, 5000), p.key);
      QVERIFY(page.switchValue(p.key));
      f.flip(p.label);
      QVERIFY2(QTest::qWaitFor([&] { return f.option(p.key) == p.writesOff; }, 5000), p.key);
      QVERIFY(!f.page->switchOf(p.label)->value());
    }
  }

  // A core whose option reads fail shows every switch at its fallback.
  void failingReadsShowTheFallbacks() {
    Fixture f;
    f.sim.failCall("main_get_option");
    f.sim.failCall("updater_get_auto_download");
    MirvanSettings& page = f.open();
    const QHash<QString, bool> expected = {{"direct-server", true},
                                           {"enable-lan-discovery", true},
                                           {"enable-keyboard", true},
                                           {"enable-mouse", true},
                                           {"enable-clipboard", true},
                                           {"enable-file-transfer", true},
                                           {"enable-abr", true},
                                           {"enable-hwcodec", true},
                                           {"allow-swap-key", false},
                                           {"enable-record-session", true},
                                           {"allow-auto-record-incoming", false},
                                           {"enable-ipv6", true},
                                           {"disable-udp", false},
                                           {"allow-remote-config-modification", false},
                                           {"verification-method", false},
                                           {"approve-mode", false},
                                           {"Automatically download updates", true}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
      QVERIFY2(page.switchValue(it.key()) == it.value(), qPrintable(it.key()));
    QVERIFY(!page.fleet().enrolled);
  }

  void privilegedMessages_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << ""
                             << "";
    QTest::newRow("cancelled") << "cancelled"
                               << "Administrator confirmation was cancelled. The setting was "
                                  "not changed.";
    QTest::newRow("partial") << "partial"
                             << "Only some of the settings were changed. Check them and save "
                                "again.";
    QTest::newRow("unavailable") << "unavailable"
                                 << "Administrator confirmation is not available on this "
                                    "computer. The setting was not changed.";
    const QString refused =
        "The Zolta service did not accept the change. The setting was not changed.";
    QTest::newRow("PARTIAL") << "PARTIAL" << refused;
    QTest::newRow("refused") << "refused" << refused;
    QTest::newRow("free text") << "the helper crashed" << refused;
  }
  void privilegedMessages() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    QCOMPARE(privilegedSettingMessage(code).value_or(QString()), message);
  }

  void applyPrivilegedOptionsPassesListsAndAnswer() {
    struct Case {
      std::vector<std::pair<QString, QString>> entries;
      QString answer;
    };
    const Case cases[] = {{{{"a", "1"}, {"b", "2"}, {"c", "3"}}, ""},
                          {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, "partial"},
                          {{}, "cancelled"}};
    for (const Case& c : cases) {
      int calls = 0;
      QStringList keys, values;
      std::optional<MvCheckedResult> got;
      applyPrivilegedOptions(
          c.entries,
          [&](const QStringList& k, const QStringList& v, MvCheckedAnswer answer) {
            ++calls;
            keys = k;
            values = v;
            answer(MvCheckedResult{c.answer, {}});
          },
          [&](const MvCheckedResult& r) { got = r; });
      QCOMPARE(calls, 1);
      QStringList wantKeys, wantValues;
      for (const auto& [k, v] : c.entries) {
        wantKeys << k;
        wantValues << v;
      }
      QCOMPARE(keys, wantKeys);
      QCOMPARE(values, wantValues);
      QVERIFY(got && got->code == c.answer && !got->error);
    }
  }

  void fleetStatusAndLeaveTexts_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<QString>("who");
    QTest::newRow("text true") << R"({"enrolled":"true","owner":"a"})" << false << "";
    QTest::newRow("trimmed owner, number label")
        << R"({"enrolled":true,"owner":"  Olga  ","label":7})" << true << "Olga";
    QTest::newRow("both") << R"({"enrolled":true,"owner":"Olga","label":"Desk"})" << true
                          << "Olga · Desk";
    QTest::newRow("not json") << "oops" << false << "";
  }
  void fleetStatusAndLeaveTexts() {
    QFETCH(QString, json);
    QFETCH(bool, enrolled);
    QFETCH(QString, who);
    const MvFleetStatus s = MvFleetStatus::parse(json);
    QCOMPARE(s.enrolled, enrolled);
    QCOMPARE(s.who(), who);
  }

  void leaveAnswers() {
    const struct {
      const char* json;
      bool left;
      const char* text;
    } cases[] = {
        {R"({"ok":true})", true, "This device left the fleet"},
        {R"({"ok":false,"error":"cancelled"})", false, "Administrator confirmation was cancelled"},
        {R"({"ok":false,"error":"refused"})", false,
         "The cabinet refused to remove this device from the fleet"},
        {R"({"ok":false,"error":"unreachable"})", false,
         "Could not reach the cabinet - try again later"},
        {R"({"ok":false,"error":"gone"})", false, "Could not leave the fleet"},
        {"not json", false, "Could not leave the fleet"},
    };
    for (const auto& c : cases) {
      QCOMPARE(mvFleetLeft(c.json), c.left);
      QCOMPARE(mvFleetLeaveText(c.json), QString(c.text));
    }
  }

  void pairingTokenAndSnippet() {
    QCOMPARE(mvShownToken("12345678"), QString("12345678"));
    QCOMPARE(mvShownToken("123456789"), QString("12345678…6789"));
    const QString snippet = mvMcpConfigSnippet("http://127.0.0.1:7700", "tok\"en");
    QJsonParseError error;
    const QJsonObject doc = QJsonDocument::fromJson(snippet.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject server = doc["mcpServers"].toObject()["mirvan"].toObject();
    QCOMPARE(server["command"].toString(), QString("npx"));
    QCOMPARE(server["args"].toArray(), (QJsonArray{"-y", "mirvan-mcp"}));
    QCOMPARE(server["env"].toObject()["MIRVAN_BROKER_URL"].toString(),
             QString("http://127.0.0.1:7700"));
    QCOMPARE(server["env"].toObject()["MIRVAN_BROKER_TOKEN"].toString(), QString("tok\"en"));
    QVERIFY(snippet.indexOf("\"command\"") < snippet.indexOf("\"args\""));
    QVERIFY(snippet.indexOf("\"args\"") < snippet.indexOf("\"env\""));
  }

  // ------------------------------------------------------------ frame

  void layoutBreakpoints() {
    {
      Fixture wide;
      MirvanSettings& page = wide.open(std::nullopt, 900);
      QVERIFY(!page.narrow());
      QVERIFY(page.tabRail()->isVisible() && !page.chipStrip()->isVisible());
    }
    Fixture f;
    MirvanSettings& page = f.open(std::nullopt, 639);
    QVERIFY(page.narrow());
    QVERIFY(page.chipStrip()->isVisible() && !page.tabRail()->isVisible());
    page.layout()->activate();
    QVERIFY(page.chipStrip()->geometry().bottom() < page.content()->mapTo(&page, QPoint(0, 0)).y());
    f.root.resize(640, 700);
    QVERIFY(QTest::qWaitFor([&] { return !page.narrow(); }, 2000));
    QVERIFY(page.tabRail()->isVisible() && !page.chipStrip()->isVisible());

    for (int width : {419, 420}) {
      MvSettingRow row("Label", QStringLiteral("Explanation"), new MvBtn("Go"));
      row.resize(width, row.heightForWidth(width));
      row.show();
      QCOMPARE(row.stacked(), width < 420);
      const QRect control = row.control()->geometry();
      if (width < 420) {
        QCOMPARE(control.left(), 18);
      } else {
        QCOMPARE(control.right(), width - 18 - 1);
      }
    }
  }

  // The rail's selection fades over 200 ms on the page's clock, and a change in
  // the middle goes on from where the fade is.
  void railSelectionFades() {
    Fixture f;
    MirvanSettings& page = f.open();
    QCOMPARE(page.railSelection(MvSettingsTab::connection), 1.0);
    page.selectTab(MvSettingsTab::security);
    QCOMPARE(page.railSelection(MvSettingsTab::security), 0.0);
    f.clock.advance(100);
    const qreal in = page.railSelection(MvSettingsTab::security);
    const qreal out = page.railSelection(MvSettingsTab::connection);
    QVERIFY2(in > 0.2 && in < 0.8, qPrintable(QString::number(in)));
    QVERIFY(qAbs(in + out - 1) < 1e-9);
    page.selectTab(MvSettingsTab::connection);
    QCOMPARE(page.railSelection(MvSettingsTab::connection), out);
    f.clock.advance(100);
    QVERIFY(page.railSelection(MvSettingsTab::connection) > out);
    f.clock.advance(100);
    QCOMPARE(page.railSelection(MvSettingsTab::connection), 1.0);
    QCOMPARE(page.railSelection(MvSettingsTab::security), 0.0);
    QCOMPARE(f.clock.activeCount(), 0);
    QCOMPARE(page.railSelection(MvSettingsTab::account), -1.0);
  }

  void accountOpensWithNoRailSelection() {
    Fixture f;
    MirvanSettings& page = f.open(QStringLiteral("account"));
    QCOMPARE(page.selectedTab(), MvSettingsTab::account);
    QVERIFY(f.rowShown("Not signed in"));
    Fixture g;
    QCOMPARE(g.open(QStringLiteral("security")).selectedTab(), MvSettingsTab::connection);
  }

  // ------------------------------------------------------------ checked changes

  // Success goes through the real settings helper and changes the stored option.
  void checkedChangesThroughTheHelper() {
    Fixture f;
    MirvanSettings& page = f.open();
    const QString approve = "Accept connections only with a password";
    f.flip(approve);
    QVERIFY(QTest::qWaitFor([&] { return page.switchValue("approve-mode"); }, 15000));
    QCOMPARE(f.option("approve-mode"), QString("password"));
    QVERIFY(f.page->switchOf(approve)->value());
    f.flip(approve);
    QVERIFY(QTest::qWaitFor([&] { return !page.switchValue("approve-mode"); }, 15000));
    QCOMPARE(f.option("approve-mode"), QString());
  }

  // Each refusal shows its message and leaves switch and option as they were.
  void checkedRefusals_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("cancelled") << "cancelled";
    QTest::newRow("partial") << "partial";
    QTest::newRow("unavailable") << "unavailable";
    QTest::newRow("refused") << "refused";
  }
  void checkedRefusals() {
    QFETCH(QString, code);
    const QString message = *privilegedSettingMessage(code);
    Fixture f;
    f.setOption("verification-method", "use-permanent-password");
    f.sim.setResultCode("main_set_option_checked", code.toUtf8().constData());
    MirvanSettings& page = f.open();
    QVERIFY(page.permanentPassword());
    f.flip("Accept connections only with a password");
    QVERIFY(f.toastShown(message));
    QVERIFY(!page.switchValue("approve-mode"));
    QVERIFY(!f.page->switchOf("Accept connections only with a password")->value());
    QCOMPARE(f.option("approve-mode"), QString());
    f.flip("Permanent password");
    QVERIFY(QTest::qWaitFor([&] { return f.toastsWith(message) == 2; }, 8000));
    QVERIFY(page.permanentPassword());
    QVERIFY(f.page->switchOf("Permanent password")->value());
    QCOMPARE(f.option("verification-method"), QString("use-permanent-password"));
  }

  // A core without the bundled helper answers "unavailable": the toast tells so and
  // switch and option stay. ctest runs this case on such a copy of the core.
  void checkedChangeWithoutHelper() {
    const QDir libDir = QFileInfo(qEnvironmentVariable("MIRVAN_CORE_LIB")).absoluteDir();
    if (QFileInfo(libDir.filePath("../MacOS/mirvan-settings-helper")).exists())
      QSKIP("the helper is bundled here; settings_page_test_no_helper runs this without it");
    Fixture f;
    MirvanSettings& page = f.open();
    f.flip("Accept connections only with a password");
    QVERIFY(f.toastShown(*privilegedSettingMessage("unavailable")));
    QVERIFY(!page.switchValue("approve-mode"));
    QVERIFY(!f.page->switchOf("Accept connections only with a password")->value());
    QCOMPARE(f.option("approve-mode"), QString());
    QCOMPARE(f.sim.callCount("main_set_option_checked"), 1);
  }

  // The one-time password's note is the home screen's, from the method in force.
  void oneTimePasswordNote_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("note");
    QTest::newRow("one-time") << "use-temporary-password" << "Stays until you ask for a new one";
    QTest::newRow("permanent only") << "use-permanent-password"
                                    << "Not used: only the permanent password is accepted";
  }
  void oneTimePasswordNote() {
    QFETCH(QString, method);
    QFETCH(QString, note);
    Fixture f;
    f.setOption("verification-method", method);
    MirvanSettings& page = f.open();
    QStringList texts;
    for (auto* t : page.findChildren<kit::MvText*>()) texts << t->text();
    QVERIFY2(texts.contains(note), qPrintable(texts.join(" | ")));
    QVERIFY(!texts.contains("Re-issued after every disconnect"));
  }

  void permanentPasswordOffThenCancelledOn() {
    Fixture f;
    f.setOption("verification-method", "use-permanent-password");
    MirvanSettings& page = f.open();
    QVERIFY(f.button("Change"));
    f.flip("Permanent password");
    QVERIFY(QTest::qWaitFor([&] { return !page.permanentPassword(); }, 15000));
    QCOMPARE(f.option("verification-method"), QString("use-temporary-password"));
    QVERIFY(!f.button("Change"));
    // Turned on, the set-password dialog opens; cancelling it writes nothing.
    f.flip("Permanent password");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Cancel") != nullptr; }, 5000));
    f.press("Cancel");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Cancel") == nullptr; }, 5000));
    QVERIFY(!page.permanentPassword());
    QCOMPARE(f.option("verification-method"), QString("use-temporary-password"));
    QCOMPARE(f.sim.callCount("main_set_permanent_password_with_method_checked"), 0);
  }

  // Two quick presses of Save make one checked call; the values are trimmed.
  void relayEndpointSave() {
    Fixture f;
    f.setOption("custom-rendezvous-server", "old.example");
    MirvanSettings& page = f.open();
    f.press("Change…");
    QVERIFY(QTest::qWaitFor([&] { return page.relayFields().size() == 3; }, 5000));
    QCOMPARE(page.relayFields()[0]->text(), QString("old.example"));
    page.relayFields()[0]->setText("  rs.example.org  ");
    page.relayFields()[1]->setText(" rs.example.org:21117");
    page.relayFields()[2]->setText("");
    f.press("Save");
    f.press("Save");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Save") == nullptr; }, 15000));
    QCOMPARE(f.sim.callCount("main_set_options_checked"), 1);
    QCOMPARE(f.option("custom-rendezvous-server"), QString("rs.example.org"));
    QCOMPARE(f.option("relay-server"), QString("rs.example.org:21117"));
    QCOMPARE(f.option("key"), QString());
    QVERIFY(!page.relaySaving());

    // A refusal keeps the dialog open with its texts; Reset writes the built-in endpoint.
    f.sim.setResultCode("main_set_options_checked", "cancelled");
    f.press("Change…");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Save") != nullptr; }, 5000));
    page.relayFields()[0]->setText("other.example");
    f.press("Save");
    QVERIFY(f.toastShown(*privilegedSettingMessage("cancelled")));
    QVERIFY(f.button("Save"));
    QCOMPARE(page.relayFields()[0]->text(), QString("other.example"));
    QCOMPARE(f.option("custom-rendezvous-server"), QString("rs.example.org"));
    f.sim.setResultCode("main_set_options_checked", nullptr);
    f.press("Reset to Zolta Cloud");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Save") == nullptr; }, 15000));
    QCOMPARE(f.option("custom-rendezvous-server"), QString(build_settings::kRelayHost));
    QCOMPARE(f.option("relay-server"),
             QString(build_settings::kRelayHost) + build_settings::kRelayPortSuffix);
    QCOMPARE(f.option("key").size(), 88);
  }

  // ------------------------------------------------------------ loads

  void twoFactorLoadsOnFirstSecuritySelection() {
    Fixture f;
    MirvanSettings& page = f.open();
    QCOMPARE(f.sim.callCount("main_tfa_state"), 0);
    page.selectTab(MvSettingsTab::input);
    QCOMPARE(f.sim.callCount("main_tfa_state"), 0);
    QVERIFY(!page.tfaLoadStarted());
    page.selectTab(MvSettingsTab::security);
    QVERIFY(QTest::qWaitFor([&] { return page.tfaLoaded(); }, 5000));
    QVERIFY(page.content()->findChild<MvTfaSettingView*>());
    page.selectTab(MvSettingsTab::connection);
    page.selectTab(MvSettingsTab::security);
    QCOMPARE(f.sim.callCount("main_tfa_state"), 1);
  }

  void twoFactorAnswers() {
    struct Case {
      const char* failing;
      const char* canChange;
      QString state;
      bool changeAllowed;
    };
    for (const Case& c :
         {Case{"main_tfa_state", nullptr, "", true}, Case{nullptr, "unknown", "", false},
          Case{nullptr, "", "off", true}, Case{nullptr, "admin only", "off", false}}) {
      Fixture f;
      if (c.failing) f.sim.failCall(c.failing);
      if (c.canChange) f.sim.setResultCode("main_tfa_can_change", c.canChange);
      MirvanSettings& page = f.open();
      page.selectTab(MvSettingsTab::security);
      QVERIFY(QTest::qWaitFor([&] { return page.tfaLoaded(); }, 5000));
      QVERIFY(page.content()->findChild<MvTfaSettingView*>());
      QCOMPARE(page.tfaState(), c.state);
      QCOMPARE(page.tfaCanChange(), c.changeAllowed);
    }
  }

  void aboutLoadsOnce() {
    Fixture f;
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::about);
    QCOMPARE(page.coreVersion(), QString("1.4.6"));
    QCOMPARE(page.aboutId(), QString("—"));
    QVERIFY(QTest::qWaitFor([&] { return page.coreVersion() != "1.4.6"; }, 5000));
    QVERIFY(page.aboutId() != "—");
    page.selectTab(MvSettingsTab::connection);
    page.selectTab(MvSettingsTab::about);
    QTest::qWait(50);
    QCOMPARE(f.sim.callCount("main_get_version"), 1);
    // A link that does not parse does nothing; the others open.
    page.openLink("ht tp://bad");
    QVERIFY(f.opened.isEmpty());
    page.openLink("https://mirvan.example/terms");
    QCOMPARE(f.opened, QStringList{"https://mirvan.example/terms"});
  }

  void recordingsFolder() {
    Fixture f;
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::files);
    QVERIFY(f.page->row("Recordings directory"));
    f.folderAnswer = QString();
    page.chooseRecordingsFolder();
    QCOMPARE(f.sim.callCount("main_set_option"), 0);
    f.folderAnswer = QStringLiteral("/tmp/recordings");
    page.chooseRecordingsFolder();
    QVERIFY(QTest::qWaitFor([&] { return f.option("video-save-directory") == "/tmp/recordings"; },
                            5000));
    page.chooseRecordingsFolder();
    QCOMPARE(f.folderStart, QString("/tmp/recordings"));
  }

  // ------------------------------------------------------------ AI control

  void brokerSwitch() {
    Fixture f;
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::aiControl);
    f.flip("Enable AI Control");
    QVERIFY(QTest::qWaitFor([&] { return f.ai->running; }, 5000));
    QCOMPARE(f.ai->calls, (QStringList{"setEnabled:1", "start", "agentdStart"}));
    QVERIFY(f.button("Copy"));
    // Turning off while the broker is not running still stops it, without an error.
    f.ai->running = false;
    f.ai->calls.clear();
    f.flip("Enable AI Control");
    QCOMPARE(f.ai->calls, (QStringList{"setEnabled:0", "stop", "agentdStop"}));
    QVERIFY(!page.brokerEnabled());
    // A broker that fails to start keeps the switch where the user put it.
    f.ai->startError = "port 7700 in use";
    f.ai->calls.clear();
    f.flip("Enable AI Control");
    QVERIFY(f.toastShown("AI Control error: port 7700 in use"));
    QCOMPARE(f.ai->calls, (QStringList{"setEnabled:1", "start"}));
    QVERIFY(page.brokerEnabled());
    QVERIFY(f.page->switchOf("Enable AI Control")->value());
  }

  void pairingTokenActions() {
    Fixture f;
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::aiControl);
    f.press("Copy");
    QCOMPARE(QGuiApplication::clipboard()->text(), f.ai->token);
    f.press("Copy config");
    QVERIFY(QGuiApplication::clipboard()->text().contains(f.ai->token));
    // Stopped: a new token is stored without starting the broker.
    f.press("Regenerate");
    QVERIFY(f.toastShown("New pairing token — re-paste the config into your agent"));
    QCOMPARE(f.ai->calls, QStringList{"regenerate"});
    f.press("Open Zolta AI");
    QCOMPARE(f.opened, QStringList{"ai-page"});
  }

  // The snippet keeps its spaces and line breaks and stands at 1.5 lines per line.
  void snippetText() {
    Fixture f;
    f.ai->token = "to<k>en&\"0123456789";
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::aiControl);
    auto* snippet = page.content()->findChild<QLabel*>("mcpSnippet");
    QVERIFY(snippet);
    const QString plain = mvMcpConfigSnippet("http://127.0.0.1:7700", mvShownToken(f.ai->token));
    QTextDocument shown;
    shown.setHtml(snippet->text());
    QCOMPARE(shown.toPlainText(), plain);
    const int lines = plain.count('\n') + 1;
    const qreal line = QFontMetricsF(snippet->font()).lineSpacing();
    const qreal perLine = snippet->heightForWidth(2000) / qreal(lines) / line;
    QVERIFY2(perLine > 1.4 && perLine < 1.6, qPrintable(QString::number(perLine)));
  }

  // ------------------------------------------------------------ remote management

  void enrollmentGuards() {
    Fixture f;
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::remoteManagement);
    page.enrollField()->setText("   ");
    f.press("Enroll");
    QVERIFY(f.toastShown("Paste an enroll token first"));
    QVERIFY(f.ai->calls.isEmpty());
    page.enrollField()->setText("  tok-1 ");
    f.press("Enroll");
    QVERIFY(f.button("Enrolling…"));
    f.press("Enrolling…");
    QCOMPARE(f.ai->calls.size(), 1);
    QVERIFY(f.ai->calls[0].startsWith("enroll:tok-1:"));
    f.ai->pendingEnroll(false);
    QVERIFY(f.toastShown("Could not start enrollment — is the agent bundled?"));
    QVERIFY(!page.rmmEnrolled());
    QCOMPARE(page.enrollField()->text(), QString("  tok-1 "));
  }

  // ------------------------------------------------------------ account

  // Signing in through the dialog against the fake cloud shows the signed-in rows;
  // "Sign out" signs out completely, at the cloud too, and shows the signed-out row.
  void accountSignInAndOut() {
    CloudFixture cloud;
    QVERIFY(cloud.start());
    cloud.account.addUser({"anna@example.test", "pw", "Anna Petrova", "anna", {}, {}});
    auto link = std::make_shared<FakeLink>(&cloud);
    link->site = cloud.url();
    link->options.insert("selected-tags", "work");
    UserModel user(nullptr, link);
    Fixture f;
    f.user = &user;
    f.signIn = [&](std::function<void(bool)> done) {
      MvSignInDeps d;
      const QString url = cloud.url();
      d.siteUrl = [url](QObject* owner, std::function<void(QString)> answer) {
        QTimer::singleShot(0, owner, [answer, url] { answer(url); });
      };
      d.roots = [&cloud] { return cloud.roots(); };
      d.storeToken = [&](const QString& token, std::function<void()> stored) {
        link->token = token;
        user.refreshCurrentUser(stored);
      };
      d.openUrl = [](const QString&) {};
      d.toast = [](const QString&) {};
      showMirvanSignInDialog(f.dialogs, d, std::move(done));
    };
    f.open(QStringLiteral("account"));
    QVERIFY(f.rowShown("Not signed in"));
    QVERIFY(!f.rowShown("Sign out"));

    f.press("Sign in…");
    MvSignInDialog* dialog = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (dialog = f.root.findChild<MvSignInDialog*>()) != nullptr; }, 5000));
    dialog->emailInput()->setText("anna@example.test");
    dialog->passwordInput()->setText("pw");
    dialog->primaryButton()->setFocus();
    QTest::keyClick(dialog->primaryButton(), Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return f.rowShown("Signed in as"); }, 20000));
    QVERIFY(f.rowShown("Sign out"));
    QVERIFY(!f.rowShown("Not signed in"));
    auto* name = f.page->row("Signed in as")->findChild<QLabel*>();
    QVERIFY(name);
    QCOMPARE(name->text(), QString("Anna Petrova"));
    const QString token = link->token;
    QVERIFY(cloud.account.tokenValid(token));

    f.press("Sign out");
    QVERIFY(f.toastShown("Signed out"));
    QVERIFY(f.rowShown("Not signed in"));
    QCOMPARE(link->token, QString());
    QVERIFY(!cloud.account.tokenValid(token));
    // The device registration that follows a sign-in is not awaited, so it may reach the
    // cloud after the sign-out: look for the sign-out among all requests, not last.
    const auto requests = cloud.server.requests();
    QVERIFY(std::any_of(requests.begin(), requests.end(),
                        [](const auto& r) { return r.path == QByteArray("/api/logout/"); }));
    QCOMPARE(link->options.value("user_info"), QString());
    QCOMPARE(link->options.value("selected-tags"), QString());
  }

  void leavingTheFleet_data() {
    QTest::addColumn<QString>("code");  // empty: the device leaves
    QTest::addColumn<QString>("toast");
    QTest::newRow("left") << ""
                          << "This device left the fleet";
    QTest::newRow("cancelled") << "cancelled"
                               << "Administrator confirmation was cancelled";
    QTest::newRow("refused") << "refused"
                             << "The cabinet refused to remove this device from the fleet";
    QTest::newRow("unreachable") << "unreachable"
                                 << "Could not reach the cabinet - try again later";
    QTest::newRow("other") << "failed-badly"
                           << "Could not leave the fleet";
  }
  void leavingTheFleet() {
    QFETCH(QString, code);
    QFETCH(QString, toast);
    Fixture f;
    f.sim.set("fleet_status", R"({"enrolled":true,"owner":"Olga","label":"Desk"})");
    if (!code.isEmpty()) f.sim.setResultCode("main_fleet_leave", code.toUtf8().constData());
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::remoteManagement);
    QVERIFY(f.rowShown("Managed by: Olga · Desk"));
    f.press("Leave fleet");
    QVERIFY(QTest::qWaitFor([&] { return f.button("Cancel") != nullptr; }, 5000));
    // The dialog's own "Leave fleet" is the last one shown.
    QList<MvBtn*> leave;
    for (MvBtn* b : f.root.findChildren<MvBtn*>())
      if (b->label() == "Leave fleet" && b->isVisible() && !page.isAncestorOf(b)) leave << b;
    QCOMPARE(leave.size(), 1);
    QTest::mouseClick(leave[0], Qt::LeftButton, {}, leave[0]->rect().center());
    QVERIFY(f.toastShown(toast));
    QCOMPARE(f.rowShown("Managed by: Olga · Desk"), !code.isEmpty());
    QCOMPARE(f.sim.callCount("main_fleet_leave"), 1);
  }

  void failingFleetStatusLeavesThePageUsable() {
    Fixture f;
    f.sim.failCall("main_fleet_status");
    MirvanSettings& page = f.open();
    page.selectTab(MvSettingsTab::remoteManagement);
    QVERIFY(!page.fleet().enrolled);
    QVERIFY(f.rowShown("Enroll this machine"));
  }
};

MV_QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
