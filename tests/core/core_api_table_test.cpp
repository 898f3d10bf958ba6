// The function table: shapes and the facade's argument lists.
#include <gtest/gtest.h>

#include "generated/frb.h"
#include "mirvan/core_api.h"

namespace mirvan {
namespace {

using namespace core;

template <class D>
constexpr size_t callerArgCount() {
  return detail::CallerArgs<typename D::Args>::type::size;
}

// Constants of the table are not facade arguments; stream ports are added by the bindings.
static_assert(callerArgCount<fn::main_change_language>() == 0);
static_assert(callerArgCount<fn::main_get_peer_option_sync>() == 1);
static_assert(callerArgCount<fn::session_add_sync>() == 2);
static_assert(callerArgCount<fn::session_send_files>() == 6);
static_assert(callerArgCount<fn::session_start>() == 1);
static_assert(callerArgCount<fn::start_global_event_stream>() == 1);
static_assert(std::is_same_v<CallResultT<fn::main_get_version>, CoreFuture<QString>>);
static_assert(std::is_same_v<CallResultT<fn::session_start>, CoreStream<EventToUI>>);
static_assert(std::is_same_v<CallResultT<fn::cm_get_clients_length>, quint64>);

TEST(CoreApiTable, FamiliesAndShapes) {
  struct Family {
    const char* prefix;
    int count;
  };
  const Family families[] = {{"main_", 55}, {"session_", 53}, {"cm_", 10}, {"updater_", 5}};
  int familyTotal = 0;
  for (const auto& f : families) {
    int n = 0;
    for (const char* name : kFunctionNames) n += std::string_view(name).starts_with(f.prefix);
    EXPECT_EQ(n, f.count) << f.prefix;
    familyTotal += n;
  }
  EXPECT_EQ(kFunctionCount - familyTotal, 8);
  EXPECT_EQ(kFunctionShapes[functionIndex("session_start")], Shape::STREAM_SYNC);
  EXPECT_EQ(kFunctionShapes[functionIndex("start_global_event_stream")], Shape::STREAM_ASYNC);
  EXPECT_EQ(functionIndex("no_such_function"), -1);
}

TEST(CoreApiTable, ContentHashFollowsTheTableText) {
  EXPECT_EQ(kContentHash, contentHashOf(kApiText));
  std::string changed(kApiText);
  changed[changed.find("main_get_my_id")] = 'M';
  EXPECT_NE(contentHashOf(changed), kContentHash);
}

}  // namespace
}  // namespace mirvan
