#include "desktop/widgets/chat_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/action_icon.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/mv_timers.h"
#include "common/theme.h"
#include "models/chat_model.h"
#include "models/window_engine.h"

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
    setObjectName(QStringLiteral("chatBubble"));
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

// The widest a bubble may be in a panel `panelWidth` wide.
int chatBubbleWidth(int panelWidth) { return std::max(80, static_cast<int>(panelWidth * 0.7)); }

// Why Send does nothing, or the empty text when it sends.
QString chatSendRefusal(const QString& typed) {
  if (typed.trimmed().size() <= ChatModel::kMaxMessageChars) return {};
  return mvKitTr(QStringLiteral("The message is too long")) + QStringLiteral(" (") +
         QString::number(ChatModel::kMaxMessageChars) + QStringLiteral(")");
}

}  // namespace

ChatPage::ChatPage(ChatModel* model, QWidget* parent, kit::TimerSource* timers)
    : QWidget(parent), model_(model), timers_(timers) {
  if (!timers_) {
    WindowEngine* engine = WindowEngine::current();
    timers_ = engine ? &engine->timers() : &kit::TimerSource::system();
  }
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
  olderNote_ = new MvText(mvKitTr(QStringLiteral("Older messages were removed")),
                          MyTheme::bodySmall().withColor(mvColor(0x770C0B0A)));
  olderNote_->setObjectName(QStringLiteral("chatOlderRemoved"));
  olderNote_->setAlignment(Qt::AlignCenter);
  olderNote_->hide();
  listLayout_->addWidget(olderNote_);
  listLayout_->addStretch(1);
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
  connect(input_, &QPlainTextEdit::textChanged, this, &ChatPage::updateSend);
  barRow->addWidget(input_, 1);
  send_ = mvIconButton(kGlyphSend, 20, mvColor(kBubble), 36, [this] { sendInput(); });
  send_->setObjectName(QStringLiteral("chatSend"));
  send_->setToolTip(mvKitTr(QStringLiteral("Send")));
  barRow->addWidget(send_, 0, Qt::AlignBottom);
  col->addWidget(bar);
  fitInput();

  if (model_) {
    model_->setInputFocus(input_);
    connect(model_, &ChatModel::changed, this, &ChatPage::onModelChanged);
  }
  rebuild();
}

ChatPage::~ChatPage() = default;

void ChatPage::updateSend() {
  const QString why = chatSendRefusal(input_->toPlainText());
  const bool usable = why.isEmpty();
  const QString tip = usable ? mvKitTr(QStringLiteral("Send")) : why;
  if (send_->isEnabled() == usable && send_->toolTip() == tip) return;
  // A tooltip up over the button tells what was true before: it changes with
  // the state, in place (hiding it would leave it up for Qt's fade).
  const bool tipUp = QToolTip::isVisible() && QToolTip::text() == send_->toolTip();
  send_->setEnabled(usable);
  send_->setToolTip(tip);
  if (tipUp) QToolTip::showText(send_->mapToGlobal(send_->rect().bottomLeft()), tip, send_);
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

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Bubbles stay: they are made once, often before the panel has its width.
  const int widest = chatBubbleWidth(width());
  for (auto* bubble : list_->findChildren<QWidget*>(QStringLiteral("chatBubble")))
    bubble->setMaximumWidth(widest);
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
  // Too long to send: the text stays for the user to shorten.
  if (!chatSendRefusal(text).isEmpty()) return;
  input_->clear();
  if (model_) {
    model_->send(ChatMessage{text, ChatModel::localUser(), QDateTime::currentDateTime()});
  }
  // The user's own line shows at once, whatever a burst has pending.
  rebuild();
  input_->setFocus(Qt::OtherFocusReason);
}

