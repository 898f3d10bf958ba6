#include "desktop/ai/mv_ai_chat.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/action_icon.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_markdown.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "desktop/pages/home_page.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr QRgb kChatAccent = 0xFFFF9800;
constexpr QRgb kPermissionFill = 0xFFFFFBEB;
constexpr int kBubbleMax = 420;
constexpr int kMargin = 4;

namespace chat_icon {
constexpr int kHeader = 0xE65F;   // sparkles
constexpr int kNewChat = 0xE266;  // add comment
constexpr int kRunning = 0xE627;  // sync
constexpr int kOk = 0xE86C;       // check circle
constexpr int kFailed = 0xE000;   // error
constexpr int kCopy = 0xE14D;     // content copy
constexpr int kSend = 0xE571;     // send
constexpr int kStop = 0xE047;     // stop
}  // namespace chat_icon

void fillWindow(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  pal.setColor(QPalette::Base, mvColor(palette::kWindow));
  w->setPalette(pal);
}

}  // namespace

// ---- model -----------------------------------------------------------------------

MvChatListModel::MvChatListModel(MirvanChatStore* store, QObject* parent)
    : QAbstractListModel(parent), store_(store), rows_(store ? store->items().size() : 0) {
  if (!store) return;
  connect(store, &MirvanChatStore::appended, this, [this](int first, int last) {
    beginInsertRows({}, first, last);
    rows_ = last + 1;
    endInsertRows();
  });
  connect(store, &MirvanChatStore::itemChanged, this, [this](int row) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
  });
  connect(store, &MirvanChatStore::reset, this, [this] {
    beginResetModel();
    rows_ = store_ ? static_cast<int>(store_->items().size()) : 0;
    endResetModel();
  });
}

int MvChatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

const MvChatItem* MvChatListModel::item(int row) const {
  if (!store_ || row < 0 || row >= rows_ || row >= store_->items().size()) return nullptr;
  return &store_->items()[row];
}

QVariant MvChatListModel::data(const QModelIndex& index, int role) const {
  const MvChatItem* it = item(index.row());
  if (!it) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return it->text;
  if (role == Qt::UserRole) return it->role;
  return {};
}

// ---- bubbles ---------------------------------------------------------------------

struct MvChatBubbleDelegate::Bubble {
  quint64 revision = 0;
  int width = -1;
  int height = 0;
  QString role;
  QRectF box;  // background; empty for meta and tool lines
  QColor fill, border;
  std::unique_ptr<MvTextLines> text;
  QPointF textAt;
  QColor textColor;
  std::unique_ptr<MvMdDocument> markdown;
  QPointF markdownAt;
  QRectF icon;
  int iconCode = 0;
  QColor iconColor;
  QRectF copy;
  QRectF button;
  QString buttonLabel;
  std::unique_ptr<MvTextLines> note;
  QPointF noteAt;
};

