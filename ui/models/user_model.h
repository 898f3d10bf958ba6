#pragma once
// The cloud account signed in on this machine, as one window sees it: the user's
// display name (empty while signed out), the account's permissions, and the
// requests about the account (refresh the user record, register this device,
// sign out). The access token itself lives in the core.
//
// Every session object owns one; the global session object's is the one the
// pages read. Each construction refreshes the user once.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "common/mv_timers.h"

namespace mirvan {

class CloudClient;
class FFI;

// What the account model needs of its window: the core's account calls, the
// window's cloud client, the global event registry and the waiting notice. The
// real one sits on the window's engine and shell; tests use a fake.
class UserModelLink {
 public:
  virtual ~UserModelLink() = default;
  // Each of these core calls may throw (no core, or the core failed).
  virtual QString accessToken() = 0;
  virtual void setAccessToken(const QString& token) = 0;
  virtual QString myId() = 0;
  virtual QString uuid() = 0;
  virtual QString localOption(const QString& key) = 0;
  // Asynchronous; `done` runs once the core has written it, or failed to.
  virtual void setLocalOption(const QString& key, const QString& value,
                              std::function<void()> done) = 0;
  // The core's site URL, answered later unless `owner` is gone.
  virtual void siteUrl(QObject* owner, std::function<void(QString)> done) = 0;
  // The window's cloud client (null when the window has none) and its rebuild,
  // which makes the client's default Authorization follow the core's token.
  virtual CloudClient* cloud() = 0;
  virtual void rebuildCloudClient() = 0;
  // The registration's id (0: none made); removing it removes that one only.
  virtual quint64 registerEventHandler(const QString& event, const QString& handlerName,
                                       std::function<void(const QJsonObject&)> handler) = 0;
  virtual void unregisterEventHandler(quint64 id) = 0;
  // The window's waiting notice with the (untranslated) text; returns its tag.
  virtual QString showLoading(const QString& text) = 0;
  virtual void dismissLoading(const QString& tag) = 0;
  virtual kit::TimerSource& timers() = 0;
};

class UserModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString userName READ userName NOTIFY userNameChanged)
  Q_PROPERTY(QStringList permissions READ permissions NOTIFY permissionsChanged)

 public:
  // How long a sign-out waits for the cloud before it signs out locally anyway.
  static constexpr int kLogOutLimitMs = 10000;
  static inline const QString kAddressBookAdd = QStringLiteral("addressbook.add_address");

  // `session` is the session object that owns the model (held weakly).
  UserModel(FFI* session, std::shared_ptr<UserModelLink> link, QObject* parent = nullptr);
  ~UserModel() override;

  QString userName() const { return userName_; }
  QStringList permissions() const { return permissions_; }
  bool loggedIn() const { return !userName_.isEmpty(); }
  bool canAddToAb() const { return permissions_.contains(kAddressBookAdd); }

  // Brings the name and the cached user record up to date with the cloud. `done`
  // runs when the refresh is over, whatever its outcome.
  void refreshCurrentUser(std::function<void()> done = {});
  // The name, filled from the cached user record when it is empty.
  QString getUserName();
  // Signs out locally after the cloud refused the token.
  void resetToken();
  // Signs out with the cloud (waiting at most `limitMs` for it) and locally, whatever
  // the cloud answers. `done` runs once everything local is cleared.
  void logOut(std::function<void()> done = {}, int limitMs = kLogOutLimitMs);

 signals:
  void userNameChanged(const QString& name);
  void permissionsChanged(const QStringList& permissions);

 private:
  void setUserName(const QString& name);
  // Reads a /api/user/ answer; returns the cloud's error text, or empty.
  QString parseResp(const QByteArray& body);
  void registerDevice();
  void handlePermissions(const QJsonObject& event);
  void clearLocalSignIn(std::function<void()> done);

  struct PendingLogOut {
    std::function<void()> settle;
    std::unique_ptr<kit::MvTimer> limit;
  };

  QPointer<FFI> session_;
  std::shared_ptr<UserModelLink> link_;
  quint64 permissionsHandler_ = 0;
  QString userName_;
  QStringList permissions_;
  std::vector<std::shared_ptr<PendingLogOut>> logOuts_;
};

// The account model a session object owns, or nullptr.
UserModel* mvUserModelOf(const FFI* session);

}  // namespace mirvan
