// PlatformFFI: initialisation, the global event loop, the handler registry and
// its fallback receiver, translation.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "core_test_support.h"
#include "generated/frb.h"

namespace mirvan {
namespace {

using core::CoreFuture;
using core::CorePromise;
using test::settle;
using test::sim;

class PlatformFfiTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    ffi().setLogSink([this](const QString& line) { log_ << line; });
    PlatformFFI::PlatformInfo info;
    info.documentsDir = [] { return QStringLiteral("/docs"); };
    info.downloadsDir = [] { return QStringLiteral("/downloads"); };
    info.deviceId = [] { return QStringLiteral("guid-1"); };
    info.deviceName = [] { return QStringLiteral("test-mac"); };
    ffi().setPlatformInfo(info);
  }
  PlatformFFI& ffi() { return engine().platformFFI(); }
  QStringList logLines(const QString& prefix) const {
    QStringList out;
    for (const auto& l : log_)
      if (l.startsWith(prefix)) out << l;
    return out;
  }
  QStringList log_;
  QStringList seen_;
};

TEST_F(PlatformFfiTest, InitCallsTheCoreInOrderAndOpensTheGlobalStream) {
  EXPECT_EQ(ffi().translate(QStringLiteral("Connect")), QStringLiteral("Connect"));  // unbound
  sim().setTranslation("ru", "Connect", "Подключиться");
  ffi().init(QStringLiteral("main"));
  EXPECT_EQ(ffi().appType(), QStringLiteral("main"));
  EXPECT_EQ(log_.value(0), QStringLiteral("initializing FFI main"));
  EXPECT_TRUE(log_.contains(QStringLiteral(
      "_appType:main,info1-id:guid-1,info2-name:test-mac,dir:/docs,homeDir:/downloads")));
  EXPECT_EQ(sim().lastArgs("main_device_id"), R"(["guid-1"])");
  EXPECT_EQ(sim().lastArgs("main_device_name"), R"(["test-mac"])");
  EXPECT_EQ(sim().lastArgs("main_set_home_dir"), R"(["/downloads"])");
  EXPECT_EQ(sim().lastArgs("main_init"), R"(["/docs"])");
  EXPECT_EQ(ffi().translate(QStringLiteral("Connect")), QStringLiteral("Подключиться"));
  EXPECT_EQ(FRB::mainGetHomeDir(), QStringLiteral("/downloads"));

  ffi().registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                             [this](const QJsonObject& e) { seen_ << e.value("v").toString(); });
  settle();
  EXPECT_EQ(sim().emitGlobalEvent("main", R"({"name":"theme","v":"dark"})"), 1);
  EXPECT_EQ(sim().emitGlobalEvent("remote", R"({"name":"theme","v":"other kind"})"), 0);
  settle();
  EXPECT_EQ(seen_, QStringList{QStringLiteral("dark")});
}

TEST_F(PlatformFfiTest, NamedKeysTranslateToTheirText) {
  ffi().init(QStringLiteral("main"));
  // A key that is a name, not English text, is never shown as it stands.
  EXPECT_EQ(ffi().translate(QStringLiteral("JumpLink")), QStringLiteral("Open link"));
  EXPECT_EQ(ffi().translate(QStringLiteral("Cancel")), QStringLiteral("Cancel"));
  sim().setTranslation("ru", "JumpLink", "Перейти");
  EXPECT_EQ(ffi().translate(QStringLiteral("JumpLink")), QStringLiteral("Перейти"));
}