namespace {

using Bubble = MvChatBubbleDelegate::Bubble;

// `before` is the item's previous layout, whose unchanged Markdown blocks are kept.
std::shared_ptr<Bubble> layoutBubble(const MvChatItem& item, int width, Bubble* before) {
  auto b = std::make_shared<Bubble>();
  b->revision = item.revision;
  b->width = width;
  b->role = item.role;
  const qreal maxBox = std::max(48, std::min(kBubbleMax, width - 2 * kMargin));
  const QString& role = item.role;
  if (role == QLatin1String("meta")) {
    b->text = std::make_unique<MvTextLines>(item.text, mvFont(MvFace::mono, 10.5), 0);
    b->text->setAlignment(Qt::AlignHCenter);
    b->textAt = QPointF(0, 4);
    b->textColor = mvColor(palette::kMuted);
    b->height = static_cast<int>(std::ceil(b->text->setWidth(width) + 8));
    return b;
  }
  if (role == QLatin1String("tool")) {
    const QString line = item.toolName.value_or(QString()) + QStringLiteral("  ") + item.text;
    b->text = std::make_unique<MvTextLines>(line, mvFont(MvFace::mono, 11.5), 0);
    const qreal textH = b->text->setWidth(std::max(20, width - 8 - 14 - 6));
    const qreal rowH = std::max<qreal>(14, textH);
    b->icon = QRectF(4, 3 + (rowH - 14) / 2, 14, 14);
    b->iconCode = !item.toolOk   ? chat_icon::kRunning
                  : *item.toolOk ? chat_icon::kOk
                                 : chat_icon::kFailed;
    b->iconColor = item.toolOk == false ? mvColor(palette::kError) : mvColor(palette::kMuted);
    b->textAt = QPointF(4 + 14 + 6, 3 + (rowH - textH) / 2);
    b->textColor = mvColor(palette::kMuted);
    b->height = static_cast<int>(std::ceil(rowH + 6));
    return b;
  }
  if (role == QLatin1String("permission")) {
    const qreal inner = maxBox - 24;
    b->text = std::make_unique<MvTextLines>(item.text, mvFont(MvFace::inter, 12.5), 0);
    b->textColor = mvColor(palette::kStrong);
    qreal contentW = b->text->naturalWidth();
    qreal lowerH = 0;
    QSizeF button;
    if (item.asked) {
      b->note =
          std::make_unique<MvTextLines>(mvKitTr(QStringLiteral("Asked — waiting for their answer")),
                                        mvFont(MvFace::inter, 11.5), 0);
      contentW = std::max(contentW, b->note->naturalWidth());
    } else {
      b->buttonLabel = mvKitTr(QStringLiteral("Ask to allow changes"));
      button = MvBtn::faceSize(b->buttonLabel, MvSize::md, false);
      contentW = std::max(contentW, button.width());
    }
    contentW = std::min(contentW, inner);
    const qreal textH = b->text->setWidth(contentW);
    if (b->note)
      lowerH = b->note->setWidth(contentW);
    else
      lowerH = button.height();
    b->box = QRectF(kMargin, kMargin, contentW + 24, 10 + textH + 8 + lowerH + 10);
    b->fill = mvColor(kPermissionFill);
    b->textAt = b->box.topLeft() + QPointF(12, 10);
    const QPointF lower = b->textAt + QPointF(0, textH + 8);
    if (b->note)
      b->noteAt = lower;
    else
      b->button = QRectF(lower, button);
    b->height = static_cast<int>(std::ceil(b->box.height() + 2 * kMargin));
    return b;
  }
  const bool user = role == QLatin1String("user");
  const bool error = role == QLatin1String("error");
  const qreal inner = maxBox - 24;
  qreal contentW = 0;
  qreal contentH = 0;
  if (role == QLatin1String("assistant")) {
    b->markdown =
        std::make_unique<MvMdDocument>(item.text, before ? before->markdown.get() : nullptr);
    const bool blank = item.text.trimmed().isEmpty();
    contentW = blank ? std::max<qreal>(1, b->markdown->naturalWidth(inner)) : inner;
    b->markdown->setWidth(contentW);
    contentH = b->markdown->height() + (blank ? 0 : 18);
  } else {
    b->text = std::make_unique<MvTextLines>(item.text, mvFont(MvFace::inter, 13), 13 * 1.4);
    b->textColor = error ? mvColor(palette::kError) : mvColor(palette::kStrong);
    contentW = std::min(std::max<qreal>(1, b->text->naturalWidth()), inner);
    contentH = b->text->setWidth(contentW);
  }
  const qreal boxW = contentW + 24;
  b->box = QRectF(user ? width - kMargin - boxW : kMargin, kMargin, boxW, contentH + 18);
  b->fill = user || error ? mvColor(palette::kContainer) : mvColor(palette::kSurface);
  b->border = error ? mvColor(palette::kError) : mvColor(palette::kOutlineVariant);
  const QPointF content = b->box.topLeft() + QPointF(12, 9);
  if (b->markdown) {
    b->markdownAt = content;
    if (!item.text.trimmed().isEmpty())
      b->copy = QRectF(b->box.right() - 12 - 19, content.y() + b->markdown->height(), 19, 18);
  } else {
    b->textAt = content;
  }
  b->height = static_cast<int>(std::ceil(b->box.height() + 2 * kMargin));
  return b;
}

}  // namespace

