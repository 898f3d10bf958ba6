// The three call shapes against the simulated core: state errors, argument
// encodings, results, failures, late replies and streams.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <cstring>

#include "core_test_support.h"
#include "generated/frb.h"

namespace mirvan {
namespace {

using namespace core;
using test::settle;
using test::sim;

QJsonArray lastArgs(const char* fn) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(sim().lastArgs(fn))).array();
}

TEST(CoreBridgeState, CallBeforeInitRaisesAndTouchesNothing) {
  test::app();
  sim().reset();
  WindowEngine engine(test::coreLibraryPath());
  WindowEngine::Scope scope(&engine);
  try {
    FRB::mainGetOption(QStringLiteral("x"));
    FAIL() << "no state error";
  } catch (const StateError& e) {
    EXPECT_TRUE(e.text().contains(QStringLiteral("not been initialized")));
    EXPECT_TRUE(e.text().contains(QStringLiteral("CoreBridge::init")));
  }
  EXPECT_THROW(FRB::mainGetVersion(), StateError);
  EXPECT_EQ(sim().callCount("main_get_option"), 0);
  EXPECT_EQ(sim().callCount("main_get_version"), 0);
}

TEST(CoreBridgeState, NoCurrentEngineIsTheStateError) {
  EXPECT_THROW(FRB::mainGetMyId(), StateError);
}

TEST(CoreBridgeState, HashMismatchNamesBothNumbersAndLeavesItUninitialised) {
  test::app();
  sim().reset();
  sim().setContentHashDelta(1);
  WindowEngine engine(test::coreLibraryPath());
  WindowEngine::Scope scope(&engine);
  try {
    engine.initBridge();
    FAIL() << "init succeeded";
  } catch (const StateError& e) {
    const int32_t coreHash = static_cast<int32_t>(static_cast<uint32_t>(kContentHash) + 1u);
    EXPECT_TRUE(e.text().contains(QString::number(kContentHash))) << e.what();
    EXPECT_TRUE(e.text().contains(QString::number(coreHash))) << e.what();
    EXPECT_TRUE(e.text().contains(QStringLiteral("sanity check")));
  }
  EXPECT_FALSE(engine.bridge().isInitialized());
  EXPECT_THROW(FRB::mainGetMyId(), StateError);
  sim().setContentHashDelta(0);
  engine.initBridge();  // a later init may be tried again
  EXPECT_FALSE(FRB::mainGetMyId().isEmpty());
}

class CoreBridgeTest : public test::EngineTest {};

TEST_F(CoreBridgeTest, SecondInitRaisesAndTheFirstKeepsWorking) {
  EXPECT_THROW(engine().initBridge(), StateError);
  EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("731604225"));
}

TEST_F(CoreBridgeTest, MissingExportFailsOnlyThatFunctionOnFirstUse) {
  test::app();
  WindowEngine partial(test::coreLibraryPath());
  ExternalLibrary real = partial.openLibrary();
  int lookups = 0;
  ExternalLibrary hiding(real.description(), [real, &lookups](const char* name) -> void* {
    ++lookups;
    if (std::strcmp(name, "wire_main_get_uuid") == 0 || std::strcmp(name, "wire_main_get_version") == 0)
      return nullptr;
    return real.lookup(name);
  });
  partial.initBridge(hiding);
  WindowEngine::Scope scope(&partial);
  const int afterInit = lookups;

  try {
    FRB::mainGetUuid();
    FAIL() << "no panic";
  } catch (const PanicException& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("EXECUTE_SYNC_ABORT"))) << e.what();
    EXPECT_TRUE(e.message().contains(QStringLiteral("wire_main_get_uuid")));
  }
  EXPECT_THROW(FRB::mainGetVersion(), LoaderError);  // raised by the call, no future
  EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("731604225"));
  EXPECT_GT(lookups, afterInit);  // exports are looked up on first use, not at init
  const int beforeRepeat = lookups;
  FRB::mainGetMyId();
  EXPECT_EQ(lookups, beforeRepeat);  // and then kept
}

