// Ports for a steady flow (a session's stream, the replies to a per-frame
// call): notices absorbed only where nothing else was posted between them,
// order kept past the slots, nothing delivered once the port or its owner is
// gone, and slot storage and frame buffers reused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_test_support.h"
#include "generated/byte_pool.h"
#include "generated/core_bridge.h"
#include "generated/port_runtime.h"

namespace mirvan {
namespace {

using namespace core;

// Messages as the core builds them; freed by the test after the post (the
// runtime copies what it keeps).
struct Cv {
  std::vector<std::unique_ptr<::CoreValue>> values;
  std::vector<std::unique_ptr<::CoreValue*[]>> lists;
  std::vector<std::string> texts;

  ::CoreValue* make(int32_t type) {
    values.push_back(std::make_unique<::CoreValue>());
    values.back()->type = type;
    return values.back().get();
  }
  ::CoreValue* integer(int64_t i) {
    auto* v = make(MV_CV_INT64);
    v->value.as_int64 = i;
    return v;
  }
  ::CoreValue* text(const char* s) {
    texts.emplace_back(s);
    auto* v = make(MV_CV_STRING);
    v->value.as_string = texts.back().data();
    return v;
  }
  ::CoreValue* pair(::CoreValue* a, ::CoreValue* b) {
    lists.push_back(std::make_unique<::CoreValue*[]>(2));
    lists.back()[0] = a;
    lists.back()[1] = b;
    auto* v = make(MV_CV_ARRAY);
    v->value.as_array.length = 2;
    v->value.as_array.values = lists.back().get();
    return v;
  }
  // A session stream's frame notice and event, as the core posts them.
  ::CoreValue* notice(int64_t n) { return pair(integer(0), pair(integer(1), integer(n))); }
  ::CoreValue* event(const char* json) { return pair(integer(0), pair(integer(0), text(json))); }
};

// What reached the port, in order: "n<number>" for notices, "e<text>" for
// other messages.
struct Seen {
  std::vector<std::string> items;
  int64_t open(QObject* context) {
    return PortRuntime::openSteady(
        context,
        [this](PortMessage&& m) {
          const Value& item = m.value.array.at(1);
          if (item.array.at(0).i == 1)
            items.push_back("n" + std::to_string(item.array.at(1).i));
          else
            items.push_back("e" + item.array.at(1).s.toStdString());
        },
        &codec::readEventNotice, [this](int64_t n) { items.push_back("n" + std::to_string(n)); });
  }
};

void deliverAll() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

TEST(SteadyPortTest, NoticesAreAbsorbedOnlyWhereNothingCameBetween) {
  test::app();
  struct Case {
    const char* name;
    std::vector<const char*> posts;  // "n<k>" notice, "e<text>" event, "other" another port
    std::vector<std::string> seen;
    std::uint64_t absorbed;
  };
  const Case cases[] = {
      {"three equal notices in a row", {"n0", "n0", "n0"}, {"n0"}, 2},
      {"different numbers stay apart", {"n0", "n1", "n1"}, {"n0", "n1"}, 1},
      {"an event between keeps both", {"n0", "ea", "n0"}, {"n0", "ea", "n0"}, 0},
      {"a post to another port between keeps both", {"n0", "other", "n0"}, {"n0", "n0"}, 0},
      {"a delivered notice absorbs nothing", {"n0", "deliver", "n0"}, {"n0", "n0"}, 0},
  };
  for (const Case& c : cases) {
    QObject context;
    Seen seen;
    Seen elsewhere;
    const int64_t port = seen.open(&context);
    const int64_t other = elsewhere.open(&context);
    Cv cv;
    const auto before = PortRuntime::steadyStats().absorbed;
    for (const char* p : c.posts) {
      const std::string post(p);
      if (post == "deliver") {
        deliverAll();
      } else if (post == "other") {
        EXPECT_TRUE(PortRuntime::post(other, cv.event("x")));
      } else if (post[0] == 'n') {
        EXPECT_TRUE(PortRuntime::post(port, cv.notice(std::stoll(post.substr(1)))));
      } else {
        EXPECT_TRUE(PortRuntime::post(port, cv.event(post.substr(1).c_str())));
      }
    }
    deliverAll();
    EXPECT_EQ(seen.items, c.seen) << c.name;
    EXPECT_EQ(PortRuntime::steadyStats().absorbed - before, c.absorbed) << c.name;
    PortRuntime::closeAllOf(&context);
  }
}

TEST(SteadyPortTest, MessagesBeyondTheSlotsKeepTheirOrder) {
  test::app();
  QObject context;
  Seen seen;
  const int64_t port = seen.open(&context);
  Cv cv;
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    const std::string text = std::to_string(i);
    EXPECT_TRUE(PortRuntime::post(port, cv.event(text.c_str())));
    want.push_back("e" + text);
    if (i % 3 == 2) {  // a notice every few events, never next to another
      EXPECT_TRUE(PortRuntime::post(port, cv.notice(0)));
      want.push_back("n0");
    }
  }
  const auto overflowed = PortRuntime::steadyStats().overflowed;
  EXPECT_GT(overflowed, 0u);  // more waited than the port has slots
  deliverAll();
  EXPECT_EQ(seen.items, want);
  // The slots are free again: the next message takes one.
  seen.items.clear();
  EXPECT_TRUE(PortRuntime::post(port, cv.event("after")));
  EXPECT_EQ(PortRuntime::steadyStats().overflowed, overflowed);
  deliverAll();
  EXPECT_EQ(seen.items, std::vector<std::string>{"eafter"});
  PortRuntime::closeAllOf(&context);
}

TEST(SteadyPortTest, NothingArrivesOnceThePortOrItsContextIsGone) {
  test::app();
  Cv cv;
  {  // closed with a notice and an event waiting
    QObject context;
    Seen seen;
    const int64_t port = seen.open(&context);
    EXPECT_TRUE(PortRuntime::post(port, cv.notice(0)));
    EXPECT_TRUE(PortRuntime::post(port, cv.event("a")));
    PortRuntime::close(port);
    EXPECT_FALSE(PortRuntime::post(port, cv.notice(0)));
    deliverAll();
    EXPECT_TRUE(seen.items.empty());
  }
  {  // the context destroyed with messages waiting, without closing the port
    Seen seen;
    int64_t port = 0;
    {
      QObject context;
      port = seen.open(&context);
      EXPECT_TRUE(PortRuntime::post(port, cv.notice(0)));
      EXPECT_TRUE(PortRuntime::post(port, cv.event("a")));
    }
    EXPECT_FALSE(PortRuntime::post(port, cv.notice(0)));
    deliverAll();
    EXPECT_TRUE(seen.items.empty());
    PortRuntime::closeAllOf(nullptr);
  }
}

// Keyed messages of a steady port: events "k<key>:<text>". What the core
// posts while a frame is open waits for its end, and the newest of a key takes
// the place of the waiting one; anything else posted (an event, a notice, a
// post to another port) sends what waits ahead of itself. The script posts
// its second part from the delivery of "go", when the frame has just opened.
TEST(SteadyPortTest, KeyedMessagesWaitForTheFrameAndNeverOvertakeLaterOnes) {
  test::app();
  struct Case {
    const char* name;
    std::vector<const char*> posts;  // before any delivery
    std::vector<const char*> onGo;   // posted while "go" is delivered
    std::vector<std::string> seen;   // both ports, "o" for the other
    std::uint64_t coalesced;
  };
  const Case cases[] = {
      {"the newest of a key takes the waiting one's place",
       {"k1:a", "go"},
       {"k1:b", "k2:c", "k1:d"},
       {"k1:a", "go", "k1:d", "k2:c"},
       1},
      {"an event sends what waits ahead of it",
       {"k1:a", "go"},
       {"k1:b", "x", "k1:c"},
       {"k1:a", "go", "k1:b", "x", "k1:c"},
       0},
      {"so does a notice",
       {"k1:a", "go"},
       {"k1:b", "n7", "k1:c"},
       {"k1:a", "go", "k1:b", "n7", "k1:c"},
       0},
      {"and a post to another port",
       {"k1:a", "go"},
       {"k1:b", "other", "k1:c"},
       {"k1:a", "go", "k1:b", "o", "k1:c"},
       0},
      {"nothing waits before a keyed message was delivered", {"k1:a", "k1:b"}, {}, {"k1:a", "k1:b"}, 0},
  };
  for (const Case& c : cases) {
    QObject context;
    Cv cv;
    std::vector<std::string> seen;
    int64_t port = 0;
    int64_t other = 0;
    auto post = [&](const std::string& p) {
      if (p == "other")
        EXPECT_TRUE(PortRuntime::post(other, cv.event("o")));
      else if (p[0] == 'n')
        EXPECT_TRUE(PortRuntime::post(port, cv.notice(std::stoll(p.substr(1)))));
      else
        EXPECT_TRUE(PortRuntime::post(port, cv.event(p.c_str())));
    };
    port = PortRuntime::openSteady(
        &context,
        [&](PortMessage&& m) {
          const std::string text = m.value.array.at(1).array.at(1).s.toStdString();
          seen.push_back(text);
          if (text == "go")
            for (const char* p : c.onGo) post(p);
        },
        &codec::readEventNotice, [&](int64_t n) { seen.push_back("n" + std::to_string(n)); });
    other = PortRuntime::openSteady(&context, [&](PortMessage&&) { seen.push_back("o"); });
    PortRuntime::setKeyReader(port, [](const ::CoreValue* m, int64_t* key) {
      std::string_view text;
      if (!codec::readEventText(m, &text) || text.size() < 3 || text[0] != 'k') return false;
      *key = text[1] - '0';
      return true;
    });
    const auto before = PortRuntime::steadyStats().coalesced;
    for (const char* p : c.posts) post(p);
    EXPECT_TRUE(test::pumpUntil([&] { return seen.size() >= c.seen.size(); })) << c.name;
    deliverAll();
    EXPECT_EQ(seen, c.seen) << c.name;
    EXPECT_EQ(PortRuntime::steadyStats().coalesced - before, c.coalesced) << c.name;
    PortRuntime::closeAllOf(&context);
  }
}

// A core-owned frame, handed back through its release callback.
struct SteadyExternalFrame {
  std::vector<char> bytes;
  int released = 0;
  ::CoreValue data{};
  ::CoreValue* message;
  Cv cv;
  SteadyExternalFrame(qsizetype len, char fill) : bytes(static_cast<size_t>(len), fill) {
    data.type = MV_CV_EXTERNAL_TYPED_DATA;
    auto& t = data.value.as_external_typed_data;
    t.type = MV_TD_UINT8;
    t.length = static_cast<intptr_t>(bytes.size());
    t.data = reinterpret_cast<uint8_t*>(bytes.data());
    t.peer = this;
    t.callback = [](void*, void* peer) { ++static_cast<SteadyExternalFrame*>(peer)->released; };
    message = cv.pair(cv.integer(0), &data);
  }
};

// Replies carrying frames, as a per-frame call gets them: each delivered with
// its own bytes, the core's buffer released at once, and once warm neither a
// new frame buffer nor a message past the slots.
TEST(SteadyPortTest, FrameRepliesReuseTheirSlotsAndBuffers) {
  test::app();
  constexpr qsizetype kFrame = 32 * 32 * 4;
  QObject context;
  QByteArray onScreen;
  std::vector<char> firstBytes;
  const int64_t port = PortRuntime::openSteady(&context, [&](PortMessage&& m) {
    ASSERT_FALSE(m.error);
    onScreen = codec::asBytes(codec::payloadOf(m.value, false));
    firstBytes.push_back(onScreen.at(0));
  });
  auto reply = [&](char fill) {
    SteadyExternalFrame f(kFrame, fill);
    EXPECT_TRUE(PortRuntime::post(port, f.message));
    EXPECT_EQ(f.released, 1);
    deliverAll();
  };
  for (char c = 'a'; c < 'd'; ++c) reply(c);
  const auto pool = BytePool::shared().stats();
  const auto overflowed = PortRuntime::steadyStats().overflowed;
  for (char c = 'd'; c <= 'z'; ++c) reply(c);
  EXPECT_EQ(BytePool::shared().stats().allocations, pool.allocations);
  EXPECT_EQ(PortRuntime::steadyStats().overflowed, overflowed);
  ASSERT_EQ(firstBytes.size(), 26u);
  for (size_t i = 0; i < firstBytes.size(); ++i)
    EXPECT_EQ(firstBytes[i], 'a' + static_cast<int>(i));
  EXPECT_EQ(onScreen, QByteArray(kFrame, 'z'));
  PortRuntime::closeAllOf(&context);
}

}  // namespace
}  // namespace mirvan
