// Window engines: two in one process share nothing.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "generated/frb.h"
#include "models/core_loader.h"

namespace mirvan {
namespace {

using test::settle;
using test::sim;

struct Marker : QObject {
  explicit Marker(QString n) : name(std::move(n)) {}
  QString name;
};

TEST(WindowEngineTest, TwoEnginesInOneProcessShareNothing) {
  test::app();
  QTemporaryDir dir;
  qputenv("MIRVAN_SIM_CONFIG_DIR", dir.path().toUtf8());
  sim().reset();
  auto main = std::make_unique<WindowEngine>(test::coreLibraryPath());
  auto remote = std::make_unique<WindowEngine>(test::coreLibraryPath());
  main->initBridge();
  remote->initBridge();
  EXPECT_NE(&main->bridge(), &remote->bridge());
  EXPECT_NE(&main->platformFFI(), &remote->platformFFI());
  EXPECT_NE(&main->services(), &remote->services());

  QStringList mainSeen, remoteSeen;
  for (auto [engine, kind, seen] : {std::tuple{main.get(), "main", &mainSeen},
                                    std::tuple{remote.get(), "remote", &remoteSeen}}) {
    WindowEngine::Scope scope(engine);
    engine->platformFFI().setLogSink([](const QString&) {});
    engine->platformFFI().init(QString::fromLatin1(kind));
    engine->platformFFI().registerEventHandler(
        QStringLiteral("ping"), QStringLiteral("h"),
        [seen = seen](const QJsonObject& e) { *seen << e.value("to").toString(); });
    engine->services().put(std::make_shared<Marker>(QString::fromLatin1(kind)));
    engine->setGlobalSession(std::make_shared<Marker>(QStringLiteral("global ") + kind));
    EXPECT_EQ(WindowEngine::current(), engine);
  }
  EXPECT_EQ(WindowEngine::current(), nullptr);
  EXPECT_EQ(main->services().get<Marker>()->name, QStringLiteral("main"));
  EXPECT_EQ(remote->services().get<Marker>()->name, QStringLiteral("remote"));
  EXPECT_NE(main->globalSession(), remote->globalSession());
  EXPECT_EQ(remote->platformFFI().handlerNames(QStringLiteral("ping")), QStringList{"h"});

  settle();
  sim().emitGlobalEvent("main", R"({"name":"ping","to":"main"})");
  sim().emitGlobalEvent("remote", R"({"name":"ping","to":"remote"})");
  settle();
  EXPECT_EQ(mainSeen, QStringList{"main"});
  EXPECT_EQ(remoteSeen, QStringList{"remote"});

  // Results reach the engine that asked, and keep working when the other goes.
  QObject owner;
  QString version;
  {
    WindowEngine::Scope scope(remote.get());
    main.reset();
    FRB::mainGetVersion().then(&owner, [&](const QString& v) {
      version = v;
      EXPECT_EQ(WindowEngine::current(), remote.get());  // the context comes along
    });
  }
  ASSERT_TRUE(test::pumpUntil([&] { return !version.isEmpty(); }));
  sim().emitGlobalEvent("", R"({"name":"ping","to":"after"})");
  settle();
  EXPECT_EQ(remoteSeen, (QStringList{"remote", "after"}));
  remote.reset();
  settle();
}

TEST(WindowEngineTest, AdoptedObjectsFindTheirEngine) {
  test::app();
  WindowEngine engine(test::coreLibraryPath());
  QObject window;
  QObject child(&window);
  QObject stranger;
  engine.adopt(&window);
  EXPECT_EQ(WindowEngine::of(&child), &engine);
  EXPECT_EQ(WindowEngine::of(&engine.bridge()), &engine);
  EXPECT_EQ(WindowEngine::of(&stranger), nullptr);
  // Dynamic properties of other meaning on the way up, on either side of the mark.
  QObject marked(&window);
  marked.setProperty("unrelated", 1);
  QObject grandchild(&marked);
  window.setProperty("another", QStringLiteral("x"));
  EXPECT_EQ(WindowEngine::of(&grandchild), &engine);
  stranger.setProperty("unrelated", 1);
  EXPECT_EQ(WindowEngine::of(&stranger), nullptr);
  // The nearest adopted ancestor decides.
  WindowEngine inner(test::coreLibraryPath());
  inner.adopt(&marked);
  EXPECT_EQ(WindowEngine::of(&grandchild), &inner);
  EXPECT_EQ(WindowEngine::of(&child), &engine);
}

TEST(CoreLibraryPreloadTest, TheWindowsOwnOpenReportsAndLoads) {
  {
    const CoreLibraryPreload missing(QStringLiteral("/nonexistent/libmirvan.so"));
    try {
      mvOpenCoreLibrary(QStringLiteral("/nonexistent/libmirvan.so"));
      ADD_FAILURE() << "a missing library opened";
    } catch (const core::LoaderError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("/nonexistent/libmirvan.so")))
          << e.what();
    }
  }
  const CoreLibraryPreload preload(test::coreLibraryPath());
  const core::ExternalLibrary library = mvOpenCoreLibrary(test::coreLibraryPath());
  EXPECT_NE(library.lookup("wire_main_get_version"), nullptr);
}

TEST(ServiceContainerTest, TypeAndTagKeys) {
  ServiceContainer services;
  auto* untagged = services.put(std::make_shared<Marker>(QStringLiteral("global")));
  services.put(std::make_shared<Marker>(QStringLiteral("peer")), QStringLiteral("123"));
  EXPECT_EQ(services.get<Marker>(), untagged);
  EXPECT_EQ(services.get<Marker>(QStringLiteral("123"))->name, QStringLiteral("peer"));
  EXPECT_EQ(services.get<QObject>(), nullptr);  // another type under the same tag
  services.put(std::make_shared<Marker>(QStringLiteral("replaced")), QStringLiteral("123"));
  EXPECT_EQ(services.tags<Marker>(), (QStringList{QString(), QStringLiteral("123")}));
  EXPECT_EQ(services.get<Marker>(QStringLiteral("123"))->name, QStringLiteral("replaced"));
  EXPECT_TRUE(services.remove<Marker>(QStringLiteral("123")));
  EXPECT_FALSE(services.remove<Marker>(QStringLiteral("123")));
  EXPECT_EQ(services.size(), 1);
}

}  // namespace
}  // namespace mirvan
