// The simulated core itself: option stores shared between processes, identity,
// scenario file and scripted answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core_test_support.h"
#include "generated/frb.h"
#include "sim_totp.h"

namespace mirvan {
namespace {

using test::settle;
using test::sim;

class SimCoreTest : public test::EngineTest {};

TEST_F(SimCoreTest, OptionStoresPersistPrivatelyAndAtomically) {
  EXPECT_EQ(FRB::mainGetOption(QStringLiteral("custom-rendezvous-server")), QString());
  QObject owner;
  int done = 0;
  FRB::mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("rs.example:1"))
      .then(&owner, [&] { ++done; });
  FRB::mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark")).then(&owner, [&] { ++done; });
  FRB::mainSetPeerOption(QStringLiteral("123456789"), QStringLiteral("alias"), QStringLiteral("lab"));
  ASSERT_TRUE(test::pumpUntil([&] { return done == 2; }));

  const QString path = QString::fromStdString(sim().optionsPath());
  EXPECT_TRUE(path.startsWith(configDir_.path()));
  struct stat st {};
  ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QDir(configDir_.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
  EXPECT_EQ(saved["options"].toObject()["custom-rendezvous-server"].toString(), "rs.example:1");
  EXPECT_EQ(saved["local"].toObject()["theme"].toString(), "dark");
  EXPECT_EQ(saved["peers"].toObject()["123456789"].toObject()["alias"].toString(), "lab");

  // The core and local stores are separate; another core reading the file agrees.
  EXPECT_EQ(FRB::mainGetLocalOption(QStringLiteral("custom-rendezvous-server")), QString());
  EXPECT_FALSE(FRB::mainIsUsingPublicServer());
  EXPECT_EQ(FRB::mainGetRendezvousServer(), QStringLiteral("rs.example:1"));
}

// A write replaces the file (a new inode); one that changes nothing is not made,
// except that the first one makes the file.
TEST_F(SimCoreTest, WritesThatChangeNothingLeaveTheFileAlone) {
  const std::string path = sim().optionsPath();
  auto inode = [&]() -> ino_t {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  QObject owner;
  auto setLocal = [&](const char* key, const char* value) {
    bool done = false;
    FRB::mainSetLocalOption(QString::fromLatin1(key), QString::fromLatin1(value))
        .then(&owner, [&] { done = true; });
    return test::pumpUntil([&] { return done; });
  };
  ASSERT_EQ(inode(), 0u);
  ASSERT_TRUE(setLocal("absent", ""));
  const ino_t made = inode();
  EXPECT_NE(made, 0u);

  ASSERT_TRUE(setLocal("theme", "dark"));
  const ino_t dark = inode();
  EXPECT_NE(dark, made);

  ASSERT_TRUE(setLocal("theme", "dark"));
  ASSERT_TRUE(setLocal("absent", ""));
  EXPECT_EQ(inode(), dark);

  ASSERT_TRUE(setLocal("theme", "light"));
  EXPECT_NE(inode(), dark);
  EXPECT_EQ(FRB::mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("light"));
}

TEST_F(SimCoreTest, ChangesWrittenByAnotherProcessAreSeen) {
  FRB::mainGetOption(QStringLiteral("x"));  // the file is read (absent) first
  const QString path = QString::fromStdString(sim().optionsPath());
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"options":{"x":"from another process"},"local":{}})");
  f.close();
  EXPECT_EQ(FRB::mainGetOption(QStringLiteral("x")), QStringLiteral("from another process"));
}

TEST_F(SimCoreTest, IdentityIsFixedAndConfigurable) {
  EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("731604225"));
  const QString first = FRB::mainGetTemporaryPassword();
  FRB::mainUpdateTemporaryPassword();
  EXPECT_NE(FRB::mainGetTemporaryPassword(), first);
  sim().setIdentity("id", "100200300");
  EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("100200300"));
  EXPECT_FALSE(sim().setIdentity("colour", "red"));
}

TEST_F(SimCoreTest, ScenarioFileScriptsIdentityAnswersAndEvents) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("scenario.json"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"identity": {"id": "999888777", "version": "9.9.9"},
              "result_codes": {"main_tfa_disable": "refused"},
              "session_events": [{"session": "123456789", "event": {"name": "peer_info"}},
                                 {"frame": 1}]})");
  f.close();
  qputenv("MIRVAN_SIM_SCENARIO", file.toUtf8());
  sim().reset();
  qunsetenv("MIRVAN_SIM_SCENARIO");
  sim().useDefaultSessionBackend(true);
  EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("999888777"));

  QObject owner;
  QString code, version;
  FRB::mainTfaDisable().then(&owner, [&](const QString& v) { code = v; });
  FRB::mainGetVersion().then(&owner, [&](const QString& v) { version = v; });
  ASSERT_TRUE(test::pumpUntil([&] { return !code.isEmpty() && !version.isEmpty(); }));
  EXPECT_EQ(code, QStringLiteral("refused"));
  EXPECT_EQ(version, QStringLiteral("9.9.9"));

  auto stream = FRB::sessionStart(QStringLiteral("123456789"));
  QStringList items;
  stream.listen(&owner, [&](const core::EventToUI& e) {
    items << (e.isEvent() ? e.eventJson() : QString::number(e.rgba()));
  });
  ASSERT_TRUE(test::pumpUntil([&] { return items.size() >= 2; }));
  EXPECT_TRUE(items[0].contains(QStringLiteral("peer_info")));
  EXPECT_TRUE(items.contains(QStringLiteral("1")));
}

