// The bindings' recycled frame buffers: a running stream of large typed data
// (frames) must reuse buffers instead of allocating one per message, and must
// never write into a buffer someone still holds.
#include "generated/byte_pool.h"

#include <gtest/gtest.h>

#include <QObject>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_test_support.h"
#include "generated/core_value.h"
#include "generated/port_runtime.h"

namespace mirvan {
namespace {

using namespace core;

constexpr qsizetype kFrame = 64 * 64 * 4;

std::vector<char> pattern(qsizetype len, int seed) {
  std::vector<char> v(static_cast<size_t>(len));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>((seed * 31 + i) & 0xff);
  return v;
}
bool holds(const QByteArray& bytes, qsizetype len, int seed) {
  const auto want = pattern(len, seed);
  return bytes.size() == len && std::memcmp(bytes.constData(), want.data(), want.size()) == 0;
}

// A core-owned frame as the core posts it: external data it takes back through
// the release callback.
struct ExternalFrame {
  std::vector<char> bytes;
  int released = 0;
  ::CoreValue value{};
  ExternalFrame(qsizetype len, int seed) : bytes(pattern(len, seed)) {
    value.type = MV_CV_EXTERNAL_TYPED_DATA;
    auto& t = value.value.as_external_typed_data;
    t.type = MV_TD_UINT8;
    t.length = static_cast<intptr_t>(bytes.size());
    t.data = reinterpret_cast<uint8_t*>(bytes.data());
    t.peer = this;
    t.callback = [](void*, void* peer) { ++static_cast<ExternalFrame*>(peer)->released; };
  }
};

TEST(BytePoolTest, SteadyStreamReusesBuffers) {
  // Like the image model: the frame on screen is held until the next one is in.
  BytePool pool;
  QByteArray front;
  for (int i = 0; i < 3; ++i) {
    const auto src = pattern(kFrame, i);
    front = pool.copyOf(src.data(), kFrame);
  }
  const auto warm = pool.stats();
  for (int i = 3; i < 200; ++i) {
    const auto src = pattern(kFrame, i);
    QByteArray next = pool.copyOf(src.data(), kFrame);
    ASSERT_TRUE(holds(next, kFrame, i));
    ASSERT_TRUE(holds(front, kFrame, i - 1)) << "the frame on screen was overwritten";
    front = next;
  }
  EXPECT_EQ(pool.stats().allocations, warm.allocations);
  EXPECT_EQ(pool.stats().reuses, warm.reuses + 197);
}

// A reader that keeps an image header over each buffer it holds must get
// the buffer it let go of last, not any free one.
TEST(BytePoolTest, TheBufferLetGoLastComesBackFirst) {
  BytePool pool;
  std::vector<QByteArray> held;
  for (int i = 0; i < 4; ++i) {
    const auto src = pattern(kFrame, i);
    held.push_back(pool.copyOf(src.data(), kFrame));
  }
  const char* newest = held.back().constData();
  held.clear();
  const auto src = pattern(kFrame, 9);
  EXPECT_EQ(pool.copyOf(src.data(), kFrame).constData(), newest);
}

TEST(BytePoolTest, HeldBuffersAreNeverReused) {
  BytePool pool;
  std::vector<QByteArray> held;
  for (int i = 0; i < BytePool::kSlots + 3; ++i) {
    const auto src = pattern(kFrame, i);
    held.push_back(pool.copyOf(src.data(), kFrame));
  }
  for (int i = 0; i < static_cast<int>(held.size()); ++i) EXPECT_TRUE(holds(held[i], kFrame, i));
  EXPECT_EQ(pool.stats().allocations, static_cast<std::uint64_t>(held.size()));
  EXPECT_EQ(pool.stats().reuses, 0u);
}

struct SizeCase {
  const char* name;
  qsizetype first;
  qsizetype second;
  std::uint64_t allocationsAfter;  // after both copies, the first one released
};
class BytePoolSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BytePoolSizeTest, BufferFitsOrRegrows) {
  const SizeCase& c = GetParam();
  BytePool pool;
  {
    const auto src = pattern(c.first, 1);
    QByteArray a = pool.copyOf(src.data(), c.first);
    EXPECT_TRUE(holds(a, c.first, 1));
  }
  const auto src = pattern(c.second, 2);
  QByteArray b = pool.copyOf(src.data(), c.second);
  EXPECT_TRUE(holds(b, c.second, 2));
  EXPECT_EQ(pool.stats().allocations, c.allocationsAfter);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BytePoolSizeTest,
                         ::testing::Values(SizeCase{"same", kFrame, kFrame, 1},
                                           SizeCase{"smallerDisplay", kFrame, kFrame / 2, 1},
                                           SizeCase{"largerDisplay", kFrame, kFrame * 2, 2},
                                           SizeCase{"smallPayloadsNotPooled", 16, 100, 0},
                                           SizeCase{"belowThreshold", BytePool::kMinPooledSize - 1,
                                                    BytePool::kMinPooledSize - 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BytePoolTest, TrimLetsFreeBuffersGoAndKeepsHeldOnes) {
  BytePool pool;
  const auto a = pattern(kFrame, 1);
  const auto b = pattern(kFrame, 2);
  QByteArray held = pool.copyOf(a.data(), kFrame);
  pool.copyOf(b.data(), kFrame);  // released at once
  pool.trim();
  EXPECT_TRUE(holds(held, kFrame, 1));
  const auto before = pool.stats().allocations;
  held = QByteArray();
  // Only the one held through trim is still pooled.
  QByteArray x = pool.copyOf(a.data(), kFrame);
  QByteArray y = pool.copyOf(b.data(), kFrame);
  EXPECT_EQ(pool.stats().allocations, before + 1);
  EXPECT_TRUE(holds(x, kFrame, 1));
  EXPECT_TRUE(holds(y, kFrame, 2));
}

// Frames through the port runtime as the core posts them from its worker:
// each is copied out, released to the core, delivered in order, and after
// warm-up no message allocates a new buffer.
TEST(BytePoolTest, PostedFramesReuseBuffersInOrder) {
  test::app();
  QObject owner;
  QByteArray front;
  std::vector<int> order;
  int seedShown = -1;
  const int64_t port = PortRuntime::open(&owner, [&](PortMessage&& m) {
    ASSERT_FALSE(m.error);
    ++seedShown;
    order.push_back(seedShown);
    EXPECT_TRUE(holds(m.value.bytes, kFrame, seedShown));
    front = m.value.bytes;
  });
  auto postFrame = [&](int seed) {
    ExternalFrame f(kFrame, seed);
    EXPECT_TRUE(PortRuntime::post(port, &f.value));
    EXPECT_EQ(f.released, 1);
  };
  // Two frames in flight while one is on screen: three buffers after warm-up.
  for (int i = 0; i < 4; i += 2) {
    postFrame(i);
    postFrame(i + 1);
    QCoreApplication::processEvents();
  }
  const auto warm = BytePool::shared().stats();
  constexpr int kFrames = 100;
  for (int i = 4; i < 4 + kFrames; i += 2) {
    postFrame(i);
    postFrame(i + 1);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(BytePool::shared().stats().allocations, warm.allocations);
  EXPECT_EQ(BytePool::shared().stats().reuses, warm.reuses + kFrames);
  ASSERT_EQ(order.size(), static_cast<size_t>(4 + kFrames));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));

  // Once the owner is gone, later frames are dropped and still released.
  PortRuntime::closeAllOf(&owner);
  ExternalFrame late(kFrame, 999);
  EXPECT_FALSE(PortRuntime::post(port, &late.value));
  EXPECT_EQ(late.released, 1);
}

}  // namespace
}  // namespace mirvan
