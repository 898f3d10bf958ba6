// The whole content of a remote-control window for one peer: it owns the
// session object, starts the session, keeps the display awake and lays out the
// session bar, the remote image with its banners, and the control dock. Keys
// and pointer events of the image go to the session's input model; files
// dropped on the image are sent to the peer.
//
// What belongs to the window around the page (full screen, the session-end
// holder, other windows, dialogs owned by other features) comes in through
// RemotePageEnv, whose entries default to doing nothing.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_rx.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "models/ffi.h"
#include "models/raw_key_event.h"

namespace mirvan {

class InputModel;
class MirvanControlDock;
struct MirvanControlDockActions;
class MvAutoReconnectBanner;
class MirvanSessionBar;
class MvInputPausedBanner;
class RawKeyFocusScope;
class RawPointerMouseRegion;
class RemoteImageView;
class DisplayKeepAwake;
class SessionWindowSession;

// One entry of a drop, as the file model takes it.
struct DroppedEntry {
  int entryType = 4;
  qint64 modifiedTime = 0;
  QString name;
  QString path;
  qint64 size = 0;
};

struct RemotePageEnv {
  // Full screen of the window; default: the top-level widget's own state.
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  // The window's session-end holder (may be null).
  SessionWindowSession* sessionWindowSession = nullptr;
  std::function<void()> closeFileTransferWindows;
  std::function<void(const QString& peerId)> openFileTransfer;
  std::function<bool(const QString& platform)> systemMonitorAvailable;
  std::function<void(const QString& peerId)> showSystemMonitor;
  std::function<void()> onHealth, onReport, onTranslate, onAskAi;
  // Whether chat translation is on: the dock's Translate reads pressed.
  std::function<bool()> translating;
  // The AI group's voice button for this session (taken over by the dock).
  std::function<QWidget*(FFI& session)> makeMicButton;
  // The AI cards over the remote image (children of `canvas`, kept above the
  // toolbar), added once the page stands; and the moment the session is
  // first established (permissions or a user name known).
  std::function<void(QWidget* canvas, FFI& session)> addAiCards;
  std::function<void()> onSessionEstablished;
  // What the toolbar needs of the window around the page; full screen,
  // closing and file transfer come from the entries here when left unset.
  RemoteMenuBarEnv toolbar;
  // "close the connection?"; default: the box in the session's dialogs.
  std::function<void(FFI&)> clientClose;
  // Sends dropped entries (with drop fractions when known); answers, later,
  // the destination ("cursor", a folder, or "" on failure). Default: the
  // session's file model.
  std::function<void(const std::vector<DroppedEntry>&, std::optional<QPointF>,
                     std::function<void(const QString& dest)>)>
      sendFiles;
  // Toasts; default: the kit's toast over the page.
  std::function<void(const QString& text)> showToast;
  // Full-screen hint; default: the kit dialog in the session's dialog manager.
  // `finish(dontShowAgain)` ends it.
  std::function<void(std::function<void(bool dontShowAgain)> finish)> showFullscreenHint;
};

class RemotePage : public QWidget {
  Q_OBJECT
 public:
  explicit RemotePage(QString id, RemotePageEnv env = {}, QWidget* parent = nullptr);
  ~RemotePage() override;

  const QString& id() const { return id_; }
  FFI* ffi() const { return ffi_; }
  InputModel* inputModel() const;
  RemoteImageView* imageView() const { return imageView_; }
  RawKeyFocusScope* focusScope() const { return scope_; }
  MirvanSessionBar* sessionBar() const { return sessionBar_; }
  MirvanControlDock* controlDock() const { return dock_; }
  MvInputPausedBanner* inputPausedBanner() const { return banner_; }
  RemoteMenuBar* toolbar() const { return toolbar_; }
  MvAutoReconnectBanner* reconnectBanner() const { return reconnectBanner_; }
  // The floating chat window while it is shown.
  QWidget* chatWindow() const { return chatWindow_.data(); }
  bool toolbarExpanded() const { return toolbarExpanded_->get(); }
  bool viewHasFocus() const { return viewHasFocus_; }
  bool cursorOverImage() const { return cursorOverImage_; }
  bool keepsDisplayAwake() const;

  // The page's own key filter: Escape leaves full screen and is not sent.
  bool consumeKey(const RawKeyEvent& event);
  // The window entered (true) or left full screen.
  void onFullscreenChanged(bool fullscreen);
  void enterView();
  void leaveView();
  // Files dropped at a window position.
  void handleSessionFileDrop(const QStringList& paths, QPointF windowPos);

  // Shows the current values in the session bar and the dock.
  void updateSessionBar();
  void updateControlDock();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool fullscreen() const;
  void setFullscreen(bool on);
  void maybeShowFullscreenHint();
  void relayout();
  void toast(const QString& text);
  void clientClose();
  void showChatWindow();
  void hideChatWindow();
  void followKeyboardPermission();
  void onQuality(const QString& key);
  void readCustomQuality();
  MirvanControlDockActions dockActions();

  QString id_;
  RemotePageEnv env_;
  std::shared_ptr<FFI> session_;  // also in the engine's registry under the peer ID
  QPointer<FFI> ffi_;
  RawKeyFocusScope* scope_ = nullptr;
  RawPointerMouseRegion* pointerRegion_ = nullptr;
  QWidget* canvas_ = nullptr;
  RemoteImageView* imageView_ = nullptr;
  MirvanSessionBar* sessionBar_ = nullptr;
  MirvanControlDock* dock_ = nullptr;
  MvInputPausedBanner* banner_ = nullptr;
  RemoteMenuBar* toolbar_ = nullptr;
  MvAutoReconnectBanner* reconnectBanner_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;  // the quality badge or panel over the picture
  QPointer<QWidget> chatWindow_;
  std::function<void(bool)> onImageHover_;
  std::unique_ptr<DisplayKeepAwake> keepAwake_;
  kit::MvRxPtr<bool> toolbarExpanded_ = kit::mvRx(false);
  bool viewHasFocus_ = false;
  bool cursorOverImage_ = false;
  bool escapeDownConsumed_ = false;
  bool fullscreenHintDismissed_ = false;
  bool fullscreenHintShowing_ = false;
  bool sessionStartRecorded_ = false;
  bool lastFullscreen_ = false;
  std::optional<int> customQuality_;  // the core's, as last read
};

}  // namespace mirvan