TEST_F(SimCoreTest, DelayedAnswersKeepTheirPortOrder) {
  // Long enough that the quick answer wins even when the machine is loaded and
  // this thread is held up between the two calls.
  sim().delayCall("main_get_version", 1000);
  QObject owner;
  QStringList order;
  FRB::mainGetVersion().then(&owner, [&](const QString&) { order << "slow"; });
  FRB::mainGetUuid();
  FRB::mainGetSiteUrl().then(&owner, [&](const QString&) { order << "fast"; });
  ASSERT_TRUE(test::pumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
}

TEST_F(SimCoreTest, ConnectionManagerClients) {
  ASSERT_TRUE(sim().set("clients", R"([{"id":7,"name":"alice","authorized":false}])"));
  EXPECT_EQ(FRB::cmGetClientsLength(), 1u);
  FRB::cmLoginRes(7, true);
  EXPECT_TRUE(FRB::cmGetClientsState().contains(QStringLiteral("\"authorized\":true")));
  QObject owner;
  std::optional<std::optional<QString>> differs;
  FRB::cmCheckClientsLength(0).then(&owner, [&](const std::optional<QString>& v) { differs = v; });
  ASSERT_TRUE(test::pumpUntil([&] { return differs.has_value(); }));
  ASSERT_TRUE(differs->has_value());
  FRB::cmRemoveDisconnectedConnection(7);
  EXPECT_EQ(FRB::cmGetClientsLength(), 0u);
}

// Waits for one asynchronous text answer of the core.
QString await(const core::CoreFuture<QString>& future) {
  QObject owner;
  std::optional<QString> out;
  future.then(&owner, [&](const QString& v) { out = v; });
  EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
  return out.value_or(QStringLiteral("<no answer>"));
}

struct TfaSetup {
  QString secret;
  QString epoch;
};

TfaSetup startTfaSetup() {
  await(FRB::mainTfaChangeAllowed());
  const QString epoch = await(FRB::mainTfaChangeAllowed());
  const QJsonObject setup = QJsonDocument::fromJson(FRB::mainTfaNewSetup().toUtf8()).object();
  return {setup.value("secret").toString(), epoch};
}

QString codeNow(const QString& secret, qint64 offsetSteps = 0) {
  return QString::fromStdString(
      sim::totpCode(secret.toStdString(), QDateTime::currentSecsSinceEpoch() + offsetSteps * 30));
}

TEST_F(SimCoreTest, TwoFactorEnableChecksSecretEpochCodeAndConnections) {
  EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("off"));
  const TfaSetup setup = startTfaSetup();
  ASSERT_EQ(setup.secret.size(), 32);
  const QString someoneConnected =
      QStringLiteral("Someone connected while the QR code was shown. Start the setup again.");

  struct Case {
    const char* name;
    QString secret;
    QString epoch;
    QString code;
    bool refused;
    QString result;  // when refused with a fixed text
  };
  const QString older = QString::number(setup.epoch.toLongLong() - 1);
  const std::vector<Case> refusals = {
      {"older epoch", setup.secret, older, codeNow(setup.secret), true, "Error"},
      {"epoch not a number", setup.secret, "x", codeNow(setup.secret), true, "Error"},
      {"other secret", "JBSWY3DPEHPK3PXP", setup.epoch, codeNow("JBSWY3DPEHPK3PXP"), true, "Error"},
      {"code two steps old", setup.secret, setup.epoch, codeNow(setup.secret, -2), true, {}},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    const QString r = await(FRB::mainTfaEnable(c.secret, c.code, c.epoch));
    EXPECT_FALSE(r.isEmpty());
    if (!c.result.isEmpty()) {
      EXPECT_EQ(r, c.result);
    }
    EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("off"));
  }
  // One step of clock drift either way is accepted.
  EXPECT_EQ(await(FRB::mainTfaEnable(setup.secret, codeNow(setup.secret, -1), setup.epoch)),
            QString());
  EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("on"));

  // A connection after the epoch was issued spoils that setup, not the next one.
  const TfaSetup again = startTfaSetup();
  EXPECT_NE(again.secret, setup.secret);
  ASSERT_TRUE(sim().set("incoming_connection", "true"));
  EXPECT_EQ(await(FRB::mainTfaEnable(again.secret, codeNow(again.secret), again.epoch)),
            someoneConnected);
  const TfaSetup third = startTfaSetup();
  EXPECT_EQ(await(FRB::mainTfaEnable(third.secret, codeNow(third.secret), third.epoch)), QString());

  ASSERT_TRUE(sim().set("tfa_state", R"("broken")"));
  EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("broken"));
  EXPECT_EQ(await(FRB::mainTfaDisable()), QString());
  EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("off"));
}

