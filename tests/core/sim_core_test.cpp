// The simulated core itself: option stores shared between processes, identity,
// scenario file and scripted answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core_test_support.h"
#include "generated/frb.h"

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
  sim().delayCall("main_get_version", 40);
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

}  // namespace
}  // namespace mirvan
