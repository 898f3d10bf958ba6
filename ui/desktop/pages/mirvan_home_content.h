#pragma once
// The home screen: banners (self-update, changed ID, missing permission), the
// greeting, the AI hint, the connect bar with recent chips, the onboarding card,
// this computer's ID and password, and the recent peers. While shown it polls the
// core for the own ID and the permissions and holds the online-status poller;
// leaving the page (deleting it) stops all of that.

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>

#include "common/mv_timers.h"
#include "desktop/widgets/mac_permission_banner.h"
#include "models/peer_model.h"

class QVBoxLayout;

namespace mirvan {

class UpdaterModel;
class WindowEngine;
namespace kit {
class MvInput;
class MvText;
}

// What the home screen shows of the host side (the server model's values).
struct MvHomeServerView {
  std::function<QString()> idText;        // the own ID as the server model shows it
  std::function<QString()> passwordText;  // the one-time password, "-" for permanent only
  std::function<qint64()> connectStatus;  // > 0: connected to the rendezvous server
  std::function<void(std::function<void()> done)> updatePasswordModel;
};

class MirvanHomeContent : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNarrowBelow = 560;
  static constexpr int kSideBySideCardsFrom = 720;
  static constexpr int kFastIdPollMs = 500;
  static constexpr int kFastIdPollTicks = 30;
  static constexpr int kSlowIdPollMs = 5000;
  static constexpr int kPermissionPollMs = 2000;
  static constexpr int kRecentRows = 4;
  static constexpr int kRecentChips = 3;
  static constexpr int kRecentChipNameMaxWidth = 160;

  MirvanHomeContent(WindowEngine* engine, MvHomeServerView server, UpdaterModel* updater,
                    QWidget* parent = nullptr);
  ~MirvanHomeContent() override;

  // State the tests look at.
  QString myId() const { return myId_; }
  QString replacedId() const { return replacedId_; }
  bool showOnboard() const { return showOnboard_; }
  MvMacPermission missingPermission() const { return missingPermission_; }
  bool idPollRunning() const;
  bool permissionPollRunning() const { return macTimer_ && macTimer_->isActive(); }
  const QList<Peer>& recents() const { return recents_->peers(); }
  QString connectText() const;
  void setConnectText(const QString& text);
  // Connects to the typed ID; what cannot be an ID, or is this computer's own,
  // is refused under the connect bar instead.
  void connectNow();
  QString connectError() const { return connectError_; }

  // Configure of the permission banner (first press asks the core to prompt,
  // later ones open System Settings).
  void configurePermission(MvMacPermission permission);
  void dismissPermissions();
  // "Good morning" and the user's first name.
  QString greeting() const;
  // The ID and password cards again, with the server model's values now.
  void refreshServerCards();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void startIdPoller();
  void pollPermissions();
  void refreshOnboard(bool initial = false);
  void onRecentsUpdated();
  void refreshRecents();
  void rebuild();
  void scheduleRebuild();
  void fillServerCards();
  QWidget* buildIdCard();
  QWidget* buildPasswordCard();
  QWidget* buildConnectBar();
  QWidget* buildRecentChips();
  QWidget* buildRecentChip(const Peer& peer);
  QWidget* buildRecentsTable();
  QWidget* buildRecentRow(const Peer& peer);
  QWidget* buildReplacedIdBanner();
  QWidget* buildAiHint();
  QWidget* buildHeader();
  void connectToRow(const Peer& peer);
  void addRecentToAb(const Peer& peer);
  void newPassword();
  void toast(const QString& text);
  // Under the connect bar: why the text was not dialled, or (not an error) the
  // ID offered from a pasted text.
  void setConnectError(const QString& text, bool isError = true);
  QString ownIdNow() const;

  QPointer<WindowEngine> engine_;
  MvHomeServerView server_;
  QPointer<UpdaterModel> updater_;
  kit::TimerSource& timers_;
  std::unique_ptr<PeerEventRegistry> registry_;
  std::unique_ptr<RecentPeers> recents_;

  bool revealPassword_ = false;
  bool onboardAllowed_ = false;
  bool showOnboard_ = false;
  bool recentsLoaded_ = false;
  bool aiHintAllowed_ = false;
  QString myId_;
  QString replacedId_;
  MvMacPermission missingPermission_ = MvMacPermission::none;
  bool macBannerDismissed_ = false;
  QSet<int> promptedPermissions_;  // MvMacPermission values
  std::unique_ptr<kit::MvTimer> macTimer_;
  std::unique_ptr<kit::MvTimer> idTimer_;      // the slow phase
  std::unique_ptr<kit::MvTimer> fastIdTimer_;  // the fast phase
  int fastIdTicks_ = 0;
  QSet<QString> savedPasswordIds_;
  bool pollerHeld_ = false;

  QString connectText_;
  QPointer<kit::MvInput> idInput_;
  QString connectError_;
  bool connectErrorIsError_ = true;
  QPointer<kit::MvText> connectErrorText_;
  QPointer<QWidget> serverCards_;
  // The recents as shown, for updates in place.
  QPointer<QWidget> recentsCard_;
  QList<Peer> shownRows_;
  QList<Peer> shownChips_;
  QSet<QString> shownSaved_;
  bool serverCardsSideBySide_ = false;
  QWidget* body_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  int builtWidthClass_ = -1;
  bool rebuildQueued_ = false;
  bool mounted_ = false;
};

}  // namespace mirvan
