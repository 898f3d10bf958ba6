// "Connection lost. Reconnecting..." over the remote image while the session
// reconnects by itself; nothing while it does not.
#pragma once

#include <QPointer>
#include <QWidget>

namespace mirvan {

class MvAutoReconnect;

class MvAutoReconnectBanner : public QWidget {
  Q_OBJECT
 public:
  explicit MvAutoReconnectBanner(MvAutoReconnect& reconnect, QWidget* parent = nullptr);
  // 12 from the parent's left and right edges, 16 above its bottom.
  void reposition();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow(bool active);
  QWidget* card_;
};

}  // namespace mirvan