TEST_F(PlatformFfiTest, FailuresDuringInitAreLoggedAndStartUpGoesOn) {
  PlatformFFI::PlatformInfo info;
  info.documentsDir = []() -> QString { throw core::CoreException(QStringLiteral("no docs")); };
  info.downloadsDir = []() -> QString { throw core::CoreException(QStringLiteral("no downloads")); };
  info.deviceId = [] { return QString(); };
  info.deviceName = [] { return QStringLiteral("n"); };
  ffi().setPlatformInfo(info);
  ffi().init(QStringLiteral("remote"));
  EXPECT_EQ(logLines(QStringLiteral("Failed to get documents directory: ")),
            QStringList{QStringLiteral("Failed to get documents directory: no docs")});
  EXPECT_EQ(logLines(QStringLiteral("initialize failed: ")),
            QStringList{QStringLiteral("initialize failed: no downloads")});
  EXPECT_EQ(sim().lastArgs("main_init"), R"([""])");
}

// The core's home for file transfer is the downloads folder, only when one exists.
TEST(PlatformInfo, DownloadsFolderCountsOnlyWhenItExists) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  const auto info = PlatformFFI::defaultPlatformInfo();
  EXPECT_EQ(info.downloadsDir(), QString());
  QDir(home.path()).mkpath("Downloads");
  EXPECT_EQ(info.downloadsDir(), home.path() + "/Downloads");
  qputenv("HOME", oldHome);
  if (oldConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
}

TEST_F(PlatformFfiTest, AppTypeBeforeInitIsAnError) {
  EXPECT_THROW(ffi().appType(), core::StateError);
}

// A page built again registers under its name while the old page is still there;
// whichever of the two goes first, removing it leaves the other receiving.
TEST_F(PlatformFfiTest, EachRegistrationIsRemovedByItsOwnId) {
  for (const bool oldGoesFirst : {true, false}) {
    test::EngineTest::TearDown();
    test::EngineTest::SetUp();
    QStringList got;
    QStringList log;
    ffi().setLogSink([&log](const QString& line) { log << line; });
    const PlatformFFI::HandlerId old = ffi().registerEventHandler(
        QStringLiteral("e"), QStringLiteral("h"), [&](const QJsonObject&) { got << "old"; });
    ffi().registerEventHandler(QStringLiteral("e"), QStringLiteral("other"),
                               [&](const QJsonObject&) { got << "other"; });
    const PlatformFFI::HandlerId fresh = ffi().registerEventHandler(
        QStringLiteral("e"), QStringLiteral("h"), [&](const QJsonObject&) { got << "new"; });
    ASSERT_NE(old, 0u);
    ASSERT_NE(fresh, old);
    EXPECT_EQ(ffi().handlerNames(QStringLiteral("e")), (QStringList{"h", "other", "h"}));
    ffi().injectEvent(QStringLiteral(R"({"name":"e"})"));
    EXPECT_EQ(got, (QStringList{"old", "other", "new"}));

    got.clear();
    ffi().unregisterEventHandler(oldGoesFirst ? old : fresh);
    ffi().unregisterEventHandler(oldGoesFirst ? old : fresh);  // once gone, nothing more
    ffi().unregisterEventHandler(0);
    ffi().injectEvent(QStringLiteral(R"({"name":"e"})"));
    EXPECT_EQ(got, oldGoesFirst ? QStringList({"other", "new"}) : QStringList({"old", "other"}))
        << oldGoesFirst;
    EXPECT_EQ(log, (QStringList{"registerEventHandler e h", "registerEventHandler e other",
                                "registerEventHandler e h", "unregisterEventHandler e h"}));
  }
}

