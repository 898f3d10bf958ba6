// Per-peer shared values: registration keeps the first value, removal resets.

#include "models/peer_states.h"

#include <gtest/gtest.h>

namespace mirvan {
namespace {

class PeerStatesTest : public ::testing::Test {
 protected:
  void TearDown() override { peerStateRegistry().clear(); }
};

TEST_F(PeerStatesTest, InitTwiceKeepsTheFirstValue) {
  PrivacyModeState::init("1");
  PrivacyModeState::find("1").set(true);
  PrivacyModeState::init("1");
  EXPECT_TRUE(PrivacyModeState::find("1").toBool());
}

TEST_F(PeerStatesTest, DeleteThenInitGivesInitialValues) {
  KeyboardEnabledState::init("1");
  KeyboardEnabledState::find("1").set(false);
  KeyboardEnabledState::remove("1");
  EXPECT_EQ(KeyboardEnabledState::tryFind("1"), nullptr);
  EXPECT_THROW(KeyboardEnabledState::find("1"), PeerStateNotFound);
  KeyboardEnabledState::init("1");
  EXPECT_TRUE(KeyboardEnabledState::find("1").toBool());
  BlockInputState::remove("never registered");
}

TEST_F(PeerStatesTest, PeersAreIndependentAndRemoteCountIsShared) {
  CurrentDisplayState::init("a");
  CurrentDisplayState::init("b");
  CurrentDisplayState::find("a").set(2);
  EXPECT_EQ(CurrentDisplayState::find("b").toInt(), 0);
  EXPECT_EQ(CurrentDisplayState::tag("a"), "current_display_a");
  RemoteCountState::init();
  RemoteCountState::init();
  EXPECT_EQ(RemoteCountState::find().toInt(), 1);
}

TEST_F(PeerStatesTest, InitialValuesAndConnectionType) {
  struct Case {
    QString tag;
    QVariant initial;
  };
  ShowRemoteCursorState::init("p");
  RemoteCursorMovedState::init("p");
  BlockInputState::init("p");
  const Case cases[] = {{ShowRemoteCursorState::tag("p"), false},
                        {RemoteCursorMovedState::tag("p"), false},
                        {BlockInputState::tag("p"), false}};
  for (const auto& c : cases) {
    auto* v = qobject_cast<PeerSharedValue*>(peerStateRegistry().get(c.tag));
    ASSERT_NE(v, nullptr) << c.tag.toStdString();
    EXPECT_EQ(v->value(), c.initial) << c.tag.toStdString();
  }
  ConnectionTypeState::init("p");
  auto& ct = ConnectionTypeState::find("p");
  EXPECT_EQ(ct.secure(), "InvalidValueStr");
  ct.setSecure(false);
  ct.setDirect(true);
  EXPECT_EQ(ct.secure(), "insecure");
  EXPECT_EQ(ct.direct(), "");
}

TEST_F(PeerStatesTest, ChangedFiresOnlyOnChange) {
  PrivacyModeState::init("1");
  int fired = 0;
  QObject::connect(&PrivacyModeState::find("1"), &PeerSharedValue::changed, [&] { ++fired; });
  PrivacyModeState::find("1").set(false);
  PrivacyModeState::find("1").set(true);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace mirvan
