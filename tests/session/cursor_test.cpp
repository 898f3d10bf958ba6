// Cursor pictures from RGBA events, the length rule, platform cursor keys and
// who has the pointer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/ffi.h"
#include "models/peer_states.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

std::string cursorEvent(int id, int w, int h, std::size_t colorCount, const char* hot = "1") {
  nlohmann::json colors = nlohmann::json::array();
  for (std::size_t i = 0; i < colorCount; ++i) colors.push_back(static_cast<int>((i * 7) % 256));
  nlohmann::json ev = {
      {"name", "cursor_data"},      {"id", std::to_string(id)},    {"hotx", hot},     {"hoty", hot},
      {"width", std::to_string(w)}, {"height", std::to_string(h)}, {"colors", colors}};
  return ev.dump();
}

class CursorTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi.start("77");
    now = 1'000'000;
    ffi.cursorModel().setClock([this] { return now; });
  }
  FFI ffi;
  qint64 now = 0;
};

struct CursorLengthCase {
  const char* name;
  int w, h;
  std::size_t colors;
  bool accepted;
};

class CursorLengthTest : public CursorTest,
                         public ::testing::WithParamInterface<CursorLengthCase> {};

TEST_P(CursorLengthTest, PixelsMustMatchWidthTimesHeightTimesFour) {
  const auto& c = GetParam();
  LogCapture log;
  send(ffi, cursorEvent(5, c.w, c.h, c.colors));
  EXPECT_EQ(ffi.cursorModel().cache().has_value(), c.accepted) << c.name;
  EXPECT_EQ(ffi.cursorModel().cacheMap().count(5), c.accepted ? 1u : 0u);
  if (!c.accepted) {
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_TRUE(log.lines().last().contains("cursor_data"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorLengthTest,
                         ::testing::Values(CursorLengthCase{"exact", 4, 3, 48, true},
                                           CursorLengthCase{"one byte short", 4, 3, 47, false},
                                           CursorLengthCase{"one pixel long", 4, 3, 52, false},
                                           CursorLengthCase{"zero width", 0, 3, 0, false},
                                           CursorLengthCase{"negative height", 4, -3, 48, false}));

TEST_F(CursorTest, PixelOutOfRangeIsRejected) {
  nlohmann::json ev = nlohmann::json::parse(cursorEvent(1, 1, 1, 4));
  ev["colors"][2] = 256;
  send(ffi, ev.dump());
  EXPECT_FALSE(ffi.cursorModel().cache());
}

TEST_F(CursorTest, PictureKeepsRgbaOrderAndHotSpot) {
  send(ffi, cursorEvent(3, 2, 1, 8, "1.5"));
  const auto& cache = *ffi.cursorModel().cache();
  EXPECT_EQ(cache.peerId, "77");
  EXPECT_EQ(cache.width, 2);
  EXPECT_EQ(cache.hotx, 1.5);
  const QImage& img = ffi.cursorModel().image();
  ASSERT_FALSE(img.isNull());
  // Bytes 0,7,14,21 are red, green, blue, alpha of the first pixel.
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 7, 14, 21));
}

TEST_F(CursorTest, CursorIdSwitchesBetweenKnownPictures) {
  send(ffi, cursorEvent(1, 2, 2, 16, "0"));
  send(ffi, cursorEvent(2, 3, 3, 36, "2"));
  send(ffi, R"({"name":"cursor_id","id":"1"})");
  EXPECT_EQ(ffi.cursorModel().cache()->id, 1);
  EXPECT_EQ(ffi.cursorModel().image().width(), 2);
  EXPECT_EQ(ffi.cursorModel().hotx(), 0);
  send(ffi, R"({"name":"cursor_id","id":"9"})");
  EXPECT_FALSE(ffi.cursorModel().cache());
  EXPECT_EQ(ffi.cursorModel().image().width(), 2);  // picture unchanged
}

TEST(CursorKey, EncodesPeerIdAndScaledSize) {
  CursorData d;
  d.peerId = "123";
  d.id = 4;
  d.width = 16;
  d.height = 24;
  EXPECT_EQ(d.updateGetKey(1.0), "123_4_160000000_240000000");
  EXPECT_EQ(d.updateGetKey(0.5), "123_4_80000000_120000000");
  EXPECT_EQ(d.scale, 0.5);
}

TEST(CursorPixels, PlatformCursorFromRgba) {
  ensureGuiApp();
  QByteArray rgba(4 * 4 * 4, '\xff');
  auto c = mvCursorFromPixels(rgba, false, 4, 4, QPointF(2, 3), QSize(8, 8));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->shape(), Qt::BitmapCursor);
  EXPECT_EQ(c->hotSpot(), QPoint(2, 3));
  EXPECT_EQ(c->pixmap().size(), QSize(8, 8));
  EXPECT_FALSE(mvCursorFromPixels(rgba.left(63), false, 4, 4, QPointF(), QSize(4, 4)));
}

