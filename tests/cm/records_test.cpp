// The host side's plain parts: client records as the core sends them, the
// known-controllers list, the tab controller's selection rules, and the two
// markers shared with the agent daemon.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "common/ai_guardian.h"
#include "models/ai/mirvan_agentd.h"
#include "models/desktop_tab_controller.h"
#include "models/server_model.h"

namespace mirvan {
namespace {

using nlohmann::json;

json fullClient() {
  return json{{"id", 7},
              {"authorized", true},
              {"is_file_transfer", false},
              {"name", "Olga"},
              {"peer_id", "612345789"},
              {"keyboard", true},
              {"clipboard", false},
              {"audio", true},
              {"file", false},
              {"restart", true},
              {"recording", false},
              {"disconnected", false}};
}

// ---------------------------------------------------------------- Client

TEST(ClientTest, ReadsEveryKeyAndDefaultsTheOptionalOnes) {
  const Client c = Client::fromJson(fullClient());
  EXPECT_EQ(c.id, 7);
  EXPECT_TRUE(c.authorized);
  EXPECT_EQ(c.name, "Olga");
  EXPECT_EQ(c.peerId, "612345789");
  EXPECT_TRUE(c.keyboard);
  EXPECT_FALSE(c.clipboard);
  EXPECT_TRUE(c.restart);
  // Absent: host_recording, is_interactive, ai_exec, is_guest, peer_id_confirmed.
  EXPECT_FALSE(c.hostRecording);
  EXPECT_TRUE(c.isInteractive);
  EXPECT_FALSE(c.aiExec);
  EXPECT_FALSE(c.isGuest);
  EXPECT_FALSE(c.peerIdConfirmed);
  EXPECT_FALSE(c.unreadChat->get());

  json more = fullClient();
  more["host_recording"] = true;
  more["is_interactive"] = false;
  more["ai_exec"] = true;
  more["is_guest"] = true;
  more["peer_id_confirmed"] = true;
  const Client d = Client::fromJson(more);
  EXPECT_TRUE(d.hostRecording);
  EXPECT_FALSE(d.isInteractive);
  EXPECT_TRUE(d.aiExec);
  EXPECT_TRUE(d.isGuest);
  EXPECT_TRUE(d.peerIdConfirmed);
}

TEST(ClientTest, MissingKeysAndWrongTypesAreParseErrors) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no id", [](json& j) { j.erase("id"); }},
      {"text id", [](json& j) { j["id"] = "7"; }},
      {"fractional id", [](json& j) { j["id"] = 7.5; }},
      {"id beyond an int", [](json& j) { j["id"] = 4294967296LL; }},
      {"no authorized", [](json& j) { j.erase("authorized"); }},
      {"text authorized", [](json& j) { j["authorized"] = "true"; }},
      {"no name", [](json& j) { j.erase("name"); }},
      {"numeric peer id", [](json& j) { j["peer_id"] = 612345789; }},
      {"no recording", [](json& j) { j.erase("recording"); }},
      {"no disconnected", [](json& j) { j.erase("disconnected"); }},
      {"present optional of another type", [](json& j) { j["is_guest"] = 1; }},
  };
  for (const auto& c : cases) {
    json j = fullClient();
    c.spoil(j);
    EXPECT_THROW(Client::fromJson(j), ClientParseError) << c.what;
  }
  EXPECT_THROW(Client::fromJsonText("not json"), ClientParseError);
  EXPECT_THROW(Client::fromJsonText("[1,2]"), ClientParseError);
}

TEST(ClientTest, ToJsonWritesIsStartInTheFixedOrderAndLeavesOutTheRest) {
  json in = fullClient();
  in["ai_exec"] = true;
  in["is_guest"] = true;
  in["peer_id_confirmed"] = true;
  const auto out = Client::fromJson(in).toJson();
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "is_start", "is_file_transfer", "name", "peer_id",
                                            "keyboard", "clipboard", "audio", "file", "restart",
                                            "recording", "host_recording", "is_interactive",
                                            "disconnected"}));
  EXPECT_EQ(out["is_start"], true);
}

// ---------------------------------------------------------------- guardian

TEST(GuardianTest, DecodesOnlyNamedIntegerEntries) {
  struct Case {
    const char* raw;
    GuardianKnown expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {"\"text\"", {}},
      {R"({"a":"text","":5,"612345789":1700000000})", {{"612345789", 1700000000}}},
      {R"({"x":1.5,"y":2,"z":null})", {{"y", 2}}},
      {R"({"b":2,"a":1})", {{"b", 2}, {"a", 1}}},  // stored order kept
  };
  for (const auto& c : cases) EXPECT_EQ(mvDecodeKnown(c.raw), c.expected) << c.raw;
}

