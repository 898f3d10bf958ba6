// The connection-manager window's page: the AI-activity banner over either
// "Waiting" (no connection yet) or one tab per incoming connection, each with
// its card, and the chat pane beside the card. The window's global session
// object's models drive it; the window closes when its last tab goes, and
// closing it ends every connection.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"

class QStackedWidget;

namespace mirvan {

class ChatModel;
class CmWindow;
class DesktopTab;
class FFI;
class ServerModel;
class WindowEngine;

namespace kit {
class MvOverlay;
class OverlayDialogManager;
}

// The red bar shown while an AI assistant works on this computer.
class AiActivityBanner : public QWidget {
  Q_OBJECT
 public:
  explicit AiActivityBanner(QWidget* parent = nullptr);
  void setActive(bool active);
  bool isActive() const { return active_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool active_ = false;
};

class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  DesktopServerPage(WindowEngine* engine, std::unique_ptr<CmWindow> window,
                    QWidget* parent = nullptr);
  ~DesktopServerPage() override;

  ServerModel* model() const { return model_.data(); }
  ChatModel* chat() const { return chat_.data(); }
  CmWindow* window() const { return window_.get(); }
  kit::OverlayDialogManager* dialogs() const;
  DesktopTab* tabs() const { return tabs_; }
  AiActivityBanner* banner() const { return banner_; }
  bool showsWaiting() const;

  // The tab bar's close button: closes at once with at most one tab; with
  // more, asks first unless "enable-confirm-closing-tabs" is "N".
  void handleWindowCloseButton(std::function<void(bool)> answer);
  // A close that nobody has decided yet (the window manager's): asks as the
  // close button does, and closes the window when the answer is yes.
  void requestClose();
  // The window is closing: every connection ends and the session object closes.
  void onWindowClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Whether closing the window asks first: several tabs, unless
  // "enable-confirm-closing-tabs" is "N".
  bool closeAsksFirst() const;
  void relayout();
  void ensureTabs();
  // The overlay of connection `id`'s card, where the questions about it show.
  kit::MvOverlay* callerOverlay(int id);
  QWidget* buildWaiting();
  QWidget* buildTabs();
  QWidget* wrapPageView(QWidget* pageView);
  void syncChatPane();
  // Opening the chat pane grows the window where it is; closing it gives back what it grew.
  void fitWindowToChat(bool shown);
  QWidget* tabWidget(const QString& key, QWidget* label);
  QWidget* scrollJumper();

  QPointer<WindowEngine> engine_;
  std::unique_ptr<CmWindow> window_;
  QPointer<FFI> global_;
  QPointer<ServerModel> model_;
  QPointer<ChatModel> chat_;
  kit::TimerSource* timers_;
  AiActivityBanner* banner_;
  QStackedWidget* body_;
  QWidget* waiting_ = nullptr;
  DesktopTab* tabs_ = nullptr;
  QWidget* chatPane_ = nullptr;
  QWidget* jumper_ = nullptr;
  QPointer<QWidget> watchedWindow_;
  std::optional<QRect> frameBeforeChat_;
  QRect frameWithChat_;
  bool closed_ = false;
  // A close of the window was asked for and answered, or needs no question.
  bool closeDecided_ = false;
  bool closeAsked_ = false;
};

}  // namespace mirvan
