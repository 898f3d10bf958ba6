// The address book's reach into a window, pointed at the fake cloud: a token the
// test sets, a fixed version, and the errors it would have shown.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "client/cloud_client.h"
#include "cloud_fixture.h"
#include "models/ab_model.h"

namespace mirvan::testing {

class FakeAbLink : public AbModelLink {
 public:
  explicit FakeAbLink(CloudFixture* cloud) {
    client = new CloudClient(
        QString(), [cloud] { return cloud->roots(); }, &context);
    client->setBaseAddress(cloud->url());
  }
  QObject context;
  CloudClient* client;
  QString token;
  QString user = "anna";
  QStringList errors;

  QString accessToken() override { return token; }
  void version(QObject* owner, std::function<void(QString)> done) override {
    QTimer::singleShot(0, owner, [done] { done("1.4.2"); });
  }
  CloudClient* cloud() override { return client; }
  QString userName() override { return user; }
  void showError(const QString& message) override { errors << message; }
  QString translate(const QString& text) override { return "tr:" + text; }
};

// A machine of a cloud address book as the cloud answers it.
inline QJsonObject abRecord(const QString& id, const QString& alias, const QString& status,
                            QStringList tags = {}) {
  return {{"id", id},
          {"username", "u"},
          {"hostname", "h-" + id},
          {"platform", "Mac OS"},
          {"alias", alias},
          {"tags", QJsonArray::fromStringList(tags)},
          {"status", status}};
}

}  // namespace mirvan::testing