TEST(GuardianTest, ControllerIdsAndKnownRules) {
  EXPECT_EQ(mvGuardianControllerId("612345789", true), QString("612345789"));
  EXPECT_EQ(mvGuardianControllerId("612345789", false), std::nullopt);
  EXPECT_EQ(mvGuardianControllerId("", true), std::nullopt);
  const GuardianKnown known = {{"612345789", 1}};
  EXPECT_TRUE(mvGuardianIsKnown(known, "612345789"));
  EXPECT_FALSE(mvGuardianIsKnown(known, "417233908"));
  EXPECT_FALSE(mvGuardianIsKnown({{"", 1}}, ""));
  EXPECT_TRUE(buildGuardianWarning(false).firstTime);
  EXPECT_FALSE(buildGuardianWarning(true).firstTime);
  EXPECT_EQ(buildGuardianWarning(true).tips.size(), 4);
}

TEST(GuardianTest, WarningIsOffOnlyForExactlyN) {
  struct Case {
    QString value;
    bool on;
  };
  for (const Case& c :
       std::vector<Case>{{"", true}, {"N", false}, {"n", true}, {"no", true}, {"Y", true}}) {
    EXPECT_EQ(guardianWarningEnabled([&](const QString&) { return c.value; }), c.on)
        << c.value.toStdString();
  }
  EXPECT_TRUE(
      guardianWarningEnabled([](const QString&) -> QString { throw std::runtime_error("x"); }));
}

TEST(GuardianTest, RememberUpdatesInPlaceAndKeepsTheNewest200) {
  const GuardianKnown base = {{"a", 10}, {"b", 20}};
  // A known ID keeps its place and gets the new time; the given list is not changed.
  EXPECT_EQ(mvGuardianRemember(base, "a", 30), (GuardianKnown{{"a", 30}, {"b", 20}}));
  EXPECT_EQ(base, (GuardianKnown{{"a", 10}, {"b", 20}}));
  EXPECT_EQ(mvGuardianRemember(base, "", 30), base);
  EXPECT_EQ(mvGuardianRemember(base, "c", 5).back(), (std::pair<QString, qint64>{"c", 5}));

  GuardianKnown full;
  for (int i = 0; i < kGuardianKnownMax; ++i) full.emplace_back(QString::number(i), 1000 + i);
  const GuardianKnown next = mvGuardianRemember(full, "new", 5000);
  ASSERT_EQ(static_cast<int>(next.size()), kGuardianKnownMax);
  EXPECT_TRUE(mvGuardianIsKnown(next, "new"));
  EXPECT_FALSE(mvGuardianIsKnown(next, "0"));  // the oldest went
  EXPECT_TRUE(mvGuardianIsKnown(next, "1"));
  // And the stored text reads back the same.
  EXPECT_EQ(mvDecodeKnown(mvEncodeKnown(next)), next);
}

// ---------------------------------------------------------------- tabs

class TabControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.onTabSelected = [this](int i, const QString& key) { selected << qMakePair(i, key); };
    controller.onTabRemoved = [this](int i, const QString& key) { removed << qMakePair(i, key); };
  }
  void addTabs(const QStringList& keys) {
    for (const QString& k : keys) controller.add({k, "label " + k, {}});
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& t : controller.state().tabs) out << t.key;
    return out;
  }

  kit::ManualTimerSource clock;
  DesktopTabController controller{clock};
  QList<QPair<int, QString>> selected;
  QList<QPair<int, QString>> removed;
};

TEST_F(TabControllerTest, RemovalMovesTheSelectionByTheTable) {
  struct Case {
    int selectedBefore;
    int removedIndex;
    int selectedAfter;
  };
  const std::vector<Case> cases = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0},
                                   {1, 2, 0}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}};
  for (const auto& c : cases) {
    DesktopTabController tabs(clock);
    for (const char* k : {"A", "B", "C"}) tabs.add({k, k, {}});
    tabs.jumpTo(c.selectedBefore);
    tabs.remove(c.removedIndex);
    EXPECT_EQ(tabs.state().selectedIndex, c.selectedAfter)
        << "selected " << c.selectedBefore << ", removed " << c.removedIndex;
    EXPECT_EQ(tabs.length(), 2);
  }
}

TEST_F(TabControllerTest, AddingAnExistingKeySelectsItAndKeepsItsLabel) {
  addTabs({"1", "2"});
  selected.clear();
  controller.add({"1", "other label", {}});
  EXPECT_EQ(keys(), (QStringList{"1", "2"}));
  EXPECT_EQ(controller.state().tabs[0].label, "label 1");
  EXPECT_EQ(controller.state().selectedIndex, 0);
  EXPECT_EQ(selected, (QList<QPair<int, QString>>{{0, "1"}}));
}