MvChatBubbleDelegate::MvChatBubbleDelegate(MvChatListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {
  connect(model, &QAbstractItemModel::modelReset, this, [this] { cache_.clear(); });
}

MvChatBubbleDelegate::~MvChatBubbleDelegate() = default;

const Bubble& MvChatBubbleDelegate::bubble(int row, int width) const {
  static const Bubble none;
  const MvChatItem* item = model_->item(row);
  if (!item) return none;
  auto& slot = cache_[item->id];
  if (!slot || slot->revision != item->revision || slot->width != width) {
    slot = layoutBubble(*item, width, slot.get());
    ++layouts_;
  }
  return *slot;
}

QRect MvChatBubbleDelegate::bubbleRect(int row, int width) const {
  return bubble(row, width).box.toAlignedRect();
}

QSize MvChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() : option.rect.width();
  return {width, bubble(index.row(), width).height};
}

void MvChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const Bubble& b = bubble(index.row(), option.rect.width());
  QPainter& p = *painter;
  p.save();
  // A long answer is mostly out of view: its blocks there are not painted.
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
    p.setClipRect(option.rect.intersected(view->viewport()->rect()));
  p.translate(option.rect.topLeft());
  p.setRenderHint(QPainter::Antialiasing);
  const bool hoverRow = hoveredRow_ == index.row();
  if (!b.box.isEmpty()) {
    p.setPen(b.border.isValid() ? QPen(b.border, 1) : QPen(Qt::NoPen));
    p.setBrush(b.fill);
    p.drawRoundedRect(b.box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
  if (b.iconCode) mvPaintIcon(p, b.icon, b.iconCode, 14, b.iconColor);
  if (b.text) b.text->draw(p, b.textAt, b.textColor);
  if (b.markdown) b.markdown->paint(p, b.markdownAt);
  if (!b.copy.isEmpty()) {
    const QRectF ink = b.copy.adjusted(2, 1, 2, 1);
    if (hoverRow && hoveredPart_ == Part::copy) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kHoverFill));
      p.drawRoundedRect(ink, 4, 4);
    }
    mvPaintIcon(p, QRectF(b.copy.x() + 6, b.copy.y() + 5, 13, 13), chat_icon::kCopy, 13,
                mvColor(palette::kMuted));
  }
  if (!b.button.isEmpty()) {
    const auto c = MvBtn::colors(MvBtnVariant::secondary);
    const bool hot = hoverRow && hoveredPart_ == Part::ask;
    MvBtn::paintFace(p, b.button, b.buttonLabel, MvBtnVariant::secondary, MvSize::md, std::nullopt,
                     hot ? c.hover : c.fill, QPen(c.border, 1));
  }
  if (b.note) b.note->draw(p, b.noteAt, mvColor(palette::kMuted));
  p.restore();
}

MvChatBubbleDelegate::Part MvChatBubbleDelegate::partAt(int row, int width,
                                                        const QPoint& pos) const {
  const Bubble& b = bubble(row, width);
  if (b.copy.contains(pos)) return Part::copy;
  if (b.button.contains(pos)) return Part::ask;
  return Part::none;
}

// ---- list ------------------------------------------------------------------------

MvChatListView::MvChatListView(MvChatListModel* model, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new MvChatBubbleDelegate(model, this)) {
  setObjectName(QStringLiteral("mvAiChatList"));
  setModel(model);
  setItemDelegate(delegate_);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(false);
  setResizeMode(QListView::Adjust);
  setLayoutMode(QListView::SinglePass);
  setMouseTracking(true);
  setViewportMargins(0, 8, 0, 8);
  verticalScrollBar()->setStyleSheet(mvThinScrollBarStyle());
  verticalScrollBar()->setSingleStep(24);
  fillWindow(this);
  fillWindow(viewport());
}

