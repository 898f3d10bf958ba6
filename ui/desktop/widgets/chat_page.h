// The chat panel both chat surfaces embed: the current conversation's
// messages (newest at the bottom), a header naming the other end in the
// connection manager, and the message input. Enter sends, Shift+Enter starts
// a new line.
#pragma once

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace mirvan {

class ChatModel;

namespace kit {
class MvText;
}

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxInputLines = 5;

  explicit ChatPage(ChatModel* model, QWidget* parent = nullptr);

  QPlainTextEdit* input() const { return input_; }
  // Sends the input's text (what Enter does) and keeps the focus in the input.
  void sendInput();
  // The texts of the shown messages, oldest first (tests).
  QStringList shownTexts() const;
  QString headerText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void fitInput();

  QPointer<ChatModel> model_;
  QWidget* header_;
  kit::MvText* headerText_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QPlainTextEdit* input_;
  QStringList shown_;
  bool stickToBottom_ = true;
};

}  // namespace mirvan