TEST_F(TabControllerTest, RemovingTheOnlyTabReportsTheRemovalButNoSelection) {
  addTabs({"5"});
  selected.clear();
  controller.remove(0);
  EXPECT_EQ(controller.length(), 0);
  EXPECT_EQ(controller.state().selectedIndex, 0);
  EXPECT_TRUE(selected.isEmpty());
  EXPECT_EQ(removed, (QList<QPair<int, QString>>{{0, "5"}}));
}

TEST_F(TabControllerTest, OutOfRangeIndicesDoNothing) {
  addTabs({"1"});
  selected.clear();
  controller.remove(-1);
  controller.remove(1);
  controller.jumpTo(-1);
  EXPECT_EQ(controller.length(), 1);
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_TRUE(selected.isEmpty());
  // An index past the end is still the selection, without a callback.
  controller.jumpTo(4);
  EXPECT_EQ(controller.state().selectedIndex, 4);
  EXPECT_TRUE(selected.isEmpty());
}

TEST_F(TabControllerTest, EachSelectionSyncsThePageAfter100msWithItsOwnIndex) {
  addTabs({"1", "2", "3"});
  QList<int> synced;
  QObject::connect(&controller, &DesktopTabController::pageSync, [&](int i) { synced << i; });
  synced.clear();
  clock.advance(100);  // the three adds' syncs
  EXPECT_EQ(synced, (QList<int>{0, 1, 2}));
  synced.clear();
  controller.jumpTo(0);
  clock.advance(50);
  controller.jumpTo(1);
  clock.advance(49);
  EXPECT_TRUE(synced.isEmpty());
  clock.advance(1);
  EXPECT_EQ(synced, (QList<int>{0}));
  clock.advance(50);
  EXPECT_EQ(synced, (QList<int>{0, 1}));  // the last call's index wins
}

TEST_F(TabControllerTest, CloseByKeyOrTheSelectedTab) {
  addTabs({"1", "2", "3"});
  controller.closeBy(QString("9"));
  EXPECT_EQ(controller.length(), 3);
  controller.closeBy(QString("2"));
  EXPECT_EQ(keys(), (QStringList{"1", "3"}));
  controller.jumpTo(0);
  controller.closeBy();
  EXPECT_EQ(keys(), (QStringList{"3"}));
}

// ---------------------------------------------------------------- agent daemon

TEST(AgentdStateTest, StateDirectoryFollowsTheEnvironmentRule) {
  EXPECT_EQ(mvStateBase(QString("/x/state"), QString("/home/u"), "/tmp"), "/x/state/Mirvan");
  EXPECT_EQ(mvStateBase(QString(""), QString("/home/u"), "/tmp"), "/home/u/.local/state/Mirvan");
  EXPECT_EQ(mvStateBase(std::nullopt, QString("/home/u"), "/tmp"), "/home/u/.local/state/Mirvan");
  EXPECT_EQ(mvStateBase(std::nullopt, QString(""), "/tmp"), "/tmp/Mirvan");
  EXPECT_EQ(mvStateBase(std::nullopt, std::nullopt, "/var/tmp"), "/var/tmp/Mirvan");
}

TEST(AgentdStateTest, ActivityMarkerIsFreshForEightSecondsToTheMicrosecond) {
  constexpr qint64 t = 1'700'000'000;
  constexpr qint64 us = 1'000'000;
  struct Case {
    QString text;
    qint64 nowMicros;
    bool fresh;
  };
  const std::vector<Case> cases = {
      {"1700000000", t * us + 8 * us, true},
      {"1700000000", t * us + 8 * us + 1, false},
      {" 1700000000\n", t * us, true},
      {"1700000009", t * us, true},  // a time in the future
      {"1700000000.5", t * us, false},
      {"abc", t * us, false},
      {"", t * us, false},
      {"99999999999999999999", t * us, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MirvanAgentd::markerFresh(c.text, c.nowMicros), c.fresh)
        << c.text.toStdString() << " at " << c.nowMicros;
}

TEST(AgentdStateTest, SessionMarkerIsPrivateAndNeverFollowsALink) {
  QTemporaryDir dir;
  QTemporaryDir elsewhere;
  MirvanAgentd agentd;
  agentd.setStateDir(dir.path());
  agentd.setClock([] { return qint64{1'700'000'123'456'789}; });
  const QString marker = dir.filePath(MirvanAgentd::kSessionMarker);

  agentd.touchSessionMarker();
  QFile f(marker);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "1700000123");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(marker).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted in its place is not written through.
  QFile::remove(marker);
  const QString target = elsewhere.filePath("victim");
  ASSERT_TRUE(QFile::link(target, marker));
  agentd.touchSessionMarker();
  EXPECT_FALSE(QFile::exists(target));

  // A missing state directory is made, private to this user.
  MirvanAgentd missing;
  missing.setStateDir(dir.filePath("absent"));
  missing.touchSessionMarker();
  ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("absent")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(QFile::exists(dir.filePath("absent/") + MirvanAgentd::kSessionMarker));
}

}  // namespace
}  // namespace mirvan