// Encodings as the core receives them (the simulated core records the last
// arguments of every call as JSON).
TEST_F(CoreBridgeTest, ArgumentEncodings) {
  const QString cyrillic = QStringLiteral("Привет, мир");
  FRB::sessionInputString(QStringLiteral("123456789"), cyrillic);
  QJsonArray a = lastArgs("session_input_string");
  ASSERT_EQ(a.size(), 2);
  EXPECT_EQ(a[1].toString(), cyrillic);
  EXPECT_EQ(a[1].toString().toUtf8().size(), 20);  // bytes, not characters

  FRB::sessionInputString(QStringLiteral("123456789"), QString());
  EXPECT_EQ(lastArgs("session_input_string")[1].toString(), QString());

  FRB::mainStoreFav(QStringList{});
  EXPECT_EQ(lastArgs("main_store_fav")[0].toArray().size(), 0);

  FRB::sessionRecordScreen(QStringLiteral("1"), true, ~quint64{0}, 1080);
  a = lastArgs("session_record_screen");
  EXPECT_EQ(a[2].toInteger(), -1);  // all 64 bits set
  EXPECT_EQ(a[3].toInteger(), 1080);

  struct Constant {
    std::function<void()> call;
    const char* fn;
    int index;
    QJsonValue expected;
  };
  const Constant constants[] = {
      {[] { FRB::mainChangeLanguage(); }, "main_change_language", 0, QStringLiteral("ru")},
      {[] { FRB::updaterCheck(); }, "updater_check", 0, QStringLiteral("0.16.78")},
      {[] { FRB::mainGetPeerOptionSync(QStringLiteral("1")); }, "main_get_peer_option_sync", 1,
       QStringLiteral("tags")},
      {[] { FRB::sessionGetToggleOption(QStringLiteral("1")); }, "session_get_toggle_option", 1,
       QStringLiteral("show-quality-monitor")},
      {[] { FRB::mainSetAccessToken(QString()); }, "main_set_access_token", 1, true},
      {[] { FRB::mainSetAccessToken(QStringLiteral("tok")); }, "main_set_access_token", 0,
       QStringLiteral("***")},
      {[] { FRB::sessionAddSync(QStringLiteral("1"), ConnType::fileTransfer); }, "session_add_sync",
       2, QJsonValue::Null},
      {[] { FRB::sessionAddSync(QStringLiteral("1"), ConnType::portForward); }, "session_add_sync",
       1, 2},
      {[] {
         FRB::sessionSendFiles(QStringLiteral("1"), 7, QStringLiteral("/a"), QStringLiteral("/b"),
                               false, true);
       },
       "session_send_files", 4, 0},
      {[] { FRB::queryOnlines(QStringList{QStringLiteral("1")}); }, "query_onlines", 1, true},
  };
  for (const auto& c : constants) {
    c.call();
    settle();
    QJsonArray args = lastArgs(c.fn);
    ASSERT_GT(args.size(), c.index) << c.fn;
    EXPECT_EQ(args[c.index], c.expected) << c.fn;
  }
}

TEST_F(CoreBridgeTest, SecretArgumentsAreNotRecorded) {
  FRB::sessionLogin(QStringLiteral("123456789"), QStringLiteral("hunter2"), true);
  FRB::mainSetPermanentPassword(QStringLiteral("hunter2"));
  EXPECT_EQ(sim().lastArgs("session_login").find("hunter2"), std::string::npos);
  EXPECT_EQ(sim().lastArgs("main_set_permanent_password").find("hunter2"), std::string::npos);
}

TEST_F(CoreBridgeTest, SyncResultsOfEveryKind) {
  EXPECT_EQ(FRB::mainGetOption(QStringLiteral("never-set")), QString());
  FRB::mainSetPeerOption(QStringLiteral("42"), QStringLiteral("alias"), QStringLiteral("Büro"));
  EXPECT_EQ(FRB::mainGetPeerOptionSync(QStringLiteral("42")), QString());  // always reads "tags"
  EXPECT_EQ(FRB::sessionGetPeerOption(QStringLiteral("ft_42"), QStringLiteral("alias")),
            QStringLiteral("Büro"));
  EXPECT_EQ(FRB::sessionGetOption(QStringLiteral("42"), QStringLiteral("unset")), std::nullopt);
  EXPECT_EQ(FRB::sessionGetToggleOption(QStringLiteral("42")), std::optional<bool>(false));
  FRB::sessionToggleOption(QStringLiteral("42"), QStringLiteral("show-quality-monitor"));
  EXPECT_EQ(FRB::sessionGetToggleOption(QStringLiteral("42")), std::optional<bool>(true));
  EXPECT_EQ(FRB::cmGetClientsLength(), 0u);
  EXPECT_EQ(FRB::getDoubleClickTime(), 500);
  EXPECT_EQ(FRB::cmGetClickTime(), 0.0);
  EXPECT_TRUE(FRB::configGetRootsDer().isEmpty());
  // The demo favourites until a list is stored.
  EXPECT_EQ(FRB::mainGetFav().size(), 4);
  FRB::mainStoreFav({});
  EXPECT_EQ(FRB::mainGetFav(), QStringList{});
}