MvChatBubbleDelegate::Part MvChatListView::partUnder(const QPoint& pos, int* row) const {
  const QModelIndex at = indexAt(pos);
  if (!at.isValid()) return MvChatBubbleDelegate::Part::none;
  *row = at.row();
  const QRect r = visualRect(at);
  return delegate_->partAt(at.row(), viewport()->width(), pos - r.topLeft());
}

void MvChatListView::mouseMoveEvent(QMouseEvent* e) {
  int row = -1;
  const auto part = partUnder(e->position().toPoint(), &row);
  viewport()->setCursor(part == MvChatBubbleDelegate::Part::none ? Qt::ArrowCursor
                                                                 : Qt::PointingHandCursor);
  delegate_->setHovered(part == MvChatBubbleDelegate::Part::none ? -1 : row, part);
  viewport()->update();
  QListView::mouseMoveEvent(e);
}

void MvChatListView::leaveEvent(QEvent* e) {
  delegate_->setHovered(-1, MvChatBubbleDelegate::Part::none);
  viewport()->update();
  QListView::leaveEvent(e);
}

void MvChatListView::mouseReleaseEvent(QMouseEvent* e) {
  int row = -1;
  const auto part = e->button() == Qt::LeftButton ? partUnder(e->position().toPoint(), &row)
                                                  : MvChatBubbleDelegate::Part::none;
  if (part != MvChatBubbleDelegate::Part::none) press(row, part);
  QListView::mouseReleaseEvent(e);
}

void MvChatListView::resizeEvent(QResizeEvent* e) {
  QListView::resizeEvent(e);
  scheduleDelayedItemsLayout();
}

void MvChatListView::press(int row, MvChatBubbleDelegate::Part part) {
  const MvChatItem* item = model_->item(row);
  if (!item) return;
  if (part == MvChatBubbleDelegate::Part::copy) {
    QApplication::clipboard()->setText(item->text);
    showToast(this, mvKitTr(QStringLiteral("Copied")));
  } else if (part == MvChatBubbleDelegate::Part::ask && model_->store()) {
    model_->store()->askHost(row);
  }
}

// ---- empty state -----------------------------------------------------------------

namespace {

class ScenarioChip : public MvHoverTapArea {
 public:
  ScenarioChip(const MvAiScenario& scenario, std::function<void()> onTap, QWidget* parent)
      : MvHoverTapArea(std::move(onTap), parent),
        icon_(scenario.icon),
        label_(mvKitTr(scenario.label)) {
    setObjectName(QStringLiteral("mvAiScenarioChip"));
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
    const QFontMetricsF fm(font());
    setFixedSize(static_cast<int>(std::ceil(10 + 14 + 6 + fm.horizontalAdvance(label_) + 10)) + 2,
                 static_cast<int>(std::ceil(8 + std::max<qreal>(14, fm.height()) + 8)) + 2);
  }
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
    p.setBrush(hovered() ? mvColor(palette::kHoverFill) : mvColor(palette::kSurface));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    mvPaintIcon(p, QRectF(11, (height() - 14) / 2.0, 14, 14), icon_, 14, mvColor(kChatAccent));
    p.setFont(font());
    p.setPen(mvColor(palette::kStrong));
    p.drawText(QRectF(11 + 14 + 6, 0, width() - 31, height()), Qt::AlignVCenter, label_);
  }

 private:
  QFont font() const { return mvFont(MvFace::inter, 12); }
  int icon_;
  QString label_;
};

