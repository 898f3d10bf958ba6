// The server model of a connection-manager engine over the simulated core's
// controllers: arrivals, acceptance and refusal, departures, reloads of the
// core's list, the poll, the click guard, AI-execution requests, the
// known-controllers list and the remote-session marker.

#include "models/server_model.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "cm_fixture.h"
#include "common/ai_guardian.h"
#include "models/ai/mirvan_agentd.h"
#include "generated/frb.h"
#include "models/chat_model.h"
#include "models/ffi.h"

namespace mirvan::testing {
namespace {

using nlohmann::json;

// What the model asked of its window.
struct RecordingUi : ServerModelUi {
  QList<int> loginDialogs;
  QList<int> aiDialogs;
  QStringList dismissed;
  int onTop = 0;
  void showLoginDialog(int id) override { loginDialogs << id; }
  void showAiExecDialog(int id) override { aiDialogs << id; }
  void dismissDialog(const QString& tag) override { dismissed << tag; }
  void windowOnTop() override { ++onTop; }
};

class ServerModelTest : public CmEngineTest {
 protected:
  void SetUp() override {
    CmEngineTest::SetUp();
    if (HasFatalFailure()) return;
    auto ui = std::make_unique<RecordingUi>();
    ui_ = ui.get();
    model().setUi(std::move(ui));
    QObject::connect(&model(), &ServerModel::changed, [this] { ++notified_; });
    // The core's incoming-connection events reach the global session object.
    global().ffiModel().updateEventListener(QString());
  }

  QStringList tabKeys() {
    QStringList out;
    for (const auto& t : model().tabController().state().tabs) out << t.key;
    return out;
  }
  QList<int> ids() {
    QList<int> out;
    for (const auto& c : model().clients()) out << c->id;
    return out;
  }
  json coreClient(int id) {
    for (const auto& c : json::parse(FRB::cmGetClientsState().toStdString()))
      if (c["id"] == id) return c;
    return json();
  }
  QString marker() const { return stateDir() + "/" + MirvanAgentd::kSessionMarker; }
  qint64 nowMs() const { return clock_.nowUtc().toMSecsSinceEpoch(); }

  RecordingUi* ui_ = nullptr;
  int notified_ = 0;
};

TEST_F(ServerModelTest, AWaitingControllerIsAcceptedAndRemembered) {
  play(arrive(1, "Olga", "612345789", R"("id_confirmed":true)"));
  ASSERT_EQ(ids(), QList<int>{1});
  EXPECT_EQ(tabKeys(), QStringList{"1"});
  EXPECT_FALSE(model().clients()[0]->authorized);
  EXPECT_EQ(ui_->loginDialogs, QList<int>{1});
  EXPECT_GE(ui_->onTop, 1);

  model().sendLoginResponse(1, true);
  settle();
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,true]");
  EXPECT_TRUE(model().clients()[0]->authorized);
  EXPECT_EQ(coreClient(1)["authorized"], true);
  EXPECT_TRUE(ui_->dismissed.contains(getLoginDialogTag(1)));
  ASSERT_TRUE(pumpUntil([&] { return !localOption(kGuardianKnownOption).isEmpty(); }));
  const GuardianKnown known = mvDecodeKnown(localOption(kGuardianKnownOption));
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].first, "612345789");
  EXPECT_EQ(known[0].second, clock_.nowUtc().toSecsSinceEpoch());
}

TEST_F(ServerModelTest, AnUnconfirmedControllerIsNeverRemembered) {
  play(arrive(1, "Olga", "612345789"));
  model().sendLoginResponse(1, true);
  settle();
  EXPECT_TRUE(localOption(kGuardianKnownOption).isEmpty());
}

TEST_F(ServerModelTest, TwoQuickAcceptancesKeepBothControllers) {
  play(R"({"steps":[)" + arrive(1, "A", "111111111", R"("id_confirmed":true)") + "," +
       arrive(2, "B", "222222222", R"("id_confirmed":true)") + "]}");
  model().sendLoginResponse(1, true);
  model().sendLoginResponse(2, true);
  ASSERT_TRUE(
      pumpUntil([&] { return mvDecodeKnown(localOption(kGuardianKnownOption)).size() == 2; }));
  const GuardianKnown known = mvDecodeKnown(localOption(kGuardianKnownOption));
  EXPECT_TRUE(mvGuardianIsKnown(known, "111111111"));
  EXPECT_TRUE(mvGuardianIsKnown(known, "222222222"));
}

