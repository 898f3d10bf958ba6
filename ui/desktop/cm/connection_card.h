// The page of one client's tab: who is connected and for how long, the
// permissions the connection has (switchable), and what the local user may do
// about it: Accept or Cancel while it waits, Disconnect while it runs, Close
// after it ended. It always shows the model's current record for its
// connection id; every button that acts on the connection, but Close, goes
// through the click guard.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "common/mv_timers.h"

namespace mirvan {

class ChatModel;
class CmWindow;
class MvRecordingBanner;
class ServerModel;
struct Client;

namespace kit {
class MvOverlay;
class MvText;
}

class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(ServerModel* model, int id, ChatModel* chat, CmWindow* window,
                 kit::TimerSource& timers, QWidget* parent = nullptr);
  ~ConnectionCard() override;

  int clientId() const { return id_; }
  // The session clock, in seconds.
  qint64 seconds() const { return seconds_; }
  // Close on an ended connection (no click guard).
  void handleClose();
  // Where the questions about this connection show: over this card alone.
  kit::MvOverlay* promptOverlay() const { return promptOverlay_; }

 private:
  void refresh();
  void rebuildPanel(const Client& client);
  QWidget* buildHeader();
  QWidget* buildBoard();
  void tick();

  QPointer<ServerModel> model_;
  int id_;
  QPointer<ChatModel> chat_;
  CmWindow* window_;
  qint64 seconds_ = 0;
  std::unique_ptr<kit::MvTimer> clock_;
  kit::MvOverlay* promptOverlay_ = nullptr;

  class LetterAvatar* avatar_ = nullptr;
  kit::MvText* name_ = nullptr;
  kit::MvText* peer_ = nullptr;
  kit::MvText* status_ = nullptr;
  kit::MvText* clockText_ = nullptr;
  QWidget* statusLine_ = nullptr;
  QWidget* chatButton_ = nullptr;
  MvRecordingBanner* banner_ = nullptr;
  QWidget* board_ = nullptr;
  QList<QWidget*> permissionButtons_;
  QWidget* panelHolder_ = nullptr;
  QWidget* panel_ = nullptr;
  QString panelState_;
};

}  // namespace mirvan
