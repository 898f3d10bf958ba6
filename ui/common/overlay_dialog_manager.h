#pragma once
// Dialogs of a session object (or of a window's global session object) shown
// as overlay entries under text tags.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/mv_overlay.h"

namespace mirvan::kit {

// The buttons of the mobile actions bar.
struct MobileActions {
  std::function<void()> back{}, home{}, recent{}, hide{};
};

// What a session's message boxes need from the session object. Unset hooks
// do nothing.
struct DialogSessionHooks {
  std::function<void()> closeConnection{};
  std::function<void()> loadRecentPeers{};  // main_load_recent_peers
  // Opens an address the user chose; only http and https reach it.
  std::function<void(const QString&)> openLink{};
  // Mobile actions bar: right tap, middle tap, middle down and middle up.
  std::function<void(const QString& action)> mobileAction{};
  // Builds the mobile actions bar at `position`. The bar is a session widget the
  // kit cannot know, so the session's pages supply it; without it no bar shows.
  std::function<QWidget*(QPoint position, QSize size, MobileActions actions)> mobileActionsBar{};
};

class OverlayDialogManager : public QObject {
  Q_OBJECT
 public:
  using Result = std::optional<QVariant>;
  using Close = std::function<void(Result)>;
  using Builder = std::function<QWidget*(const Close& close)>;
  using OnDone = std::function<void(Result)>;

  struct ShowOptions {
    bool clickMaskDismiss = false;
    bool backDismiss = false;
    QString tag{};  // empty: the next counter value
    bool forceGlobal = false;
    // A part of the window the dialog belongs to (the card of the one it asks
    // about): it shows over that part alone, and only while that part shows.
    MvOverlay* overlay = nullptr;
    // A tool the user opened: it closes by itself, by its tag or with
    // closeAll(), never because a prompt or a clean-up dismissed "all".
    bool persistent = false;
  };
  struct ShowOutcome {
    bool ok = false;
    QString tag{};
    QString error{};
  };

  static inline const QString kNoOverlayError =
      "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call "
      "[setOverlayState] first";
  static inline const QStringList kStickyTags = {"mv-host-notice", "mv-offline-wait"};

  // scope: the window the manager's dialogs appear in (its root overlay is
  // the default overlay); may be null until setOverlayState.
  explicit OverlayDialogManager(KitScope* scope = nullptr, QObject* parent = nullptr);
  ~OverlayDialogManager() override;

  void setScope(KitScope* scope);
  KitScope* scope() const { return scope_; }
  void setOverlayState(MvOverlay* overlay);
  MvOverlay* overlay() const { return overlay_; }
  void setSessionHooks(DialogSessionHooks hooks) { hooks_ = std::move(hooks); }
  const DialogSessionHooks& sessionHooks() const { return hooks_; }

  // Shows the builder's widget above a dimmed mask. Reusing the tag of an
  // open dialog closes that dialog first (its onDone gets no result).
  ShowOutcome show(const Builder& builder, const ShowOptions& opts, OnDone onDone = {});
  ShowOutcome show(const Builder& builder);
  // A modal spinner with a Cancel button; returns its tag.
  QString showLoading(const QString& text, std::function<void()> onCancel = {});

  void dismissByTag(const QString& tag);
  // Closes every dialog but the persistent ones.
  void dismissAll();
  // Closes every dialog except the sticky and the persistent ones.
  void dismissAllExcept();
  // Closes every dialog, persistent ones too: what they belong to is going.
  void closeAll();

  bool isOpen(const QString& tag) const;
  QStringList openTags() const;
  bool hasDialogs() const { return !dialogs_.empty(); }
  // The widget shown under a tag (the builder's widget), or nullptr.
  QWidget* dialogWidget(const QString& tag) const;

  // Offers a back press to the open dialogs, newest first.
  void offerBack();

  void showMobileActionsOverlay();
  void hideMobileActionsOverlay();
  void toggleMobileActionsOverlay();
  bool mobileActionsShown() const { return !mobileActions_.isNull(); }

 private:
  struct Dialog;
  using Entry = std::pair<QString, std::shared_ptr<Dialog>>;
  std::shared_ptr<Dialog> find(const QString& tag) const;
  void erase(const QString& tag);
  void sync();
  // Takes the dialogs `closes` picks out of the list and closes them.
  void closeWhere(const std::function<bool(const Entry&)>& closes);
  // Completes dialogs already taken out of the list. When the keyboard was in
  // one of them, it goes to the newest dialog still open rather than to
  // whatever the closed one's focus fell to.
  void finish(const std::vector<std::shared_ptr<Dialog>>& closing, bool keyboardWasThere = false);
  void focusNewest();

  QPointer<KitScope> scope_;
  QPointer<MvOverlay> overlay_;
  std::vector<Entry> dialogs_;
  int counter_ = 0;
  DialogSessionHooks hooks_;
  QPointer<QWidget> mobileActions_;
  std::unique_ptr<MvTimer> recentTimer_;
};

}  // namespace mirvan::kit