TEST_F(ServerModelTest, ARefusalDropsTheConnectionAndNotifies) {
  play(arrive(1, "Olga", "612345789"));
  play(arrive(2, "Ivan", "417233908"));
  QList<QPair<int, QString>> removed;
  model().tabController().onTabRemoved = [&](int i, const QString& k) {
    removed << qMakePair(i, k);
  };
  notified_ = 0;
  model().sendLoginResponse(1, false);
  EXPECT_EQ(cmSim().lastArgs("cm_login_res"), "[1,false]");
  EXPECT_EQ(ids(), QList<int>{2});
  EXPECT_EQ(tabKeys(), QStringList{"2"});
  EXPECT_EQ(removed, (QList<QPair<int, QString>>{{0, "1"}}));
  EXPECT_GE(notified_, 1);
  EXPECT_TRUE(coreClient(1).is_null());
}

TEST_F(ServerModelTest, LoggingInByPasswordMarksTheWaitingRecordAccepted) {
  play(arrive(1, "Olga", "612345789"));
  ui_->dismissed.clear();
  play(step("login", 1));
  EXPECT_EQ(ids(), QList<int>{1});
  EXPECT_EQ(tabKeys(), QStringList{"1"});
  EXPECT_TRUE(model().clients()[0]->authorized);
  EXPECT_TRUE(ui_->dismissed.contains(getLoginDialogTag(1)));
  // A controller that logs in straight away gets a tab and no prompt.
  ui_->loginDialogs.clear();
  play(R"({"step":"login","id":2,"name":"Desk","peer_id":"417233908"})");
  EXPECT_EQ(ids(), (QList<int>{1, 2}));
  EXPECT_TRUE(ui_->loginDialogs.isEmpty());
  // A second unaccepted arrival under a known id changes nothing.
  notified_ = 0;
  play(arrive(2, "Someone else", "999999999"));
  EXPECT_EQ(model().clientById(2)->name, "Desk");
  EXPECT_EQ(notified_, 0);
}

TEST_F(ServerModelTest, LeavingKeepsTheCardAndDisconnectRemovesIt) {
  play(R"({"step":"login","id":2,"name":"Desk","peer_id":"417233908"})");
  play(step("leave", 2));
  ASSERT_EQ(ids(), QList<int>{2});
  EXPECT_TRUE(model().clients()[0]->disconnected);
  EXPECT_TRUE(ui_->dismissed.contains(getAiExecDialogTag(2)));

  // A new connection of the same peer replaces the ended card.
  play(R"({"step":"login","id":3,"name":"Desk","peer_id":"417233908"})");
  EXPECT_EQ(ids(), QList<int>{3});
  EXPECT_EQ(tabKeys(), QStringList{"3"});

  FRB::cmCloseConnection(3);
  settle();
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(tabKeys().isEmpty());
}

TEST_F(ServerModelTest, ReloadIsAllOrNothing) {
  play(arrive(1, "Olga", "612345789"));
  LogCapture log;
  notified_ = 0;
  ASSERT_TRUE(cmSim().set("clients", R"([{"id":5,"authorized":true,"is_file_transfer":false,
      "name":"New","peer_id":"1","keyboard":true,"clipboard":true,"audio":true,"file":true,
      "restart":true,"recording":true,"disconnected":false},{"id":6,"name":"broken"}])"));
  model().updateClientState();
  EXPECT_TRUE(log.contains("Failed to updateClientState: "));
  EXPECT_EQ(ids(), QList<int>{1});
  EXPECT_EQ(tabKeys(), QStringList{"1"});
  EXPECT_EQ(notified_, 0);

  ASSERT_TRUE(cmSim().set("clients", "[]"));
  model().updateClientState();
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(tabKeys().isEmpty());
  EXPECT_EQ(notified_, 1);
}