// The codes an authenticator app shows for a secret: the published SHA-1 cases of
// time-based codes (secret "12345678901234567890"), cut to six digits. The core
// and the fake cloud both compute codes with these functions, so the checks
// above, which compare the two, would not see a wrong hash or cut.
TEST(SimTotpTest, CodesAreTheAuthenticatorsCodes) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  ASSERT_EQ(sim::base32Encode("12345678901234567890"), secret);
  struct Case {
    int64_t unixSeconds;
    const char* code;
  };
  const Case cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    EXPECT_EQ(sim::totpCode(secret, c.unixSeconds), c.code);
    EXPECT_EQ(sim::totpCode("gezdgnbvgy3tqojqgezdgnbvgy3tqojq", c.unixSeconds), c.code);
    // One step of drift either way; three steps away it is refused.
    EXPECT_TRUE(sim::totpMatches(secret, c.code, c.unixSeconds - 30));
    EXPECT_TRUE(sim::totpMatches(secret, c.code, c.unixSeconds + 30));
    EXPECT_FALSE(sim::totpMatches(secret, c.code, c.unixSeconds + 90));
  }
  EXPECT_EQ(sim::totpCode("not base32!", 59), "");
  EXPECT_FALSE(sim::totpMatches(secret, "28708", 59));
  EXPECT_FALSE(sim::totpMatches(secret, "287083", 59));
}

TEST_F(SimCoreTest, AccessTokenChangesLoadThePermissions) {
  engine().platformFFI().init(QStringLiteral("main"));
  QStringList seen;
  engine().platformFFI().registerEventHandler(
      QStringLiteral("load_permissions"), QStringLiteral("test"),
      [&](const QJsonObject& e) { seen << e.value("permissions").toString(); });
  FRB::mainSetAccessToken(QStringLiteral("tok"));
  ASSERT_TRUE(test::pumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen.last(), QStringLiteral(R"(["addressbook.add_address"])"));
  ASSERT_TRUE(sim().set("account_permissions", R"(["a","b"])"));
  FRB::mainSetAccessToken(QStringLiteral("tok2"));
  FRB::mainSetAccessToken(QString());
  ASSERT_TRUE(test::pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen[1], QStringLiteral(R"(["a","b"])"));
  EXPECT_EQ(seen[2], QStringLiteral("[]"));
}

TEST_F(SimCoreTest, ScenarioSetsTheWorldAndTheSiteUrlForTheRun) {
  QTemporaryDir dir;
  QFile der(dir.filePath("cert.der"));
  ASSERT_TRUE(der.open(QIODevice::WriteOnly));
  der.write("\x30\x03\x02\x01\x05", 5);
  der.close();
  QFile f(dir.filePath("scenario.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral(R"({"world": {"quick_mode": true, "tfa_state": "on"},
                             "core_options": {"api-server": "https://127.0.0.1:9"},
                             "roots_der": ["%1"]})")
              .arg(der.fileName())
              .toUtf8());
  f.close();
  qputenv("MIRVAN_SIM_SCENARIO", f.fileName().toUtf8());
  sim().reset();
  qunsetenv("MIRVAN_SIM_SCENARIO");
  EXPECT_TRUE(FRB::mainIsQuickMode());
  EXPECT_EQ(await(FRB::mainTfaState()), QStringLiteral("on"));
  EXPECT_EQ(await(FRB::mainGetSiteUrl()), QStringLiteral("https://127.0.0.1:9"));
  // Read in place of the stored option, never written to the option file.
  EXPECT_EQ(FRB::mainGetOption(QStringLiteral("api-server")), QStringLiteral("https://127.0.0.1:9"));
  QFile options(QString::fromStdString(sim().optionsPath()));
  if (options.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(options.readAll().contains("127.0.0.1:9"));
  }
  const auto roots = FRB::configGetRootsDer();
#ifdef MIRVAN_TEST_HOOKS
  ASSERT_EQ(roots.size(), 1);
  EXPECT_EQ(roots.first(), QByteArray("\x30\x03\x02\x01\x05", 5));
#else
  EXPECT_TRUE(roots.isEmpty());  // an optimised build trusts no certificate of a file
#endif
}

}  // namespace
}  // namespace mirvan
