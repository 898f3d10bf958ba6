// Text chat between the two ends of a connection. Every session object owns
// one model. In a remote-control window it holds one conversation, with the
// peer, under the id -1 and shows in a floating chat window; in the
// connection-manager window the global session object's model holds one
// conversation per incoming client, keyed by its connection id, and shows in
// the window's chat pane. The surfaces are the windows' business: they plug
// into Surfaces.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>

namespace mirvan {

class FFI;
class WindowEngine;

struct ChatUser {
  QString id;
  QString name;
  bool operator==(const ChatUser&) const = default;
};

struct ChatMessage {
  QString text;
  ChatUser author;
  QDateTime createdAt;
};

// One conversation: the other end and the messages, newest first. It keeps
// the newest kMaxMessages; older ones are dropped and counted, so a caller
// that writes without end costs a bounded amount of memory and drawing.
struct MessageBody {
  static constexpr size_t kMaxMessages = 200;

  ChatUser user;
  std::deque<ChatMessage> items;
  // Older messages dropped to keep within kMaxMessages.
  quint64 dropped = 0;
  // Messages inserted since the conversation began or was last cleared, and
  // how often it was cleared: a view appends what came since it last looked.
  quint64 inserted = 0;
  quint64 clears = 0;

  void insert(ChatMessage message) {
    items.push_front(std::move(message));
    ++inserted;
    while (items.size() > kMaxMessages) {
      items.pop_back();
      ++dropped;
    }
  }
  void clear() {
    items.clear();
    dropped = 0;
    inserted = 0;
    ++clears;
  }
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kClientModeId = -1;
  // The longest message kept, in UTF-16 units; a longer one that arrives is
  // cut there and marked with an ellipsis.
  static constexpr int kMaxMessageChars = 2000;
  // The least size of the connection-manager window while its chat pane shows.
  static inline const QSize kCmWindowWithChat{600, 400};

  // The core calls of the chat; unset ones send nothing.
  struct Core {
    std::function<void(const QString& sessionKey, const QString& text)> sendSessionChat;
    std::function<void(int id, const QString& text)> sendCmChat;
    std::function<QString(const QString& key)> localOption;
  };
  // What the chat shows through; unset entries do nothing.
  struct Surfaces {
    // The floating chat window of a remote-control page.
    std::function<bool()> overlayShown;
    std::function<void()> showOverlay;
    std::function<void()> hideOverlay;
    // The connection-manager window: to the front; made room for its chat pane
    // (at least kCmWindowWithChat) or given back that room.
    std::function<void()> windowOnTop;
    std::function<void(bool chatShown)> fitWindowToChat;
  };
  // Live translation of outgoing text: `done` gets the text to send (the input
  // itself when it cannot translate).
  using Translator = std::function<void(const QString& text, std::function<void(QString)> done)>;

  ChatModel(FFI* session, Core core);
  ~ChatModel() override;

  static const ChatUser& localUser();
  // `text` within kMaxMessageChars.
  static QString bounded(const QString& text);

  void setSurfaces(Surfaces surfaces) { surfaces_ = std::move(surfaces); }
  void setTranslator(Translator translator) { translator_ = std::move(translator); }

  // An incoming message: -1 from the peer of a remote-control session, else
  // from the incoming client with that connection id.
  void receive(int id, const QString& text);
  // A message the user typed, into the current conversation.
  void send(const ChatMessage& message);
  // Adds a message to the current conversation without sending it.
  void insertLocal(const ChatMessage& message);

  int currentID() const { return currentId_; }
  // The other end of the current conversation ("Me" when it has none).
  ChatUser currentUser();
  void changeCurrentID(int id);
  const MessageBody* conversation(int id) const;

  void showChatPage(int id);
  void toggleChatOverlay();
  void showChatWindowOverlay();
  void hideChatWindowOverlay();
  void toggleCMChatPage(int id);
  bool isShowCMChatPage() const { return showCmChatPage_; }
  bool inConnectionManager() const { return inConnectionManager_; }
  void setInConnectionManager(bool on) { inConnectionManager_ = on; }

  void resetClientMode();
  void close();

  // The message input of the chat panel now shown.
  void setInputFocus(QWidget* input) { inputFocus_ = input; }
  QWidget* inputFocus() const { return inputFocus_.data(); }
  bool inputHasFocus() const;

 signals:
  void changed();

 private:
  void deliver(int to, const ChatMessage& shown, const QString& outgoing);
  MessageBody& ensureConversation(int id, const ChatUser& user);

  QPointer<FFI> session_;
  Core core_;
  Surfaces surfaces_;
  Translator translator_;
  bool inConnectionManager_ = false;
  std::map<int, MessageBody> messages_;
  int currentId_ = kClientModeId;
  bool showCmChatPage_ = false;
  QPointer<QWidget> inputFocus_;
};

// The chat model of a session object's chat slot, or nullptr.
ChatModel* mvChatModelOf(const FFI& ffi);

// Registers the chat slot of every session object (on the core of its engine)
// and the chat entries of the session services; once per process.
void mvInstallChatModel();

}  // namespace mirvan