TEST_F(CoreBridgeTest, AsyncResultArrivesOnTheUiThread) {
  QObject owner;
  QString version;
  bool onUiThread = false;
  FRB::mainGetVersion().then(&owner, [&](const QString& v) {
    version = v;
    onUiThread = QThread::currentThread() == owner.thread();
  });
  ASSERT_TRUE(test::pumpUntil([&] { return !version.isEmpty(); }));
  EXPECT_EQ(version, QStringLiteral(MIRVAN_VERSION));
  EXPECT_TRUE(onUiThread);

  std::optional<QString> check = QStringLiteral("unset");
  bool done = false;
  FRB::cmCheckClientsLength(0).then(&owner, [&](const std::optional<QString>& v) {
    check = v;
    done = true;
  });
  ASSERT_TRUE(test::pumpUntil([&] { return done; }));
  EXPECT_EQ(check, std::nullopt);  // the counts agree
}

TEST_F(CoreBridgeTest, CheckedSetterAnswersItsScriptedCode) {
  struct Case {
    const char* code;
    const char* key;
    QString expectedOption;
  };
  const Case cases[] = {{nullptr, "approve-mode", QStringLiteral("password")},
                        {"cancelled", "verification-method", QString()},
                        {"partial", "allow-remote-config", QString()}};
  for (const auto& c : cases) {
    sim().setResultCode("main_set_option_checked", c.code);
    QObject owner;
    std::optional<QString> answer;
    FRB::mainSetOptionChecked(QString::fromLatin1(c.key), QStringLiteral("password"))
        .then(&owner, [&](const QString& v) { answer = v; });
    ASSERT_TRUE(test::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QString::fromUtf8(c.code ? c.code : ""));
    EXPECT_EQ(FRB::mainGetOption(QString::fromLatin1(c.key)), c.expectedOption);
  }
}

TEST_F(CoreBridgeTest, CoreFailuresBecomeTheirErrors) {
  struct Case {
    int32_t action;
    const char* payload;
    std::function<bool(const CoreFailure&)> check;
  };
  const Case cases[] = {
      {1, "nope",
       [](const CoreFailure& f) {
         return f.as<CoreException>() && f.text().contains(QStringLiteral("no error decoder")) &&
                f.text().contains(QStringLiteral("nope"));
       }},
      {3, "core fell over",
       [](const CoreFailure& f) {
         auto* p = f.as<PanicException>();
         return p && p->message() == QStringLiteral("core fell over") &&
                p->text() == QStringLiteral("PanicException(core fell over)");
       }},
      {7, "x",
       [](const CoreFailure& f) { return f.text() == QStringLiteral("Unsupported message (action=7)"); }},
  };
  for (const auto& c : cases) {
    sim().failCall("main_get_version", c.action, c.payload);
    sim().failCall("main_get_my_id", c.action, c.payload);
    QObject owner;
    std::optional<CoreFailure> failure;
    FRB::mainGetVersion().then(&owner, [](const QString&) {},
                               [&](const CoreFailure& f) { failure = f; });
    ASSERT_TRUE(test::pumpUntil([&] { return failure.has_value(); }));
    EXPECT_TRUE(c.check(*failure)) << c.action << " " << failure->text().toStdString();
    try {
      FRB::mainGetMyId();
      ADD_FAILURE() << "sync call did not raise";
    } catch (...) {
      EXPECT_TRUE(c.check(CoreFailure(std::current_exception()))) << c.action;
    }
  }
}

