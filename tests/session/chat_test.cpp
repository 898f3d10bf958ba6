// The session chat's model: what an incoming message shows and opens, and
// what a typed message stores and sends, with live translation on and off.

#include <gtest/gtest.h>

#include "models/chat_model.h"
#include "models/ffi.h"
#include "session_fakes.h"

namespace mirvan::testing {
namespace {

const QDateTime kTyped = QDateTime(QDate(2026, 3, 1), QTime(9, 30));

class ChatTest : public ::testing::Test, public SessionTestBase {
 protected:
  void SetUp() override {
    ffi = std::make_unique<FFI>();
    ffi->start("123456789");
    send(*ffi, R"({"name":"peer_info","version":"1","username":"alice","hostname":"h",
                   "platform":"Mac OS","sas_enabled":"false","current_display":"0",
                   "displays":"[]"})");
    ChatModel::Core chatCore;
    chatCore.sendSessionChat = [this](const QString& key, const QString& text) {
      sent << key + ": " + text;
    };
    chatCore.sendCmChat = [this](int id, const QString& text) {
      sent << QString::number(id) + ": " + text;
    };
    chatCore.localOption = [this](const QString& key) {
      return key == "mirvan-ai-translate" ? translateOption : QString();
    };
    chat = std::make_unique<ChatModel>(ffi.get(), chatCore);
    ChatModel::Surfaces surfaces;
    surfaces.overlayShown = [this] { return overlayShown; };
    surfaces.showOverlay = [this] { overlayShown = true; };
    surfaces.hideOverlay = [this] { overlayShown = false; };
    chat->setSurfaces(surfaces);
    QObject::connect(chat.get(), &ChatModel::changed, [this] { ++changes; });
    chat->setTranslator([this](const QString& text, std::function<void(QString)> done) {
      translated << text;
      done(translation.isNull() ? text : translation);
    });
  }
  QStringList texts(int id) const {
    QStringList out;
    if (const MessageBody* body = chat->conversation(id))
      for (const ChatMessage& m : body->items) out << m.text;
    return out;
  }

  std::unique_ptr<FFI> ffi;
  std::unique_ptr<ChatModel> chat;
  QStringList sent;
  QStringList translated;
  QString translateOption;
  QString translation;  // null: the translator gives the input back
  bool overlayShown = false;
  int changes = 0;  // notifications of the model
};

TEST_F(ChatTest, PeerMessageOpensTheWindowUnderThePeersName) {
  chat->receive(ChatModel::kClientModeId, "Hello");
  EXPECT_TRUE(overlayShown);
  ASSERT_EQ(texts(-1), QStringList{"Hello"});
  const ChatMessage& m = chat->conversation(-1)->items[0];
  EXPECT_EQ(m.author, (ChatUser{"123456789", "alice"}));
  chat->receive(ChatModel::kClientModeId, "Still there?");
  EXPECT_EQ(texts(-1), (QStringList{"Still there?", "Hello"}));  // newest first
  EXPECT_EQ(chat->currentID(), -1);
}

TEST_F(ChatTest, EmptyIncomingTextIsDropped) {
  chat->receive(ChatModel::kClientModeId, "");
  EXPECT_FALSE(overlayShown);
  EXPECT_TRUE(texts(-1).isEmpty());
  EXPECT_EQ(changes, 0);
}

TEST_F(ChatTest, MessageOfAnUnknownClientIsShownFromRemote) {
  chat->receive(7, "From nowhere");
  EXPECT_EQ(chat->currentID(), 7);
  ASSERT_EQ(texts(7), QStringList{"From nowhere"});
  EXPECT_EQ(chat->conversation(7)->items[0].author, (ChatUser{"7", "Remote"}));
  EXPECT_EQ(chat->currentUser(), (ChatUser{"7", "Remote"}));
}

TEST_F(ChatTest, MessageAfterTheSessionIsGoneIsDropped) {
  ffi.reset();
  chat->receive(ChatModel::kClientModeId, "late");
  EXPECT_FALSE(overlayShown);
  EXPECT_TRUE(texts(-1).isEmpty());
}

struct SendCase {
  const char* name;
  const char* option;       // "mirvan-ai-translate"
  const char* translation;  // nullptr: the translator gives the input back
  const char* typed;
  QStringList stored;  // the conversation afterwards
  QStringList sent;    // core calls
};

class ChatSendTest : public ChatTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ChatSendTest, StoresWhatIsSent) {
  const SendCase& c = GetParam();
  translateOption = c.option;
  translation = c.translation ? QString(c.translation) : QString();
  chat->send(ChatMessage{c.typed, ChatModel::localUser(), kTyped});
  EXPECT_EQ(texts(-1), c.stored);
  EXPECT_EQ(sent, c.sent);
  EXPECT_GE(changes, 1) << "listeners are told even when nothing is sent";
  if (!c.stored.isEmpty()) {
    const ChatMessage& m = chat->conversation(-1)->items[0];
    EXPECT_EQ(m.author, ChatModel::localUser());
    EXPECT_EQ(m.createdAt, kTyped);
  }
  EXPECT_EQ(translated.isEmpty(), QString(c.option) != "Y" || QString(c.typed).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatSendTest,
    ::testing::Values(
        SendCase{"TranslationOff", "", "Hello", "Привет", {"Привет"}, {"123456789: Привет"}},
        SendCase{"Translated", "Y", "Hello", "Привет", {"Hello"}, {"123456789: Hello"}},
        SendCase{"TranslationUnchanged", "Y", nullptr, "Hello", {"Hello"}, {"123456789: Hello"}},
        SendCase{"OptionOtherThanY", "yes", "Hello", "Привет", {"Привет"}, {"123456789: Привет"}},
        SendCase{"EmptyText", "Y", "Hello", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatTest, WithoutTheSessionATypedMessageIsOnlyShown) {
  ffi.reset();
  chat->send(ChatMessage{"Bye", ChatModel::localUser(), kTyped});
  EXPECT_EQ(texts(-1), QStringList{"Bye"});
  EXPECT_TRUE(sent.isEmpty());
}

TEST_F(ChatTest, SelectingAConnectionWithoutAClientKeepsTheConversation) {
  chat->receive(7, "x");
  chat->changeCurrentID(-1);
  chat->changeCurrentID(9);
  EXPECT_EQ(chat->currentID(), -1);
  EXPECT_EQ(chat->currentUser().name, "Me");
  EXPECT_EQ(chat->conversation(9), nullptr);
}

}  // namespace
}  // namespace mirvan::testing