void ChatPage::rebuild() {
  if (frame_) frame_->cancel();
  frame_.reset();
  if (!model_) return;
  const int current = model_->currentID();
  header_->setVisible(current != ChatModel::kClientModeId);
  if (current != ChatModel::kClientModeId) {
    const ChatUser user = model_->currentUser();
    headerText_->setText(mvIsolatedPeerText(user.name) + QStringLiteral("   ") +
                         mvIsolatedPeerText(user.id));
  }
  const MessageBody* body = model_->conversation(current);
  const bool same = body && current == shownId_ && body->clears == shownClears_ &&
                    body->inserted >= shownInserted_;
  if (!same) clearBubbles();
  if (body) {
    // Stored newest first; shown oldest at the top. Only what came since the
    // list was last shown is added, and no more than the conversation keeps.
    const quint64 fresh = same ? body->inserted - shownInserted_ : body->items.size();
    const size_t add = static_cast<size_t>(std::min<quint64>(fresh, body->items.size()));
    for (size_t i = add; i-- > 0;) appendBubble(body->items[i]);
    // The oldest bubbles go once the conversation dropped their messages.
    while (shown_.size() > static_cast<qsizetype>(body->items.size())) dropOldestBubble();
    if (add > 0) stickToBottom_ = true;  // the newest message in view once laid out
  }
  olderNote_->setVisible(body && body->dropped > 0);
  shownId_ = current;
  shownClears_ = body ? body->clears : 0;
  shownInserted_ = body ? body->inserted : 0;
}

void ChatPage::onModelChanged() {
  if (!model_ || frame_) return;  // this frame's update is due already
  // Another conversation (the user's choice, or a caller's first line) and a
  // change without new messages show at once: at most one history's bubbles.
  const MessageBody* body = model_->conversation(model_->currentID());
  const bool nothingNew =
      !body || (body->clears == shownClears_ && body->inserted == shownInserted_);
  if (model_->currentID() != shownId_ || nothingNew) {
    rebuild();
    return;
  }
  // New messages: the first after a quiet frame at once, the rest of a burst
  // together when the frame ends.
  const qint64 now = timers_->nowUtc().toMSecsSinceEpoch();
  const qint64 since = now - lastShownMs_;
  if (!pacedOnce_ || since >= kFrameMs || since < 0) {
    pacedOnce_ = true;
    lastShownMs_ = now;
    rebuild();
    return;
  }
  QPointer<ChatPage> self(this);
  frame_ = timers_->singleShot(static_cast<int>(kFrameMs - since), [self] {
    if (!self) return;
    self->lastShownMs_ = self->timers_->nowUtc().toMSecsSinceEpoch();
    // The timer object goes after its callback has run.
    auto done = std::move(self->frame_);
    self->rebuild();
  });
}

void ChatPage::clearBubbles() {
  while (!shown_.isEmpty()) dropOldestBubble();
}

void ChatPage::dropOldestBubble() {
  // The first row after the note.
  QLayoutItem* item = listLayout_->takeAt(1);
  // Out of sight at once: the deferred delete may come only after the next paint.
  if (QWidget* w = item->widget()) {
    w->hide();
    w->deleteLater();
  }
  delete item;
  shown_.removeFirst();
}

void ChatPage::appendBubble(const ChatMessage& message) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* bubble = new ChatBubble(message.text);
  bubble->setMaximumWidth(chatBubbleWidth(width()));
  const bool mine = message.author == ChatModel::localUser();
  if (mine) h->addStretch(1);
  h->addWidget(bubble);
  if (!mine) h->addStretch(1);
  listLayout_->insertWidget(listLayout_->count() - 1, row);
  shown_ << message.text;
}

QStringList ChatPage::shownTexts() const { return shown_; }

int ChatPage::bubbleCount() const { return listLayout_->count() - 2; }

bool ChatPage::olderMessagesNoteShown() const { return !olderNote_->isHidden(); }

QString ChatPage::headerText() const {
  return header_->isVisible() ? headerText_->text() : QString();
}

}  // namespace mirvan
