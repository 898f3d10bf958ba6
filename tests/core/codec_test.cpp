// Decoding and port rules against a fake core whose exports the test controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core_test_support.h"
#include "generated/frb.h"

namespace mirvan {
namespace {

using namespace core;

// ---- values the fake core answers with -----------------------------------------------------

::CoreValue* cvMake(int32_t type) {
  auto* v = static_cast<::CoreValue*>(std::calloc(1, sizeof(::CoreValue)));
  v->type = type;
  return v;
}
::CoreValue* cvInt32(int32_t i) {
  auto* v = cvMake(MV_CV_INT32);
  v->value.as_int32 = i;
  return v;
}
::CoreValue* cvInt64(int64_t i) {
  auto* v = cvMake(MV_CV_INT64);
  v->value.as_int64 = i;
  return v;
}
::CoreValue* cvText(const char* s) {
  auto* v = cvMake(MV_CV_STRING);
  v->value.as_string = strdup(s);
  return v;
}
::CoreValue* cvList(std::initializer_list<::CoreValue*> items) {
  auto* v = cvMake(MV_CV_ARRAY);
  v->value.as_array.length = static_cast<intptr_t>(items.size());
  v->value.as_array.values =
      static_cast<::CoreValue**>(std::calloc(items.size() + 1, sizeof(::CoreValue*)));
  size_t i = 0;
  for (auto* e : items) v->value.as_array.values[i++] = e;
  return v;
}
::CoreValue* message(int32_t action, ::CoreValue* payload) { return cvList({cvInt32(action), payload}); }

void cvFree(::CoreValue* v) {
  if (v == nullptr) return;
  if (v->type == MV_CV_STRING) std::free(v->value.as_string);
  if (v->type == MV_CV_ARRAY) {
    for (intptr_t i = 0; i < v->value.as_array.length; ++i) cvFree(v->value.as_array.values[i]);
    std::free(v->value.as_array.values);
  }
  std::free(v);
}

int gReleased = 0;
uint8_t gExternal[3] = {1, 2, 3};
void releaseExternal(void*, void* peer) {
  EXPECT_EQ(peer, gExternal);
  ++gReleased;
}

// ---- the fake core ---------------------------------------------------------------------------

struct Fake {
  ::CoreValue* next = nullptr;  // the next synchronous result
  int frees = 0;
  int shutdowns = 0;
  int64_t lastPort = 0;
  MvPostCObjectFn post = nullptr;
} gFake;

extern "C" {
int32_t fakeHash() { return kContentHash; }
void fakeStorePost(MvPostCObjectFn p) { gFake.post = p; }
intptr_t fakeInitApi(void*) { return 0; }
void fakeShutdown(void*) { ++gFake.shutdowns; }
MvShutdownCallback fakeGetShutdown() { return &fakeShutdown; }
void fakeFree(::CoreValue* v) {
  ++gFake.frees;
  cvFree(v);
}
wire_cst_list_prim_u_8_strict* fakeNewBytes(int32_t len) {
  auto* b = static_cast<wire_cst_list_prim_u_8_strict*>(std::malloc(sizeof(wire_cst_list_prim_u_8_strict)));
  b->ptr = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len) + 1));
  b->len = len;
  return b;
}
void freeBytes(wire_cst_list_prim_u_8_strict* b) {
  if (b == nullptr) return;
  std::free(b->ptr);
  std::free(b);
}
::CoreValue* fakeSyncNoArgs() {
  ::CoreValue* r = gFake.next;
  gFake.next = nullptr;
  return r;
}
void fakeAsyncNoArgs(int64_t port) { gFake.lastPort = port; }
::CoreValue* fakeSessionStart(wire_cst_list_prim_u_8_strict* sink, wire_cst_list_prim_u_8_strict* id) {
  gFake.lastPort = std::stoll(std::string(reinterpret_cast<char*>(sink->ptr), static_cast<size_t>(sink->len)));
  freeBytes(sink);
  freeBytes(id);
  return message(0, cvMake(MV_CV_NULL));
}
}

ExternalLibrary fakeLibrary() {
  static const std::map<std::string, void*> exports = {
      {MV_EXPORT_CONTENT_HASH, reinterpret_cast<void*>(&fakeHash)},
      {MV_EXPORT_STORE_POST_FN, reinterpret_cast<void*>(&fakeStorePost)},
      {MV_EXPORT_INIT_RUNTIME_API, reinterpret_cast<void*>(&fakeInitApi)},
      {MV_EXPORT_SHUTDOWN_CALLBACK, reinterpret_cast<void*>(&fakeGetShutdown)},
      {MV_EXPORT_FREE_SYNC_RESULT, reinterpret_cast<void*>(&fakeFree)},
      {MV_EXPORT_NEW_BYTES, reinterpret_cast<void*>(&fakeNewBytes)},
      {"wire_main_get_my_id", reinterpret_cast<void*>(&fakeSyncNoArgs)},
      {"wire_cm_get_clients_length", reinterpret_cast<void*>(&fakeSyncNoArgs)},
      {"wire_config_get_roots_der", reinterpret_cast<void*>(&fakeSyncNoArgs)},
      {"wire_main_get_version", reinterpret_cast<void*>(&fakeAsyncNoArgs)},
      {"wire_session_start", reinterpret_cast<void*>(&fakeSessionStart)},
  };
  return ExternalLibrary(QStringLiteral("by open(fake)"), [](const char* name) -> void* {
    auto it = exports.find(name);
    return it == exports.end() ? nullptr : it->second;
  });
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    gFake = Fake{};
    engine_ = std::make_unique<WindowEngine>(QStringLiteral("unused"));
    engine_->initBridge(fakeLibrary());
    scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  }
  void TearDown() override {
    scope_.reset();
    engine_.reset();
  }
  void pump() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
  }
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
};