// Children in centred rows, `gap` apart both ways.
class CentredWrap : public QWidget {
 public:
  explicit CentredWrap(int gap, QWidget* parent = nullptr) : QWidget(parent), gap_(gap) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  void add(QWidget* w) {
    w->setParent(this);
    items_ << w;
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return place(w, false); }
  QSize sizeHint() const override {
    int w = 0;
    for (QWidget* c : items_) w += c->width() + gap_;
    return {std::max(0, w - gap_), heightForWidth(std::max(1, w - gap_))};
  }
  QSize minimumSizeHint() const override {
    int w = 0;
    for (QWidget* c : items_) w = std::max(w, c->width());
    return {w, heightForWidth(w)};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  int place(int width, bool move) const {
    int y = 0;
    int i = 0;
    while (i < items_.size()) {
      int rowW = items_[i]->width();
      int rowH = items_[i]->height();
      int j = i + 1;
      while (j < items_.size() && rowW + gap_ + items_[j]->width() <= width) {
        rowW += gap_ + items_[j]->width();
        rowH = std::max(rowH, items_[j]->height());
        ++j;
      }
      int x = (width - rowW) / 2;
      for (int k = i; k < j; ++k) {
        if (move) items_[k]->move(std::max(0, x), y);
        x += items_[k]->width() + gap_;
      }
      y += rowH + gap_;
      i = j;
    }
    return std::max(0, y - gap_);
  }
  int gap_;
  QList<QWidget*> items_;
};

}  // namespace

// ---- panel -----------------------------------------------------------------------

MirvanAiChatPanel::MirvanAiChatPanel(MirvanChatStore* store, QWidget* parent)
    : QWidget(parent), store_(store), model_(new MvChatListModel(store, this)) {
  setObjectName(QStringLiteral("mvAiChatPanel"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  // The list area: the empty state or the conversation.
  auto* area = new QWidget(this);
  stack_ = new QStackedLayout(area);
  auto* scroll = new QScrollArea(area);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->verticalScrollBar()->setStyleSheet(mvThinScrollBarStyle());
  empty_ = new QWidget;
  empty_->setObjectName(QStringLiteral("mvAiChatEmpty"));
  fillWindow(empty_);
  fillWindow(scroll->viewport());
  auto* emptyCol = new QVBoxLayout(empty_);
  emptyCol->setContentsMargins(12, 24, 12, 24);
  emptyCol->setSpacing(0);
  emptyCol->addStretch(1);
  auto* hint =
      new MvText(mvKitTr(QStringLiteral(
                     "Ask Zolta to do something on this machine —\nor tap a scenario to start.")),
                 MvTextStyle{MvFace::inter, 13, 400, 0, 1.5, mvColor(palette::kMuted)}, empty_);
  hint->setWrap(true);
  hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  emptyCol->addWidget(hint);
  emptyCol->addSpacing(18);
  auto* chips = new CentredWrap(8, empty_);
  for (const MvAiScenario& s : mvAiScenarios()) {
    const QString prompt = s.prompt;
    auto* chip = new ScenarioChip(
        s,
        [this, prompt] {
          if (!store_ || store_->busy()) return;
          input_->setText(mvKitTr(prompt));
          send();
        },
        chips);
    chips->add(chip);
    chips_ << chip;
  }
  emptyCol->addWidget(chips);
  emptyCol->addStretch(1);
  scroll->setWidget(empty_);
  stack_->addWidget(scroll);
  list_ = new MvChatListView(model_, area);
  stack_->addWidget(list_);
  col->addWidget(area, 1);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette dp = divider->palette();
  dp.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
  divider->setPalette(dp);
  col->addWidget(divider);
  col->addSpacing(10);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  input_ = new MvInput(
      {.hint = {}, .onChanged = {}, .onSubmitted = [this](const QString&) { send(); }}, this);
  input_->setObjectName(QStringLiteral("mvAiChatInput"));
  row->addWidget(input_, 1);
  send_ = new MvBtn(QStringLiteral("Send"), MvBtnVariant::primary, MvSize::sm, {}, this);
  send_->setObjectName(QStringLiteral("mvAiChatSend"));
  row->addWidget(send_, 0, Qt::AlignVCenter);
  col->addLayout(row);

  if (store) {
    connect(store, &MirvanChatStore::busyChanged, this, [this] { syncBusy(); });
    connect(store, &MirvanChatStore::appended, this, [this] {
      syncEmpty();
      scrollToEnd();
    });
    connect(store, &MirvanChatStore::itemChanged, this, [this](int row) {
      emit list_->bubbles()->sizeHintChanged(model_->index(row));
      scrollToEnd();
    });
    connect(store, &MirvanChatStore::reset, this, [this] { syncEmpty(); });
  }
  syncBusy();
  syncEmpty();
  if (model_->rowCount() > 0) {
    QPointer<MirvanAiChatPanel> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->scrollToEnd();
    });
  }
}

