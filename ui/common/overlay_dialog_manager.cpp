#include "common/overlay_dialog_manager.h"

#include <QApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"

namespace mirvan::kit {

namespace {

// The dimmed full-window layer of one dialog. A release on the mask (with the
// press also on the mask) closes the dialog when the caller asked for it; a
// click inside the dialog never does.
class DialogMask : public QWidget {
 public:
  DialogMask(QWidget* content, bool clickDismiss, std::function<void()> close)
      : content_(content), clickDismiss_(clickDismiss), close_(std::move(close)) {
    content_->setParent(this);
  }
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void showEvent(QShowEvent*) override { place(); }
  // A dialog whose content changes (a second step, an error line) is sized anew.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) place();
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0x1F000000));
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressOnMask_ = !content_->geometry().contains(e->position().toPoint());
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool inner = !pressOnMask_ || content_->geometry().contains(e->position().toPoint());
    pressOnMask_ = false;
    if (!inner && clickDismiss_ && close_) {
      auto fn = close_;
      fn();
    }
  }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }

 private:
  void place() {
    auto* frame = qobject_cast<CustomAlertDialog*>(content_);
    const QRect avail =
        rect().marginsRemoved(frame ? frame->insetWithin(width()) : CustomAlertDialog::kInset);
    QSize s = content_->sizeHint();
    if (content_->hasHeightForWidth())
      s.setHeight(content_->heightForWidth(std::min(s.width(), avail.width())));
    s = s.expandedTo(QSize(std::min(280, avail.width()), 0)).boundedTo(avail.size());
    content_->setGeometry(QRect(QPoint(avail.x() + (avail.width() - s.width()) / 2,
                                       avail.y() + (avail.height() - s.height()) / 2),
                                s));
  }

  QWidget* content_;
  bool clickDismiss_;
  std::function<void()> close_;
  bool pressOnMask_ = false;
};

}  // namespace

struct OverlayDialogManager::Dialog {
  QPointer<QWidget> entry;
  QPointer<MvOverlay> overlay;
  QPointer<QWidget> widget;
  OnDone onDone;
  bool completed = false;
  bool persistent = false;
  std::function<void()> backHandler;

  bool hasKeyboard() const;

  void complete(Result result) {
    if (!completed) {
      completed = true;
      auto fn = std::move(onDone);
      onDone = nullptr;
      try {
        if (fn) fn(std::move(result));
      } catch (const std::exception& e) {
        qWarning().noquote() << "Dialog complete catch error: " + QString::fromUtf8(e.what());
      } catch (...) {
        qWarning().noquote() << "Dialog complete catch error: unknown";
      }
    }
    if (entry && overlay) overlay->remove(entry);
    entry = nullptr;
  }
};

OverlayDialogManager::OverlayDialogManager(KitScope* scope, QObject* parent)
    : QObject(parent) {
  setScope(scope);
}

OverlayDialogManager::~OverlayDialogManager() {
  closeAll();
  hideMobileActionsOverlay();
  if (scope_) scope_->syncOpen(this, false);
}

void OverlayDialogManager::setScope(KitScope* scope) {
  scope_ = scope;
  if (scope && !overlay_) overlay_ = scope->rootOverlay();
}

void OverlayDialogManager::setOverlayState(MvOverlay* overlay) { overlay_ = overlay; }

std::shared_ptr<OverlayDialogManager::Dialog> OverlayDialogManager::find(
    const QString& tag) const {
  for (const auto& [t, d] : dialogs_)
    if (t == tag) return d;
  return nullptr;
}

void OverlayDialogManager::erase(const QString& tag) {
  std::erase_if(dialogs_, [&tag](const Entry& e) { return e.first == tag; });
}

void OverlayDialogManager::sync() {
  if (scope_) scope_->syncOpen(this, !dialogs_.empty());
}

bool OverlayDialogManager::Dialog::hasKeyboard() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && entry && (entry == focus || entry->isAncestorOf(focus));
}

void OverlayDialogManager::finish(const std::vector<std::shared_ptr<Dialog>>& closing,
                                  bool keyboardWasThere) {
  for (const auto& d : closing)
    if (d->hasKeyboard()) keyboardWasThere = true;
  for (const auto& d : closing) d->complete(std::nullopt);
  sync();
  if (keyboardWasThere) focusNewest();
}

void OverlayDialogManager::focusNewest() {
  if (dialogs_.empty()) return;
  QWidget* top = dialogs_.back().second->widget;
  if (!top || !top->isVisible() || !(top->focusPolicy() & Qt::TabFocus)) return;
  if (top == QApplication::focusWidget() || top->isAncestorOf(QApplication::focusWidget())) return;
  top->setFocus(Qt::OtherFocusReason);
}