TEST_F(ServerModelTest, TheNextPollRepairsAListThatNoLongerMatches) {
  play(arrive(1, "Olga", "612345789"));
  model().setUnreadChat(1, true);
  // The core gained a connection the model never heard of.
  json list = json::parse(FRB::cmGetClientsState().toStdString());
  json extra = list[0];
  extra["id"] = 2;
  extra["peer_id"] = "417233908";
  extra["disconnected"] = true;  // it left before Accept
  list.push_back(extra);
  ASSERT_TRUE(cmSim().set("clients", list.dump().c_str()));
  ui_->loginDialogs.clear();
  LogCapture log;
  advance(ServerModel::kPollMs);
  ASSERT_TRUE(pumpUntil([&] { return ids() == (QList<int>{1, 2}); }));
  EXPECT_TRUE(log.contains("clients not match!"));
  EXPECT_EQ(tabKeys(), (QStringList{"1", "2"}));
  // Only the one still waiting is prompted; an unseen message stays marked.
  EXPECT_EQ(ui_->loginDialogs, QList<int>{1});
  EXPECT_TRUE(model().clientById(1)->unreadChat->get());
}

TEST_F(ServerModelTest, PollReadsOnlineStatusAndPasswordOptions) {
  struct Case {
    const char* status;
    qint64 expected;
  };
  for (const Case& c : std::vector<Case>{{"5", 1}, {"0", 0}, {"-2", -2}, {"1", 1}}) {
    ASSERT_TRUE(cmSim().set("online_status", c.status));
    advance(ServerModel::kPollMs);
    ASSERT_TRUE(pumpUntil([&] { return model().connectStatus() == c.expected; })) << c.status;
  }
  const QString otp = FRB::mainGetTemporaryPassword();
  EXPECT_EQ(model().serverPasswd(), otp);
  FRB::mainSetOption("verification-method", "use-permanent-password");
  FRB::mainSetOption("temp-password-is-numeric", "Y");
  settle();
  advance(ServerModel::kPollMs);
  ASSERT_TRUE(pumpUntil([&] { return model().serverPasswd() == "-"; }));
  EXPECT_EQ(model().verificationMethod(), "use-permanent-password");
  EXPECT_TRUE(model().temporaryPasswordIsNumeric());
  notified_ = 0;
  model().updatePasswordModel();
  EXPECT_EQ(notified_, 0);  // nothing changed
}

TEST_F(ServerModelTest, TheMarkerIsStampedOnlyWhileAnAcceptedConnectedClientExists) {
  advance(ServerModel::kPollMs);
  EXPECT_FALSE(QFile::exists(marker()));
  play(arrive(1, "Olga", "612345789"));
  advance(ServerModel::kPollMs);
  EXPECT_FALSE(QFile::exists(marker())) << "a waiting controller is not let in";

  mvAgentdOf(engine()).setClock([] { return qint64{1'700'000'123} * 1'000'000; });
  model().sendLoginResponse(1, true);
  settle();
  advance(ServerModel::kPollMs);
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(marker()); }));
  QFile f(marker());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "1700000123");
  f.close();

  play(step("leave", 1));
  QFile::remove(marker());
  advance(ServerModel::kPollMs);
  advance(ServerModel::kPollMs);
  EXPECT_FALSE(QFile::exists(marker())) << "a controller that left is not stamped for";
}

TEST_F(ServerModelTest, ClickGuardDropsAClickWithin120msOfControllerInput) {
  play(arrive(1, "Olga", "612345789"));
  struct Case {
    qint64 controllerBeforeClickMs;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{120, false}, {121, true}, {0, false}, {5000, true}}) {
    const qint64 click = nowMs();
    ASSERT_TRUE(
        cmSim().set("click_time", std::to_string(click - c.controllerBeforeClickMs).c_str()));
    bool ran = false;
    const qint64 checksBefore = cmSim().callCount("cm_check_click_time");
    model().checkClickTime(1, [&] { ran = true; });
    EXPECT_EQ(cmSim().callCount("cm_check_click_time"), checksBefore + 1);
    clock_.advance(ServerModel::kClickGuardMs - 1);
    EXPECT_FALSE(ran);
    clock_.advance(1);
    EXPECT_EQ(ran, c.runs) << c.controllerBeforeClickMs << " ms";
  }
}

TEST_F(ServerModelTest, TheSimulatedClickTimeFollowsControllerInput) {
  EXPECT_EQ(FRB::cmGetClickTime(), 0.0);
  const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  play(step("input", 1, R"("input":"key")"));
  EXPECT_GE(FRB::cmGetClickTime(), before);
}