MirvanAiChatPanel::~MirvanAiChatPanel() = default;

QWidget* MirvanAiChatPanel::chip(int i) const { return chips_.value(i); }

void MirvanAiChatPanel::send() {
  if (!store_ || store_->busy()) return;
  const QString text = input_->text();
  if (text.trimmed().isEmpty()) return;
  input_->setText(QString());
  store_->send(text);
}

void MirvanAiChatPanel::syncBusy() {
  const bool busy = store_ && store_->busy();
  input_->field()->setEnabled(!busy);
  input_->field()->setPlaceholderText(busy ? mvKitTr(QStringLiteral("Working…"))
                                           : mvKitTr(QStringLiteral("Message Zolta AI…")));
  send_->setLabel(busy ? QStringLiteral("Stop") : QStringLiteral("Send"));
  send_->setIcon(busy ? chat_icon::kStop : chat_icon::kSend);
  send_->setOnPressed([this, busy] {
    if (!store_) return;
    if (busy) {
      store_->stop();
    } else {
      send();
    }
  });
  if (!busy && isVisible()) input_->field()->setFocus();
}

void MirvanAiChatPanel::syncEmpty() { stack_->setCurrentIndex(model_->rowCount() == 0 ? 0 : 1); }

void MirvanAiChatPanel::scrollToEnd() { list_->scrollToBottom(); }

// ---- page ------------------------------------------------------------------------

MirvanAiPage::MirvanAiPage(MirvanChatStore* store, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mvAiPage"));
  fillWindow(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(28, 24, 28, 22);
  col->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(new MvIcon(chat_icon::kHeader, 16, mvColor(kChatAccent), this));
  header->addSpacing(7);
  header->addWidget(new MvKicker(mvKitTr(QStringLiteral("Assistant")), 11, this));
  header->addStretch(1);
  QPointer<MirvanChatStore> guard(store);
  auto* newChat = new ActionIcon({.tooltip = QStringLiteral("New chat"),
                                  .icon = chat_icon::kNewChat,
                                  .onTap =
                                      [guard] {
                                        if (guard) guard->clear();
                                      },
                                  .iconSize = 16,
                                  .boxSize = 24},
                                 this);
  newChat->setObjectName(QStringLiteral("mvAiNewChat"));
  newChat_ = newChat;
  header->addWidget(newChat);
  col->addLayout(header);
  col->addSpacing(4);
  auto* title = new MvText(
      mvKitTr(QStringLiteral("Zolta AI")),
      MvTextStyle{MvFace::interTight, 28, 600, -0.56, 1.1, mvColor(palette::kStrong)}, this);
  col->addWidget(title);
  col->addSpacing(4);
  auto* lead = new MvText(
      mvKitTr(QStringLiteral("Run things on this machine and your fleet by chat. Read-only by "
                             "default — anything that changes a machine asks for your approval "
                             "first.")),
      MvTextStyle{MvFace::inter, 14, 400, 0, 0, mvColor(palette::kMuted)}, this);
  lead->setWrap(true);
  col->addWidget(lead);
  col->addSpacing(16);
  if (store) {
    panel_ = new MirvanAiChatPanel(store, this);
    col->addWidget(panel_, 1);
  } else {
    col->addStretch(1);
  }
}

void registerAiPage() {
  mvSetNavPageFactory(kit::MvNavItem::ai,
                      [](WindowEngine* engine) { return new MirvanAiPage(mvChatStoreOf(engine)); });
}

}  // namespace mirvan
