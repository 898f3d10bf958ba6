#include "models/user_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <exception>

#include "client/cloud_client.h"
#include "common.h"
#include "models/ffi.h"

namespace mirvan {

namespace {

constexpr const char* kUserInfo = "user_info";

QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
  QUrlQuery query;
  for (const auto& [k, v] : fields) query.addQueryItem(k, v);
  return query.toString(QUrl::FullyEncoded).toUtf8();
}

// The display name of a user record: full name, else user name, else e-mail.
// None when a field has the wrong type.
std::optional<QString> displayNameOf(const QJsonObject& user) {
  QString name;
  for (const char* key : {"full_name", "username", "email"}) {
    const QJsonValue v = user.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull() && !v.isString()) return std::nullopt;
    if (name.isEmpty()) name = v.toString();
  }
  return name;
}

}  // namespace

UserModel* mvUserModelOf(const FFI* session) {
  return session ? session->slotAs<UserModel>(FFI::Slot::user) : nullptr;
}

UserModel::UserModel(FFI* session, std::shared_ptr<UserModelLink> link, QObject* parent)
    : QObject(parent), session_(session), link_(std::move(link)) {
  QPointer<UserModel> self(this);
  try {
    permissionsHandler_ = link_->registerEventHandler(QStringLiteral("load_permissions"),
                                                      QStringLiteral("load_permissions"),
                                                      [self](const QJsonObject& event) {
                                                        if (self) self->handlePermissions(event);
                                                      });
  } catch (const std::exception& e) {
    qDebug().noquote() << "load_permissions handler not registered: " + exceptionText(e);
  }
  refreshCurrentUser();
}

// Session objects come and go with connections (and the AI's tunnels): each
// takes its handler with it.
UserModel::~UserModel() {
  if (permissionsHandler_ != 0) link_->unregisterEventHandler(permissionsHandler_);
}

void UserModel::setUserName(const QString& name) {
  if (name == userName_) return;
  userName_ = name;
  emit userNameChanged(userName_);
}

QString UserModel::getUserName() {
  if (!userName_.isEmpty()) return userName_;
  QString cached;
  try {
    cached = link_->localOption(kUserInfo);
  } catch (const std::exception& e) {
    qDebug().noquote() << "user_info unreadable: " + exceptionText(e);
    return userName_;
  }
  if (cached.trimmed().isEmpty()) return userName_;
  const QJsonDocument doc = QJsonDocument::fromJson(cached.toUtf8());
  if (doc.isNull() && cached.trimmed() == QLatin1String("null")) {
    setUserName(QString());
  } else if (doc.isObject()) {
    setUserName(doc.object().value(QStringLiteral("username")).toString());
  }
  return userName_;
}

void UserModel::refreshCurrentUser(std::function<void()> done) {
  auto finish = [done] {
    if (done) done();
  };
  getUserName();
  QString token;
  try {
    token = link_->accessToken();
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to refreshCurrentUser: " + exceptionText(e);
    return finish();
  }
  link_->rebuildCloudClient();
  qDebug() << "ffi Refresh current user";
  if (token.isEmpty()) {
    QPointer<UserModel> self(this);
    link_->setLocalOption(kUserInfo, QString(), [self, finish] {
      if (self) self->setUserName(QString());
      finish();
    });
    return;
  }
  QPointer<UserModel> self(this);
  link_->siteUrl(this, [self, token, finish](const QString& site) {
    if (!self) return finish();
    CloudClient* cloud = self->link_->cloud();
    QString id, uuid;
    try {
      id = self->link_->myId();
      uuid = self->link_->uuid();
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to refreshCurrentUser: " + exceptionText(e);
      return finish();
    }
    if (!cloud) {
      qDebug() << "Failed to refreshCurrentUser: the window has no cloud client";
      return finish();
    }
    CloudRequest request;
    request.method = "POST";
    request.path = mvResolveApiBase(site) + QStringLiteral("/api/user/");
    request.setJson(QJsonObject{{"id", id}, {"uuid", uuid}});
    request.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Token ") + token);
    cloud->send(request, self, [self, token, finish](const CloudResponse& response) {
      if (!self) return finish();
      if (response.transportFailed()) {
        qDebug().noquote() << "Failed to refreshCurrentUser: " + response.error;
        return finish();
      }
      // A sign-out or a new sign-in since the request left: this answer is about a
      // token the core no longer holds and must not sign anyone back in.
      QString current;
      try {
        current = self->link_->accessToken();
      } catch (const std::exception& e) {
        qDebug().noquote() << "Failed to refreshCurrentUser: " + exceptionText(e);
        return finish();
      }
      if (current != token) {
        qDebug() << "refreshCurrentUser: the token changed meanwhile; answer dropped";
        return finish();
      }
      if (response.status == 401 || response.status == 400) {
        self->resetToken();
        return finish();
      }
      self->parseResp(response.body);
      finish();
    });
  });
}

QString UserModel::parseResp(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) {
    qDebug() << "Failed to refreshCurrentUser: the answer is not a JSON object";
    return {};
  }
  const QJsonObject o = doc.object();
  const QJsonValue error = o.value(QStringLiteral("error"));
  if (error.isString()) return error.toString();
  const QJsonValue token = o.value(QStringLiteral("access_token"));
  const QJsonValue user = o.value(QStringLiteral("user"));
  std::optional<QString> name;
  if (!user.isUndefined() && !user.isNull()) {
    if (user.isObject()) name = displayNameOf(user.toObject());
    if (!name) {
      qDebug() << "Failed to refreshCurrentUser: the user record has fields of the wrong type";
      return {};
    }
  }
  try {
    if (token.isString()) {
      link_->setAccessToken(token.toString());
      link_->rebuildCloudClient();
    }
    if (name) {
      link_->setLocalOption(
          kUserInfo,
          QString::fromUtf8(QJsonDocument(user.toObject()).toJson(QJsonDocument::Compact)), {});
      setUserName(*name);
      registerDevice();
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to refreshCurrentUser: " + exceptionText(e);
  }
  return {};
}

