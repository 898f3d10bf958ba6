#pragma once
// The overlay layer of a window and the per-window kit scope.
//
// Every window has one KitScope, a child object of the window's root widget.
// It owns the window's root overlay (dialogs, toasts and floating bars are
// child widgets of the root widget stacked above the page), the list of dialog
// managers with open dialogs, and the timer source the kit's notices use. No
// dialog runs a nested event loop; results arrive through callbacks.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "common/mv_timers.h"

namespace mirvan::kit {

class OverlayDialogManager;

// A stack of full-window layers above a host widget.
class MvOverlay : public QObject {
  Q_OBJECT
 public:
  explicit MvOverlay(QWidget* host);
  QWidget* host() const { return host_; }

  // Reparents the entry to the host, stretches it over the host (unless
  // fill is false: then only the geometry the entry sets itself is kept),
  // raises and shows it.
  void insert(QWidget* entry, bool fill = true);
  // Hides the entry and deletes it later; unknown entries are ignored.
  void remove(QWidget* entry);
  bool contains(const QWidget* entry) const;
  QList<QWidget*> entries() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> host_;
  QList<QPointer<QWidget>> entries_;
  QList<QPointer<QWidget>> filled_;
};

class KitScope : public QObject {
  Q_OBJECT
 public:
  // The scope of the window that holds w (see of), created on first use as
  // a child of that window.
  static KitScope* attach(QWidget* w);
  // The nearest scope from w up to its window, or nullptr.
  static KitScope* of(const QWidget* w);

  MvOverlay* rootOverlay() const { return overlay_; }
  TimerSource& timers() const { return timers_ ? *timers_ : TimerSource::system(); }
  void setTimers(TimerSource* timers) { timers_ = timers; }

  // Managers that have open dialogs, in the order each last became non-empty.
  QList<OverlayDialogManager*> managersWithDialogs() const;
  void syncOpen(OverlayDialogManager* manager, bool hasDialogs);

  // Offers a back press to every open dialog (newest manager and dialog
  // first). Returns false when no dialog is open.
  bool systemBack();

  // Toast entries still on screen (for tests).
  int liveToasts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit KitScope(QWidget* window);
  friend void showToast(QWidget*, const QString&, int);

  MvOverlay* overlay_;
  TimerSource* timers_ = nullptr;
  QList<QPointer<OverlayDialogManager>> withDialogs_;
  std::vector<std::unique_ptr<MvTimer>> toastTimers_;
  QList<QPointer<QWidget>> toasts_;
};

// A transient notice near the bottom of the window that holds anchor; the
// text is shown as given. Several toasts may be visible at once. Nothing
// happens for an anchor whose window is not shown.
void showToast(QWidget* anchor, const QString& text, int timeoutMs = 2000);

}  // namespace mirvan::kit
