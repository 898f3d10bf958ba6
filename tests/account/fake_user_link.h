// The account model's window for tests: options and the token in memory, the real
// cloud client trusting the fake cloud's certificate, a clock moved by hand.
#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "client/cloud_client.h"
#include "cloud_fixture.h"
#include "common/mv_timers.h"
#include "models/user_model.h"

namespace mirvan::testing {

// The window as the model sees it: options and the token in memory; requests on a
// real client that trusts the fake cloud's certificate.
class FakeLink : public UserModelLink {
 public:
  explicit FakeLink(CloudFixture* cloud) : cloud_(cloud) { rebuildCloudClient(); }
  ~FakeLink() override { delete client_; }
  QObject context_;

  QString token;
  QString site;
  QMap<QString, QString> options;
  QStringList loading;  // open notices
  int rebuilds = 0;
  std::function<void(const QJsonObject&)> permissionsHandler;
  QList<quint64> unregistered;
  kit::ManualTimerSource clock;

  QString accessToken() override { return token; }
  void setAccessToken(const QString& t) override { token = t; }
  QString myId() override { return "731604225"; }
  QString uuid() override { return "uuid-1"; }
  QString localOption(const QString& key) override { return options.value(key); }
  void setLocalOption(const QString& key, const QString& value,
                      std::function<void()> done) override {
    options.insert(key, value);
    ++pendingWrites;
    QTimer::singleShot(0, &context_, [this, done] {
      --pendingWrites;
      if (done) done();
    });
  }
  int pendingWrites = 0;
  void siteUrl(QObject* owner, std::function<void(QString)> done) override {
    const QString s = site;
    QTimer::singleShot(0, owner, [done, s] { done(s); });
  }
  CloudClient* cloud() override { return client_; }
  void rebuildCloudClient() override {
    ++rebuilds;
    if (client_) client_->retire();
    CloudFixture* c = cloud_;
    client_ = new CloudClient(
        token, [c] { return c->roots(); }, &context_);
  }
  quint64 registerEventHandler(const QString& event, const QString&,
                               std::function<void(const QJsonObject&)> handler) override {
    if (event == "load_permissions") permissionsHandler = std::move(handler);
    return 1;
  }
  void unregisterEventHandler(quint64 id) override { unregistered << id; }
  QString showLoading(const QString& text) override {
    loading << text;
    return QString::number(loading.size());
  }
  void dismissLoading(const QString& tag) override { loading[tag.toInt() - 1].clear(); }
  kit::TimerSource& timers() override { return clock; }

  bool noticeOpen() const {
    for (const QString& l : loading)
      if (!l.isEmpty()) return true;
    return false;
  }

 private:
  CloudFixture* cloud_;
  CloudClient* client_ = nullptr;
};

}  // namespace mirvan::testing