OverlayDialogManager::ShowOutcome OverlayDialogManager::show(const Builder& builder,
                                                             const ShowOptions& opts,
                                                             OnDone onDone) {
  MvOverlay* overlay = opts.overlay       ? opts.overlay
                       : opts.forceGlobal ? (scope_ ? scope_->rootOverlay() : nullptr)
                                          : overlay_.data();
  if (!overlay) return {false, {}, kNoOverlayError};
  QString tag = opts.tag;
  if (tag.isEmpty()) tag = QString::number(counter_++);

  // A tag names one dialog: the one already open under it is closed cleanly.
  if (auto old = find(tag)) {
    erase(tag);
    old->complete(std::nullopt);
  }

  auto dialog = std::make_shared<Dialog>();
  dialog->onDone = std::move(onDone);
  dialog->persistent = opts.persistent;
  dialog->overlay = overlay;
  dialogs_.emplace_back(tag, dialog);
  sync();

  std::weak_ptr<Dialog> weak = dialog;
  QPointer<OverlayDialogManager> self(this);
  Close close = [self, weak, tag](Result result) {
    auto d = weak.lock();
    if (!d) return;
    if (self) {
      // Only this dialog's own slot: the tag may hold a newer dialog by now.
      if (self->find(tag) == d) self->erase(tag);
      const bool keyboard = d->hasKeyboard();
      d->complete(std::move(result));
      self->finish({}, keyboard);
    } else {
      d->complete(std::move(result));
    }
  };
  if (opts.backDismiss) dialog->backHandler = [close] { close(std::nullopt); };

  QWidget* content = builder(close);
  dialog->widget = content;
  auto* mask = new DialogMask(content, opts.clickMaskDismiss, [close] { close(std::nullopt); });
  dialog->entry = mask;
  overlay->insert(mask);
  return {true, tag, {}};
}

OverlayDialogManager::ShowOutcome OverlayDialogManager::show(const Builder& builder) {
  return show(builder, ShowOptions{});
}

QString OverlayDialogManager::showLoading(const QString& text, std::function<void()> onCancel) {
  const QString tag = QString::number(counter_);
  QPointer<OverlayDialogManager> self(this);
  auto cancel = [self, onCancel] {
    if (self) self->dismissAll();
    if (onCancel) onCancel();
  };
  ShowOptions opts;
  opts.tag = tag;
  ++counter_;
  show([&](const Close&) { return buildLoadingDialog(text, cancel); }, opts);
  return tag;
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  auto d = find(tag);
  erase(tag);
  finish(d ? std::vector{d} : std::vector<std::shared_ptr<Dialog>>{});
}

void OverlayDialogManager::dismissAll() {
  closeWhere([](const Entry& e) { return !e.second->persistent; });
}

void OverlayDialogManager::closeAll() {
  closeWhere([](const Entry&) { return true; });
}

void OverlayDialogManager::dismissAllExcept() {
  closeWhere(
      [](const Entry& e) { return !kStickyTags.contains(e.first) && !e.second->persistent; });
}

void OverlayDialogManager::closeWhere(const std::function<bool(const Entry&)>& closes) {
  // Taken out first: a dialog shown while these complete stays.
  std::vector<std::shared_ptr<Dialog>> closing;
  for (const auto& e : dialogs_)
    if (closes(e)) closing.push_back(e.second);
  std::erase_if(dialogs_, closes);
  finish(closing);
}

bool OverlayDialogManager::isOpen(const QString& tag) const { return find(tag) != nullptr; }

QStringList OverlayDialogManager::openTags() const {
  QStringList out;
  for (const auto& e : dialogs_) out.append(e.first);
  return out;
}

QWidget* OverlayDialogManager::dialogWidget(const QString& tag) const {
  auto d = find(tag);
  return d ? d->widget.data() : nullptr;
}

void OverlayDialogManager::offerBack() {
  auto snapshot = dialogs_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    auto fn = it->second->backHandler;
    if (fn) fn();
  }
}

void OverlayDialogManager::showMobileActionsOverlay() {
  if (mobileActions_ || !overlay_ || !overlay_->host() || !hooks_.mobileActionsBar) return;
  const QSize win = overlay_->host()->size();
  const QPoint pos((win.width() - 200) / 2, win.height() - 45 - 80);
  QPointer<OverlayDialogManager> self(this);
  auto send = [self](const QString& action) {
    if (self && self->hooks_.mobileAction) self->hooks_.mobileAction(action);
  };
  MobileActions actions;
  actions.back = [send] { send("right_tap"); };
  actions.home = [send] { send("wheel_tap"); };
  actions.recent = [self, send] {
    send("wheel_down");
    if (!self) return;
    TimerSource& timers = self->scope_ ? self->scope_->timers() : TimerSource::system();
    self->recentTimer_ = timers.singleShot(500, [send] { send("wheel_up"); });
  };
  actions.hide = [self] {
    if (self) self->hideMobileActionsOverlay();
  };
  QWidget* bar = hooks_.mobileActionsBar(pos, QSize(200, 45), std::move(actions));
  if (!bar) return;
  mobileActions_ = bar;
  overlay_->insert(bar, false);
}

void OverlayDialogManager::hideMobileActionsOverlay() {
  if (mobileActions_ && overlay_) overlay_->remove(mobileActions_);
  mobileActions_ = nullptr;
}

void OverlayDialogManager::toggleMobileActionsOverlay() {
  if (mobileActions_) {
    hideMobileActionsOverlay();
  } else {
    showMobileActionsOverlay();
  }
}

}  // namespace mirvan::kit
