#pragma once
// The main window's two status pages: the incoming sessions of this machine
// (with Disconnect) and the file-transfer explainer. Both share one layout:
// kicker, large title, subtitle, then content or an empty-state card.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "desktop/widgets/mv_window_chrome.h"

namespace mirvan::kit {

// The incoming-connection service as the active-session page reads it: the
// clients as the core describes them ("id", "authorized", "is_file_transfer",
// "name", "peer_id", "disconnected") and the disconnect call.
class MvClientSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual QList<QJsonObject> clients() const = 0;
  virtual void closeConnection(int id) = 0;  // cm_close_connection

 signals:
  void changed();
};

// Navigation of the main window's side-bar pages; unset = no home page shown.
using MvNavigate = std::function<void(MvNavItem)>;

class MirvanActiveSession : public QWidget {
  Q_OBJECT
 public:
  MirvanActiveSession(MvClientSource* source, MvNavigate navigate, QWidget* parent = nullptr);
  // The clients shown (not disconnected), in the service's order.
  static QList<QJsonObject> activeClients(const QList<QJsonObject>& all);
  // The second line of a session row.
  static QString rowSubtitle(const QJsonObject& client);
  static QString rowTitle(const QJsonObject& client);

 private:
  void rebuild();
  QPointer<MvClientSource> source_;
  MvNavigate navigate_;
  QWidget* body_ = nullptr;
};

class MirvanFiles : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideLayoutMinWidth = 616;
  explicit MirvanFiles(MvNavigate navigate, QWidget* parent = nullptr);
  bool wideLayout() const { return wide_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild(bool wide);
  MvNavigate navigate_;
  bool wide_ = true;
  bool built_ = false;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan::kit