// Which receiver an event reaches.
TEST_F(PlatformFfiTest, DispatchAndFallbackRules) {
  struct Case {
    const char* name;
    QString event;
    bool withFallback;
    QStringList expected;
  };
  const Case cases[] = {
      {"handled", R"({"name":"known"})", true, {"handler"}},
      {"no handler map", R"({"name":"unknown"})", true, {"fallback"}},
      {"emptied handler map", R"({"name":"emptied"})", true, {"fallback"}},
      {"no name", R"({"other":1})", true, {"fallback"}},
      {"no name, no fallback", R"({"other":1})", false, {}},
      {"not an object", R"([1,2])", true, {}},
      {"not JSON", R"({oops)", true, {}},
  };
  for (const auto& c : cases) {
    test::EngineTest::TearDown();
    test::EngineTest::SetUp();
    QStringList got;
    ffi().setLogSink([](const QString&) {});
    ffi().registerEventHandler(QStringLiteral("known"), QStringLiteral("h"),
                               [&](const QJsonObject&) { got << "handler"; });
    ffi().unregisterEventHandler(
        ffi().registerEventHandler(QStringLiteral("emptied"), QStringLiteral("h"),
                                   [&](const QJsonObject&) { got << "removed"; }));
    EXPECT_TRUE(ffi().hasHandlerMap(QStringLiteral("emptied")));
    if (c.withFallback) ffi().setEventCallback([&](const QJsonObject&) { got << "fallback"; });
    ffi().injectEvent(c.event);
    ffi().injectEvent(QStringLiteral(R"({"name":"known"})"));  // the loop goes on
    QStringList expected = c.expected;
    expected << "handler";
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST_F(PlatformFfiTest, AsyncHandlersRunOneAfterAnother) {
  CorePromise<void> firstDone;
  ffi().registerEventHandler(QStringLiteral("e"), QStringLiteral("slow"),
                             [&](const QJsonObject& e) -> CoreFuture<void> {
                               seen_ << "slow " + e.value("n").toString();
                               return e.value("n").toString() == "1" ? firstDone.future()
                                                                     : CoreFuture<void>::ready();
                             });
  ffi().registerEventHandler(QStringLiteral("e"), QStringLiteral("next"), [&](const QJsonObject& e) {
    seen_ << "next " + e.value("n").toString();
  });
  ffi().injectEvent(QStringLiteral(R"({"name":"e","n":"1"})"));
  ffi().injectEvent(QStringLiteral(R"({"name":"e","n":"2"})"));
  settle();
  EXPECT_EQ(seen_, QStringList{QStringLiteral("slow 1")});  // everything waits for it
  firstDone.complete();
  settle();
  EXPECT_EQ(seen_, (QStringList{QStringLiteral("slow 1"), QStringLiteral("next 1"),
                                QStringLiteral("slow 2"), QStringLiteral("next 2")}));
}

TEST_F(PlatformFfiTest, ThrowingHandlerStopsThatEventOnly) {
  ffi().registerEventHandler(QStringLiteral("e"), QStringLiteral("a"), [&](const QJsonObject& e) {
    if (e.value("n").toInt() == 1) throw core::CoreException(QStringLiteral("handler broke"));
    seen_ << "a";
  });
  ffi().registerEventHandler(QStringLiteral("e"), QStringLiteral("b"),
                             [&](const QJsonObject&) { seen_ << "b"; });
  ffi().setEventCallback([&](const QJsonObject&) { seen_ << "fallback"; });
  ffi().injectEvent(QStringLiteral(R"({"name":"e","n":1})"));
  ffi().injectEvent(QStringLiteral(R"({"name":"e","n":2})"));
  EXPECT_EQ(seen_, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(logLines(QStringLiteral("json.decode fail(): ")),
            QStringList{QStringLiteral("json.decode fail(): handler broke")});
}

TEST_F(PlatformFfiTest, InvokeMethodAnswersFalseLater) {
  QObject owner;
  std::optional<bool> answer;
  ffi().invokeMethod(QStringLiteral("anything")).then(&owner, [&](const bool& v) { answer = v; });
  EXPECT_FALSE(answer.has_value());  // not in the same turn
  settle();
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(PlatformFfiTest, FailedStreamStartIsLoggedNotSilent) {
  sim().failCall("start_global_event_stream", 1, "no events today");
  bool warned = false;
  static bool* sWarned = nullptr;
  sWarned = &warned;
  auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (m.contains(QStringLiteral("no events today"))) *sWarned = true;
  });
  ffi().init(QStringLiteral("main"));
  settle();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace mirvan
