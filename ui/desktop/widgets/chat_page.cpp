#include "desktop/widgets/chat_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QVBoxLayout>

#include "common/action_icon.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "models/chat_model.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr QRgb kBubble = 0xAA0C0B0A;
constexpr int kGlyphPartner = 0xE043;
constexpr int kGlyphSend = 0xE571;

// One message: a dark rounded bubble at most 70 % of the panel wide.
class ChatBubble : public QWidget {
 public:
  explicit ChatBubble(const QString& text) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(11, 11, 11, 11);
    auto* t = new MvText(text, MyTheme::bodyMedium().withColor(Qt::white));
    t->setWrap(true);
    t->setObjectName(QStringLiteral("chatMessage"));
    l->addWidget(t);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mvColor(kBubble));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

ChatPage::ChatPage(ChatModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("chatPage"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(12, 12, 12, 12);
  headerRow->setSpacing(5);
  headerRow->addWidget(new MvIcon(kGlyphPartner, 20, mvColor(kBubble)));
  headerText_ = new MvText(QString(), MyTheme::bodyMedium().withColor(mvColor(0x770C0B0A)));
  headerText_->setElide(true);
  headerText_->setObjectName(QStringLiteral("chatHeader"));
  headerRow->addWidget(headerText_, 1);
  col->addWidget(header_);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(8, 8, 8, 8);
  listLayout_->setSpacing(6);
  scroll_->setWidget(list_);
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
    if (stickToBottom_) scroll_->verticalScrollBar()->setValue(max);
  });
  // Scrolling back up to read stops the list from following new heights.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    stickToBottom_ = value == scroll_->verticalScrollBar()->maximum();
  });
  col->addWidget(scroll_, 1);

  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 8, 8, 8);
  barRow->setSpacing(8);
  input_ = new QPlainTextEdit(bar);
  input_->setObjectName(QStringLiteral("chatInput"));
  input_->setPlaceholderText(mvKitTr(QStringLiteral("Write a message")) + QStringLiteral("..."));
  input_->setFont(mvFont(MvFace::inter, 14));
  input_->setCursorWidth(2);
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setTabChangesFocus(true);
  input_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { background: #EDEAE3; border: none; border-radius: 6px; padding: 10px; }"));
  input_->installEventFilter(this);
  // The plain-text layout measures its document in lines.
  connect(input_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
          this, &ChatPage::fitInput);
  barRow->addWidget(input_, 1);
  auto* send = mvIconButton(kGlyphSend, 20, mvColor(kBubble), 36, [this] { sendInput(); });
  send->setObjectName(QStringLiteral("chatSend"));
  send->setToolTip(mvKitTr(QStringLiteral("Send")));
  barRow->addWidget(send, 0, Qt::AlignBottom);
  col->addWidget(bar);
  fitInput();

  if (model_) {
    model_->setInputFocus(input_);
    connect(model_, &ChatModel::changed, this, &ChatPage::rebuild);
  }
  rebuild();
}

void ChatPage::fitInput() {
  // Grows with its lines (new lines and wrapped ones) up to five, then scrolls.
  const QFontMetrics fm(input_->font());
  const int lines = static_cast<int>(input_->document()->documentLayout()->documentSize().height());
  input_->setVerticalScrollBarPolicy(lines > kMaxInputLines ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
  input_->setFixedHeight(std::clamp(lines, 1, kMaxInputLines) * fm.lineSpacing() + 20 +
                         2 * static_cast<int>(input_->document()->documentMargin()));
}

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & Qt::ShiftModifier)) {
      sendInput();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatPage::sendInput() {
  const QString text = input_->toPlainText().trimmed();
  input_->clear();
  if (model_) {
    model_->send(ChatMessage{text, ChatModel::localUser(), QDateTime::currentDateTime()});
  }
  input_->setFocus(Qt::OtherFocusReason);
}

void ChatPage::rebuild() {
  if (!model_) return;
  const int current = model_->currentID();
  header_->setVisible(current != ChatModel::kClientModeId);
  if (current != ChatModel::kClientModeId) {
    const ChatUser user = model_->currentUser();
    headerText_->setText(mvIsolatedPeerText(user.name) + QStringLiteral("   ") +
                         mvIsolatedPeerText(user.id));
  }
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    // Out of sight at once: the deferred delete may come only after the next paint.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  shown_.clear();
  const MessageBody* body = model_->conversation(current);
  if (body) {
    // Stored newest first; shown oldest at the top.
    for (auto it = body->items.rbegin(); it != body->items.rend(); ++it) {
      auto* row = new QWidget;
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      auto* bubble = new ChatBubble(it->text);
      shown_ << it->text;
      bubble->setMaximumWidth(std::max(80, static_cast<int>(width() * 0.7)));
      const bool mine = it->author == ChatModel::localUser();
      if (mine) h->addStretch(1);
      h->addWidget(bubble);
      if (!mine) h->addStretch(1);
      listLayout_->addWidget(row);
    }
  }
  listLayout_->addStretch(1);
  // The newest message in view once the list has its new height.
  stickToBottom_ = true;
}

QStringList ChatPage::shownTexts() const { return shown_; }

QString ChatPage::headerText() const {
  return header_->isVisible() ? headerText_->text() : QString();
}

}  // namespace mirvan