TEST_F(CodecTest, SyncResultsAreDecodedAndFreedExactlyOnce) {
  struct Case {
    const char* name;
    std::function<::CoreValue*()> result;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"usize all ones", [] { return message(0, cvInt64(-1)); },
       [] { EXPECT_EQ(FRB::cmGetClientsLength(), 18446744073709551615ull); }},
      {"usize from a 32-bit integer", [] { return message(0, cvInt32(5)); },
       [] { EXPECT_EQ(FRB::cmGetClientsLength(), 5u); }},
      {"text", [] { return message(0, cvText("ÿ id")); },
       [] { EXPECT_EQ(FRB::mainGetMyId(), QStringLiteral("ÿ id")); }},
      {"wrong kind", [] { return message(0, cvInt32(5)); },
       [] { EXPECT_THROW(FRB::mainGetMyId(), CoreTypeError); }},
      {"invalid tag",
       [] {
         auto* bad = cvMake(99);
         return message(0, bad);
       },
       [] {
         try {
           FRB::mainGetMyId();
           ADD_FAILURE();
         } catch (const CoreException& e) {
           EXPECT_EQ(e.text(), QStringLiteral("Can't read invalid data type 99"));
         }
       }},
      {"panic", [] { return message(3, cvText("bad")); },
       [] { EXPECT_THROW(FRB::mainGetMyId(), PanicException); }},
      {"not a message", [] { return cvText("loose"); },
       [] { EXPECT_THROW(FRB::mainGetMyId(), CoreTypeError); }},
  };
  for (const auto& c : cases) {
    gFake.frees = 0;
    gFake.next = c.result();
    c.call();
    EXPECT_EQ(gFake.frees, 1) << c.name;
  }
}

TEST_F(CodecTest, ExternalTypedDataIsCopiedThenReleased) {
  gReleased = 0;
  auto* ext = cvMake(MV_CV_EXTERNAL_TYPED_DATA);
  ext->value.as_external_typed_data = {MV_TD_UINT8, 3, gExternal, gExternal, &releaseExternal};
  gFake.next = message(0, cvList({ext}));
  const QList<QByteArray> roots = FRB::configGetRootsDer();
  ASSERT_EQ(roots.size(), 1);
  EXPECT_EQ(roots[0], QByteArray("\x01\x02\x03", 3));
  EXPECT_EQ(gReleased, 1);
}

TEST_F(CodecTest, ReplyPortTakesOnlyTheFirstMessage) {
  QObject owner;
  QStringList values;
  std::optional<CoreFailure> failure;
  FRB::mainGetVersion().then(&owner, [&](const QString& v) { values << v; },
                             [&](const CoreFailure& f) { failure = f; });
  ASSERT_NE(gFake.lastPort, 0);
  ::CoreValue* first = message(1, cvText("first"));
  ::CoreValue* second = message(0, cvText("second"));
  EXPECT_TRUE(gFake.post(gFake.lastPort, first));
  pump();
  EXPECT_FALSE(gFake.post(gFake.lastPort, second));  // the port closed with the first
  pump();
  cvFree(first);
  cvFree(second);
  EXPECT_TRUE(values.isEmpty());
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->text().contains(QStringLiteral("first")));
}

TEST_F(CodecTest, EventToUiItemsAndTheUnreachableTag) {
  auto stream = FRB::sessionStart(QStringLiteral("s"));
  QStringList items, errors;
  int done = 0;
  QObject owner;
  stream.listen(&owner, [&](const EventToUI& e) { items << e.toString(); },
                [&](const CoreFailure& f) { errors << f.text(); }, [&] { ++done; });
  const int64_t port = gFake.lastPort;
  for (::CoreValue* m : {message(0, cvList({cvInt32(0), cvText("{}")})),
                         message(0, cvList({cvInt32(1), cvInt64(3)})),
                         message(0, cvList({cvInt32(2), cvInt32(0)})),
                         message(0, cvList({cvInt32(1), cvInt64(4)}))}) {
    gFake.post(port, m);
    cvFree(m);
  }
  pump();
  EXPECT_EQ(items, (QStringList{QStringLiteral("EventToUI.event(field0: {})"),
                                QStringLiteral("EventToUI.rgba(field0: 3)")}));
  EXPECT_EQ(errors, QStringList{QStringLiteral("unreachable")});
  EXPECT_EQ(done, 1);
}

TEST_F(CodecTest, EventToUiValueSemantics) {
  EXPECT_EQ(EventToUI::event(QStringLiteral("a")), EventToUI::event(QStringLiteral("a")));
  EXPECT_FALSE(EventToUI::event(QStringLiteral("1")) == EventToUI::rgba(1));
  EXPECT_NE(qHash(EventToUI::rgba(1)), qHash(EventToUI::event(QStringLiteral("1"))));
  EXPECT_EQ(toString(ConnType::fileTransfer), QStringLiteral("ConnType.fileTransfer"));
}

TEST_F(CodecTest, ShutdownCallbackRunsOnceWhenTheEngineEnds) {
  scope_.reset();
  engine_.reset();
  EXPECT_EQ(gFake.shutdowns, 1);
}

}  // namespace
}  // namespace mirvan