void UserModel::registerDevice() {
  QString id, uuid, token;
  try {
    id = link_->myId();
    uuid = link_->uuid();
    token = link_->accessToken();
  } catch (const std::exception& e) {
    qDebug().noquote() << "device register failed: " + exceptionText(e);
    return;
  }
  if (id.isEmpty()) return;
  QPointer<UserModel> self(this);
  link_->siteUrl(this, [self, id, uuid, token](const QString& site) {
    if (!self || site.isEmpty()) return;
    CloudClient* cloud = self->link_->cloud();
    if (!cloud) return;
    CloudRequest request;
    request.method = "POST";
    request.path = mvResolveApiBase(site) + QStringLiteral("/api/devices/register/");
    request.body = formBody({{"server_id", id}, {"uuid", uuid}});
    request.headers = httpHeadersForToken(token);
    request.headers.insert(QStringLiteral("Content-Type"),
                           QStringLiteral("application/x-www-form-urlencoded"));
    cloud->send(request, self, [](const CloudResponse& response) {
      if (response.transportFailed())
        qDebug().noquote() << "device register failed: " + response.error;
    });
  });
}

void UserModel::resetToken() {
  try {
    link_->setAccessToken(QString());
  } catch (const std::exception& e) {
    qDebug().noquote() << "resetToken: " + exceptionText(e);
  }
  link_->setLocalOption(kUserInfo, QString(), {});
  setUserName(QString());
  link_->rebuildCloudClient();
}

void UserModel::logOut(std::function<void()> done, int limitMs) {
  const QString tag = link_->showLoading(QStringLiteral("Waiting"));
  QString token, id, uuid;
  try {
    token = link_->accessToken();
    id = link_->myId();
    uuid = link_->uuid();
  } catch (const std::exception& e) {
    qDebug().noquote() << "logOut: " + exceptionText(e);
  }
  // Whichever comes first, the cloud's answer or the limit, clears the sign-in here.
  auto pending = std::make_shared<PendingLogOut>();
  logOuts_.push_back(pending);
  QPointer<UserModel> self(this);
  std::weak_ptr<PendingLogOut> weak = pending;
  pending->settle = [self, weak, tag, done] {
    auto p = weak.lock();
    if (!p || !self) return;
    std::erase(self->logOuts_, p);
    p->limit.reset();
    self->clearLocalSignIn([self, tag, done] {
      if (self) self->link_->dismissLoading(tag);
      if (done) done();
    });
  };
  auto settle = [weak] {
    if (auto p = weak.lock()) {
      auto fn = p->settle;  // settling drops the last reference to p
      fn();
    }
  };
  pending->limit = link_->timers().singleShot(limitMs, [settle] {
    qDebug() << "logOut: no answer from the cloud in time; signed out here only";
    settle();
  });
  link_->siteUrl(this, [self, token, id, uuid, settle](const QString& site) {
    CloudClient* cloud = self ? self->link_->cloud() : nullptr;
    if (!cloud) return settle();
    CloudRequest request;
    request.method = "POST";
    request.path = mvResolveApiBase(site) + QStringLiteral("/api/logout/");
    request.body = formBody({{"id", id}, {"uuid", uuid}});
    request.headers = httpHeadersForToken(token);
    request.headers.insert(QStringLiteral("Content-Type"),
                           QStringLiteral("application/x-www-form-urlencoded"));
    cloud->send(request, self, [settle](const CloudResponse& response) {
      if (response.transportFailed())
        qDebug().noquote() << "logOut: the cloud did not answer: " + response.error;
      settle();
    });
  });
}

void UserModel::clearLocalSignIn(std::function<void()> done) {
  auto left = std::make_shared<int>(3);
  QPointer<UserModel> self(this);
  auto oneWritten = [self, left, done] {
    if (--*left > 0) return;
    if (self) {
      try {
        self->link_->setAccessToken(QString());
      } catch (const std::exception& e) {
        qDebug().noquote() << "logOut: " + exceptionText(e);
      }
      if (self->session_) {
        if (QObject* ab = self->session_->slot(FFI::Slot::ab))
          QMetaObject::invokeMethod(ab, "clear", Qt::DirectConnection);
      }
      self->setUserName(QString());
      self->link_->rebuildCloudClient();
    }
    if (done) done();
  };
  link_->setLocalOption(kUserInfo, QString(), oneWritten);
  link_->setLocalOption(QStringLiteral("selected-tags"), QString(), oneWritten);
  link_->setLocalOption(QStringLiteral("peer-tab-index"), QStringLiteral("0"), oneWritten);
}

void UserModel::handlePermissions(const QJsonObject& event) {
  qDebug() << "handle load_permissions";
  const QJsonValue value = event.value(QStringLiteral("permissions"));
  QStringList list;
  bool ok = value.isString();
  if (ok) {
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
    ok = doc.isArray();
    for (const QJsonValue& v : doc.array()) {
      if (!v.isString()) {
        ok = false;
        break;
      }
      list << v.toString();
    }
  }
  if (!ok) {
    qDebug().noquote() << "load_permissions: unable to parse JSON: " +
                              QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    return;
  }
  if (list == permissions_) return;
  permissions_ = list;
  emit permissionsChanged(permissions_);
}

}  // namespace mirvan