TEST_F(CoreBridgeTest, LateReplyToADisposedOwnerIsDropped) {
  sim().delayCall("main_get_version", 30);
  auto owner = std::make_unique<QObject>();
  int calls = 0;
  auto future = FRB::mainGetVersion();
  future.then(owner.get(), [&](const QString&) { ++calls; }, [&](const CoreFailure&) { ++calls; });
  owner.reset();
  ASSERT_TRUE(test::pumpUntil([&] { return future.isFinished(); }));
  settle();
  EXPECT_EQ(calls, 0);
}

// Session streams: buffering, ordering, ends, errors and cancellation.
class SessionStreamTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    sim().useDefaultSessionBackend(true);  // only the items the test posts
  }
  struct Seen {
    QStringList items;
    QStringList errors;
    int done = 0;
  };
  void listen(const CoreStream<EventToUI>& s, Seen& seen) {
    s.listen(
        &owner_, [&seen](const EventToUI& e) { seen.items << e.toString(); },
        [&seen](const CoreFailure& f) { seen.errors << f.text(); }, [&seen] { ++seen.done; });
  }
  QObject owner_;
};

TEST_F(SessionStreamTest, ItemsPostedBeforeSubscribingArriveInOrder) {
  auto stream = FRB::sessionStart(QStringLiteral("555"));
  sim().emitSessionEvent("555", R"({"name":"a"})");
  sim().emitFrameNotice("555", 3);
  sim().emitSessionEvent("555", R"({"name":"b"})");
  settle();  // delivered into the buffer before anyone listens
  Seen seen;
  listen(stream, seen);
  sim().emitSessionEvent("555", R"({"name":"c"})");
  settle();
  EXPECT_EQ(seen.items, (QStringList{QStringLiteral(R"(EventToUI.event(field0: {"name":"a"}))"),
                                     QStringLiteral("EventToUI.rgba(field0: 3)"),
                                     QStringLiteral(R"(EventToUI.event(field0: {"name":"b"}))"),
                                     QStringLiteral(R"(EventToUI.event(field0: {"name":"c"}))")}));
  EXPECT_TRUE(seen.errors.isEmpty());
}

TEST_F(SessionStreamTest, EndErrorAndCancel) {
  {  // action 2 ends without an error
    auto stream = FRB::sessionStart(QStringLiteral("e1"));
    Seen seen;
    listen(stream, seen);
    FRB::sessionClose(QStringLiteral("e1"));
    settle();
    EXPECT_EQ(seen.done, 1);
    EXPECT_TRUE(seen.errors.isEmpty());
  }
  {  // action 1 gives one CoreError, then the end; later items are not seen
    auto stream = FRB::sessionStart(QStringLiteral("e2"));
    Seen seen;
    listen(stream, seen);
    const int64_t port = lastArgs("session_start")[0].toString().toLongLong();
    ASSERT_GT(port, 0);
    sim().postText(port, 1, "broken pipe");
    sim().emitSessionEvent("e2", R"({"name":"after"})");
    settle();
    EXPECT_EQ(seen.errors, QStringList{QStringLiteral("broken pipe")});
    EXPECT_EQ(seen.done, 1);
    EXPECT_TRUE(seen.items.isEmpty());
  }
  {  // cancelling closes the port; what comes later is dropped without an error
    auto stream = FRB::sessionStart(QStringLiteral("e3"));
    Seen seen;
    listen(stream, seen);
    const int openBefore = PortRuntime::openCount();
    stream.cancel();
    EXPECT_EQ(PortRuntime::openCount(), openBefore - 1);
    sim().emitSessionEvent("e3", R"({"name":"late"})");
    settle();
    EXPECT_TRUE(seen.items.isEmpty());
    EXPECT_TRUE(seen.errors.isEmpty());
  }
}

TEST_F(SessionStreamTest, StartErrorIsRaisedFromTheCall) {
  sim().failCall("session_start", 1, "peer unknown");
  try {
    FRB::sessionStart(QStringLiteral("9"));
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("peer unknown"));
  }
}

TEST_F(SessionStreamTest, OwnerGoneCancelsTheStream) {
  auto stream = FRB::sessionStart(QStringLiteral("o1"));
  int items = 0;
  {
    QObject owner;
    stream.listen(&owner, [&](const EventToUI&) { ++items; });
  }
  sim().emitSessionEvent("o1", R"({"name":"a"})");
  settle();
  EXPECT_EQ(items, 0);
  EXPECT_TRUE(stream.isCancelled());
}

}  // namespace
}  // namespace mirvan
