#include "common/mv_overlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"

namespace mirvan::kit {

// ---------------------------------------------------------------- MvOverlay

MvOverlay::MvOverlay(QWidget* host) : QObject(host), host_(host) {
  host->installEventFilter(this);
}

void MvOverlay::insert(QWidget* entry, bool fill) {
  if (!host_ || !entry) return;
  entry->setParent(host_);
  if (fill) {
    entry->setGeometry(host_->rect());
    filled_.append(entry);
  }
  entries_.append(entry);
  entry->raise();
  entry->show();
}

void MvOverlay::remove(QWidget* entry) {
  if (!entry) return;
  const auto idx = entries_.indexOf(entry);
  if (idx < 0) return;
  entries_.removeAt(idx);
  filled_.removeAll(entry);
  entry->hide();
  entry->deleteLater();
}

bool MvOverlay::contains(const QWidget* entry) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [entry](const QPointer<QWidget>& e) { return e == entry; });
}

QList<QWidget*> MvOverlay::entries() const {
  QList<QWidget*> out;
  for (const auto& e : entries_)
    if (e) out.append(e);
  return out;
}

bool MvOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    for (const auto& e : filled_)
      if (e) e->setGeometry(host_->rect());
  }
  if (watched == host_ && event->type() == QEvent::ChildAdded) {
    // Pages added to the host later must not cover the overlay entries.
    for (const auto& e : entries_)
      if (e) e->raise();
  }
  return false;
}

// ---------------------------------------------------------------- KitScope

KitScope::KitScope(QWidget* window) : QObject(window), overlay_(new MvOverlay(window)) {
  setObjectName("mvKitScope");
  window->installEventFilter(this);
}

KitScope* KitScope::attach(QWidget* window) {
  if (!window) return nullptr;
  if (auto* existing = of(window)) return existing;
  return new KitScope(window->window());
}

KitScope* KitScope::of(const QWidget* w) {
  // The scope may sit on a page that was built before it was put into its
  // window, so look at every level up to the window.
  for (; w; w = w->parentWidget()) {
    if (auto* s = w->findChild<KitScope*>("mvKitScope", Qt::FindDirectChildrenOnly)) return s;
    if (w->isWindow()) break;
  }
  return nullptr;
}

QList<OverlayDialogManager*> KitScope::managersWithDialogs() const {
  QList<OverlayDialogManager*> out;
  for (const auto& m : withDialogs_)
    if (m) out.append(m);
  return out;
}

void KitScope::syncOpen(OverlayDialogManager* manager, bool hasDialogs) {
  withDialogs_.removeAll(nullptr);
  const bool listed = withDialogs_.contains(manager);
  if (!hasDialogs && listed) withDialogs_.removeAll(manager);
  if (hasDialogs && !listed) withDialogs_.append(manager);
}

bool KitScope::systemBack() {
  const auto managers = managersWithDialogs();
  if (managers.isEmpty()) return false;
  for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
    QPointer<OverlayDialogManager> m = *it;
    if (m) m->offerBack();
  }
  return true;
}

bool KitScope::eventFilter(QObject* watched, QEvent* event) {
  // The mouse's back button is the desktop's back press.
  if (watched == parent() && event->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::BackButton && systemBack()) return true;
  }
  return false;
}

int KitScope::liveToasts() const {
  return static_cast<int>(std::count_if(toasts_.begin(), toasts_.end(), [this](const auto& t) {
    return t && overlay_->contains(t);
  }));
}

// ---------------------------------------------------------------- toast

namespace {

class ToastLayer : public QWidget {
 public:
  explicit ToastLayer(const QString& text) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    box_ = new QWidget(this);
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* l = new QHBoxLayout(box_);
    l->setContentsMargins(20, 5, 20, 5);
    auto* label = new MvText(text, {MvFace::inter, 18, 300, 0, 0, Qt::white}, box_);
    l->addWidget(label);
  }
  QWidget* box() const { return box_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QSize s = box_->sizeHint().boundedTo(size());
    // Alignment (0, 0.8): 80 % of the way from the centre to the bottom.
    const int x = (width() - s.width()) / 2;
    const int y = static_cast<int>((height() - s.height()) / 2.0 * 1.8);
    box_->setGeometry(x, y, s.width(), s.height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawRoundedRect(QRectF(box_->geometry()), 20, 20);
  }

 private:
  QWidget* box_;
};

}  // namespace

void showToast(QWidget* anchor, const QString& text, int timeoutMs) {
  // Every window gets its overlay layer on first use.
  auto* scope = anchor && anchor->window()->isVisible() ? KitScope::attach(anchor) : nullptr;
  if (!scope || !scope->rootOverlay()) return;
  auto* layer = new ToastLayer(text);
  scope->rootOverlay()->insert(layer);
  scope->toasts_.append(layer);
  QPointer<QWidget> guard(layer);
  QPointer<MvOverlay> overlay(scope->rootOverlay());
  std::erase_if(scope->toastTimers_, [](const auto& t) { return !t->isActive(); });
  scope->toastTimers_.push_back(scope->timers().singleShot(timeoutMs, [guard, overlay] {
    if (guard && overlay) overlay->remove(guard);
  }));
}

}  // namespace mirvan::kit
