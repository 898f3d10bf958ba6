// The floating toolbar at the top centre of a remote-control page: a handle
// that expands it, then pin, full screen, the monitor switcher, the control,
// display and keyboard menus, chat, recording and close. It hides itself five
// seconds after the pointer came to rest over the remote image unless pinned.
// Every menu is built again from the session's state each time it opens.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_rx.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "models/session_services.h"

class QHBoxLayout;

namespace mirvan {

class FFI;

// The screen of the main window as "get_window_info" reports it.
struct MvScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1.0;
  bool operator==(const MvScreenInfo&) const = default;
};
// nullopt for the empty text or anything that is not that JSON object.
std::optional<MvScreenInfo> mvParseWindowInfo(const QString& json);

// What the page adds around its image: session bar, dock and borders, none in
// full screen. The window fit and its predicate use the same numbers as the
// canvas.
QSizeF mvSessionChromeSize(bool fullscreen);
// Whether "Adjust Window" is offered: one remote session, screen information,
// and a screen larger than the display plus the page's chrome.
bool mvWindowCanBeAdjusted(int remoteCount, const std::optional<MvScreenInfo>& screen,
                           bool fullscreen, QSize display);
// The window frame that shows `display` at its own size once out of full
// screen, centred on `frame` and kept inside the visible frame. `view` is the
// logical size of the window's content.
QRect mvFitWindowFrame(const MvScreenInfo& screen, const QRect& frame, QSizeF view, QSize display);

// {"h264": true, ...}: which hardware codecs the peer supports; nullopt when
// the text is not such an object.
struct MvHwCodecs {
  bool h264 = false;
  bool h265 = false;
};
std::optional<MvHwCodecs> mvParseSupportedHwcodec(const QString& text);

// The image quality of a session by the key the dock and the display menu
// mark (mvDockQualityKey of the core's quality and custom quality). A custom
// quality is asked of the core: `done` then runs on a later turn while
// `owner` lives.
void mvReadQualityKey(const QString& peerId, QObject* owner, std::function<void(QString)> done);
// Sets a chosen key: "max" is a custom quality of 200, the others are the
// core's own qualities.
void mvSetQualityKey(const QString& peerId, const QString& key);

struct RemoteMenuBarEnv {
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  // "get_window_info" of the main window: the answer's text, later, or never.
  std::function<void(QObject* owner, std::function<void(const QString&)> reply)> windowInfo;
  // The window's frame (the multi-window facility's) and the size of its view.
  std::function<std::optional<QRect>()> windowFrame;
  std::function<void(const QRect&)> setWindowFrame;
  std::function<QSizeF()> viewSize;
  std::function<void(const QString& peerId)> openFileTransfer;
  std::function<void(const QString& peerId)> openTcpTunneling;
  // The "close the connection?" box.
  std::function<void()> clientClose;
  // Dialogs of the window's global session object (restart confirmation).
  std::function<kit::OverlayDialogManager*()> globalDialogs;
  // Filled by the chat and remote-update features; their button and entry
  // are hidden while unset.
  std::function<void()> openChat;
  std::function<bool()> updateMenuVisible;
  std::function<void()> startUpdate;
};

class RemoteMenuBar : public QWidget {
  Q_OBJECT
 public:
  using HoverCallback = std::function<void(bool overImage)>;
  RemoteMenuBar(QString peerId, FFI* session, kit::MvRxPtr<bool> expanded,
                std::function<void(HoverCallback)> registerImageHover,
                std::function<void()> unregisterImageHover, RemoteMenuBarEnv env,
                QWidget* parent = nullptr);
  ~RemoteMenuBar() override;

  // The menus' entries, built from the session's current state.
  QList<kit::MenuEntryPtr> keyboardMenu();
  QList<kit::MenuEntryPtr> displayMenu();
  QList<kit::MenuEntryPtr> controlMenu();

  // Asks the main window for its screen; `done` runs once the answer is in
  // (not when none comes).
  void updateScreen(std::function<void()> done = {});
  const std::optional<MvScreenInfo>& screen() const { return screen_; }
  void adjustWindow();

  bool pinned() const { return pinned_; }
  QColor handleColor() const { return handleColor_; }
  bool pointerOverImage() const { return pointerOverImage_; }
  // Places the bar at the top centre of its parent.
  void reposition();

  static kit::MenuConfig menuConfig();

 signals:
  // The display menu or its custom quality dialog changed the image quality.
  void qualityChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void onImageHover(bool over);
  void setFullscreen(bool on);
  bool fullscreen() const;
  void toggleHandle();
  void openMonitorMenu(QWidget* button);
  void openEntries(QWidget* button, const QList<kit::MenuEntryPtr>& entries);
  QWidget* button(const char* name, int icon, const QString& tooltip, std::function<void()> onTap);
  QString supportedHwcodec();
  void showCustomQualityDialog();
  void blockInput();
  void paste();
  int displayWidth() const;
  int displayHeight() const;

  QString peerId_;
  QPointer<FFI> session_;
  kit::MvRxPtr<bool> expanded_;
  std::function<void()> unregisterImageHover_;
  RemoteMenuBarEnv env_;
  QWidget* box_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QWidget* handle_ = nullptr;
  QColor handleColor_ = QColor::fromRgba(0x1FFFFFFF);
  bool pinned_ = false;
  bool pointerOverImage_ = false;
  MvSessionTimer hideWindow_;
  std::optional<MvScreenInfo> screen_;
  QPointer<QObject> menuContext_;  // lives while the last opened menu may
};

}  // namespace mirvan