TEST_F(ServerModelTest, AiExecRequestsAskOnlyForAnAcceptedConnectedClient) {
  LogCapture log;
  play(arrive(1, "Olga", "612345789"));
  play(step("ai_exec_request", 1));
  EXPECT_TRUE(ui_->aiDialogs.isEmpty());
  EXPECT_TRUE(log.contains("onAiExecRequest: connection 1 is not let in"));

  play(step("ai_exec_request", 9));  // nobody
  cmSim().emitGlobal("main", R"({"name":"ai_exec_request","id":"x"})");
  settle();
  EXPECT_TRUE(log.contains("onAiExecRequest failed: "));
  EXPECT_TRUE(ui_->aiDialogs.isEmpty());

  model().sendLoginResponse(1, true);
  play(step("ai_exec_request", 1));
  EXPECT_EQ(ui_->aiDialogs, QList<int>{1});
  EXPECT_TRUE(model().allowAiExec(1));
  EXPECT_EQ(cmSim().lastArgs("cm_switch_permission"), R"([1,"ai_exec",true])");
  EXPECT_EQ(coreClient(1)["ai_exec"], true);
  play(step("ai_exec_request", 1));
  EXPECT_EQ(ui_->aiDialogs, QList<int>{1}) << "already allowed";

  // Allow after the controller left sends nothing.
  play(R"({"step":"login","id":2,"name":"Desk","peer_id":"417233908"})");
  play(step("leave", 2));
  const auto switches = cmSim().callCount("cm_switch_permission");
  EXPECT_FALSE(model().allowAiExec(2));
  EXPECT_EQ(cmSim().callCount("cm_switch_permission"), switches);
}

TEST_F(ServerModelTest, APermissionTapSendsTheOppositeOfTheCurrentRecord) {
  play(R"({"step":"login","id":1,"name":"Desk","peer_id":"417233908"})");
  ASSERT_TRUE(model().clientById(1)->keyboard);
  // The core's value changed and a reload brought it.
  FRB::cmSwitchPermission(1, "keyboard", false);
  model().updateClientState();
  model().switchPermission(1, "keyboard");
  EXPECT_EQ(cmSim().lastArgs("cm_switch_permission"), R"([1,"keyboard",true])");
  EXPECT_TRUE(model().clientById(1)->keyboard);
  EXPECT_EQ(coreClient(1)["keyboard"], true);
}

TEST_F(ServerModelTest, BadEventsAreLoggedAndChangeNothing) {
  play(arrive(1, "Olga", "612345789"));
  LogCapture log;
  notified_ = 0;
  cmSim().emitGlobal("main", R"({"name":"add_connection","client":"[1]"})");
  cmSim().emitGlobal("main", R"({"name":"add_connection","client":"{\"id\":3}"})");
  cmSim().emitGlobal("main", R"({"name":"on_client_remove","id":"one","close":"true"})");
  settle();
  EXPECT_TRUE(log.contains("Failed to call loginRequest,error:"));
  EXPECT_TRUE(log.contains("onClientRemove failed,error:"));
  EXPECT_EQ(ids(), QList<int>{1});
  EXPECT_EQ(notified_, 0);
}

TEST_F(ServerModelTest, CloseAllEndsEveryConnection) {
  play(R"({"steps":[)" + arrive(1, "A", "111111111") + "," + arrive(2, "B", "222222222") + "]}");
  model().closeAll();
  EXPECT_EQ(cmSim().history("cm_close_connection"), "[[1],[2]]");
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(tabKeys().isEmpty());
  EXPECT_EQ(FRB::cmGetClientsLength(), 0u);
}

TEST_F(ServerModelTest, ChatWithAClientBothWays) {
  play(R"({"step":"login","id":2,"name":"Desk","peer_id":"417233908","chat_reply":"Got it"})");
  chat().setInConnectionManager(true);
  play(step("chat", 2, R"("text":"Hello")"));
  ASSERT_NE(chat().conversation(2), nullptr);
  EXPECT_EQ(chat().currentID(), 2);
  EXPECT_TRUE(chat().isShowCMChatPage());
  EXPECT_EQ(chat().conversation(2)->items[0].text, "Hello");
  EXPECT_EQ(chat().conversation(2)->user.name, "Desk");

  chat().send(ChatMessage{"Thanks", ChatModel::localUser(), QDateTime::currentDateTime()});
  EXPECT_EQ(cmSim().lastArgs("cm_send_chat"), R"([2,"Thanks"])");
  settle();
  ASSERT_TRUE(pumpUntil([&] { return chat().conversation(2)->items.size() == 3; }));
  EXPECT_EQ(chat().conversation(2)->items[0].text, "Got it");
}

}  // namespace
}  // namespace mirvan::testing
