// The chat panel both chat surfaces embed: the current conversation's
// messages (newest at the bottom), a header naming the other end in the
// connection manager, and the message input. Enter sends, Shift+Enter starts
// a new line.
//
// A caller may write faster than anyone reads: the panel appends a bubble per
// new message, shows at most the conversation's bounded history (with a note
// once older lines were dropped), and follows a burst at most once a display
// frame. What the user does (sending, switching conversations) shows at once.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace mirvan {

class ChatModel;
struct ChatMessage;

namespace kit {
class MvText;
class MvTimer;
class TimerSource;
}  // namespace kit

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxInputLines = 5;

  // A display frame: a burst of messages is shown at most this often.
  static constexpr int kFrameMs = 16;

  // `timers` paces the updates; default: the current window engine's.
  explicit ChatPage(ChatModel* model, QWidget* parent = nullptr,
                    kit::TimerSource* timers = nullptr);
  ~ChatPage() override;

  QPlainTextEdit* input() const { return input_; }
  // Sends the input's text (what Enter does) and keeps the focus in the input.
  void sendInput();
  // The texts of the shown messages, oldest first (tests).
  QStringList shownTexts() const;
  QString headerText() const;
  // The bubbles in the list, and whether the note on dropped lines shows (tests).
  int bubbleCount() const;
  bool olderMessagesNoteShown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The model changed: show it now, or at the end of this display frame.
  void onModelChanged();
  void rebuild();
  void clearBubbles();
  void dropOldestBubble();
  void appendBubble(const ChatMessage& message);
  void fitInput();
  void updateSend();

  QPointer<ChatModel> model_;
  kit::TimerSource* timers_;
  std::unique_ptr<kit::MvTimer> frame_;
  qint64 lastShownMs_ = 0;
  bool pacedOnce_ = false;
  QWidget* header_;
  kit::MvText* headerText_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  kit::MvText* olderNote_;
  QPlainTextEdit* input_;
  QWidget* send_;
  QStringList shown_;
  // What the list shows: the conversation, its clears and inserted count.
  int shownId_ = 0;
  quint64 shownClears_ = 0;
  quint64 shownInserted_ = 0;
  bool stickToBottom_ = true;
};

}  // namespace mirvan
