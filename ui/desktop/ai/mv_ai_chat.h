// The main window's AI page: a header over the chat panel. The panel shows the
// engine's chat store (the conversation outlives the page) as a list that builds
// and paints only the bubbles in view; long conversations and streamed answers
// lay out again only the bubble that changed.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>

#include "models/ai/chat_store.h"

class QStackedLayout;

namespace mirvan {

namespace kit {
class MvBtn;
class MvInput;
}  // namespace kit

// The store's items as list rows.
class MvChatListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit MvChatListModel(MirvanChatStore* store, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const MvChatItem* item(int row) const;
  MirvanChatStore* store() const { return store_; }

 private:
  QPointer<MirvanChatStore> store_;
  int rows_ = 0;
};

// Lays out and paints one bubble per row; remembers each row's layout until its
// item or the width changes.
class MvChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  enum class Part { none, copy, ask };
  struct Bubble;

  explicit MvChatBubbleDelegate(MvChatListModel* model, QObject* parent = nullptr);
  ~MvChatBubbleDelegate() override;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // The active part under `pos` (relative to the row's top left).
  Part partAt(int row, int width, const QPoint& pos) const;
  void setHovered(int row, Part part) {
    hoveredRow_ = row;
    hoveredPart_ = part;
  }
  void forget() { cache_.clear(); }
  // How many bubbles were laid out since the list was made (for tests and
  // benchmarks: a streamed piece lays out one bubble, not the list).
  int layouts() const { return layouts_; }
  // The bubble's rectangle within its row at `width`.
  QRect bubbleRect(int row, int width) const;

 private:
  const Bubble& bubble(int row, int width) const;

  MvChatListModel* model_;
  mutable QHash<quint64, std::shared_ptr<Bubble>> cache_;
  mutable int layouts_ = 0;
  int hoveredRow_ = -1;
  Part hoveredPart_ = Part::none;
};

class MvChatListView : public QListView {
  Q_OBJECT
 public:
  MvChatListView(MvChatListModel* model, QWidget* parent = nullptr);
  MvChatBubbleDelegate* bubbles() const { return delegate_; }
  // Presses the row's copy control or host button as a click would.
  void press(int row, MvChatBubbleDelegate::Part part);

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  MvChatBubbleDelegate::Part partUnder(const QPoint& pos, int* row) const;
  MvChatListModel* model_;
  MvChatBubbleDelegate* delegate_;
};

class MirvanAiChatPanel : public QWidget {
  Q_OBJECT
 public:
  explicit MirvanAiChatPanel(MirvanChatStore* store, QWidget* parent = nullptr);
  ~MirvanAiChatPanel() override;

  MirvanChatStore* store() const { return store_; }
  kit::MvInput* input() const { return input_; }
  kit::MvBtn* sendButton() const { return send_; }
  MvChatListView* list() const { return list_; }
  QWidget* emptyState() const { return empty_; }
  // The scenario chip `i` (display order).
  QWidget* chip(int i) const;
  // Sends the input line's text as Enter and Send do.
  void send();

 private:
  void syncBusy();
  void syncEmpty();
  void scrollToEnd();

  QPointer<MirvanChatStore> store_;
  MvChatListModel* model_;
  MvChatListView* list_;
  QWidget* empty_;
  QStackedLayout* stack_;
  kit::MvInput* input_;
  kit::MvBtn* send_;
  QList<QWidget*> chips_;
};

class MirvanAiPage : public QWidget {
  Q_OBJECT
 public:
  // The page of `store`; without a store (no AI stores in this window) the panel
  // is left out.
  explicit MirvanAiPage(MirvanChatStore* store, QWidget* parent = nullptr);
  MirvanAiChatPanel* panel() const { return panel_; }
  QWidget* newChatButton() const { return newChat_; }

 private:
  MirvanAiChatPanel* panel_ = nullptr;
  QWidget* newChat_ = nullptr;
};

// Makes the AI page the main window's page of the AI side-bar entry, over the
// window's chat store.
void registerAiPage();

}  // namespace mirvan