TEST(CursorPixels, CacheBuildsOncePerKey) {
  ensureGuiApp();
  CustomCursorCache cache;
  int built = 0;
  auto make = [&]() -> std::optional<QCursor> {
    ++built;
    return QCursor(Qt::CrossCursor);
  };
  cache.get("k", make);
  cache.get("k", make);
  EXPECT_EQ(built, 1);
  cache.free("k");
  cache.get("k", make);
  EXPECT_EQ(built, 2);
}

struct PrecedenceCase {
  const char* name;
  qint64 sinceLocalMove;  // ms before the event; -1: never
  bool applied;
};

class CursorPositionTest : public CursorTest,
                           public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(CursorPositionTest, LocalMoveWinsForHalfASecond) {
  RemoteCursorMovedState::init("77");
  if (GetParam().sinceLocalMove >= 0) {
    ffi.cursorModel().markLocalMove();
    now += GetParam().sinceLocalMove;
  }
  send(ffi, R"({"name":"cursor_position","x":"640","y":"360"})");
  EXPECT_EQ(ffi.cursorModel().x() == 640, GetParam().applied) << GetParam().name;
  EXPECT_EQ(RemoteCursorMovedState::find("77").toBool(), GetParam().applied);
  EXPECT_EQ(ffi.cursorModel().gotMouseControl(), !GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorPositionTest,
                         ::testing::Values(PrecedenceCase{"200 ms after local move", 200, false},
                                           PrecedenceCase{"499 ms after", 499, false},
                                           PrecedenceCase{"600 ms after", 600, true},
                                           PrecedenceCase{"no local move", -1, true}));

TEST_F(CursorTest, PeerControlProtection) {
  EXPECT_FALSE(ffi.cursorModel().isPeerControlProtected());  // peer last moved 2 s ago
  send(ffi, R"({"name":"cursor_position","x":"1","y":"2"})");
  now += 999;
  EXPECT_TRUE(ffi.cursorModel().isPeerControlProtected());
  now += 1;
  EXPECT_FALSE(ffi.cursorModel().isPeerControlProtected());
  send(ffi, R"({"name":"cursor_position","x":"1","y":"2"})");
  ffi.cursorModel().markLocalMove();
  EXPECT_FALSE(ffi.cursorModel().isPeerControlProtected());
}

TEST_F(CursorTest, DisplayOriginMovesCursorAndPeerMouse) {
  ffi.cursorModel().updateDisplayOrigin(1920, 0);
  EXPECT_EQ(ffi.cursorModel().x(), 1921);
  EXPECT_EQ(ffi.cursorModel().y(), 1);
  EXPECT_TRUE(serviceCalls.contains("moveMouse(1920, 0)"));
  ffi.cursorModel().reset();
  EXPECT_EQ(ffi.cursorModel().x(), 1920);
}

TEST_F(CursorTest, ClearFreesPlatformCursorsOfTheSession) {
  send(ffi, cursorEvent(1, 2, 2, 16));
  const QString key = ffi.cursorModel().updateCacheKey(1.0);
  customCursorCache(ffi).get(key, [] { return std::optional<QCursor>(QCursor(Qt::CrossCursor)); });
  ffi.cursorModel().addKey(key);
  ffi.cursorModel().clear();
  EXPECT_FALSE(customCursorCache(ffi).contains(key));
  EXPECT_EQ(ffi.cursorModel().x(), -10000);
  EXPECT_FALSE(ffi.cursorModel().cache());
}

}  // namespace
}  // namespace mirvan::testing
