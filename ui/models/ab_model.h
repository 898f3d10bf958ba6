#pragma once
// The signed-in user's address book on the cloud: its machines and the account's
// tag names. The cloud is the only store; every load replaces both lists. Each
// change is one JSON request, and one model sends its requests one at a time in
// the order they were asked for (loads included), so an edit's alias request, tag
// request and reload cannot overtake each other.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

#include "models/peer_model.h"

namespace mirvan {

class CloudClient;

// What the address book needs of its window. The real one sits on the window's
// engine and shell; tests use a fake.
class AbModelLink {
 public:
  virtual ~AbModelLink() = default;
  // The core's access token (may throw: treated as signed out).
  virtual QString accessToken() = 0;
  // The application version from the core, answered later unless `owner` is gone.
  virtual void version(QObject* owner, std::function<void(QString)> done) = 0;
  // The window's cloud client; null when it has none.
  virtual CloudClient* cloud() = 0;
  // The signed-in user's display name; empty while signed out.
  virtual QString userName() = 0;
  // The error dialog of a refused change (title "Error", one "OK").
  virtual void showError(const QString& message) = 0;
  virtual QString translate(const QString& text) = 0;
};

class AbModel : public QObject {
  Q_OBJECT
 public:
  // The cloud's words for a request without valid credentials (lower case).
  static inline const QString kNoCredentialsPhrase =
      QStringLiteral("не предоставлены учетные данные");

  explicit AbModel(std::shared_ptr<AbModelLink> link, QObject* parent = nullptr);
  ~AbModel() override;

  const QList<Peer>& peers() const { return peers_; }
  const QStringList& tags() const { return tags_; }

  // Each `done` runs once the operation's own request has been answered (or it
  // stopped without one); the model may still have later requests queued.
  void pullAb(std::function<void()> done = {});
  void addId(const QString& id, std::function<void()> done = {});
  void updatePeer(const QString& id, std::function<void()> done = {});
  // Changes the alias here, sends it, then reloads the book.
  void setPeerAlias(const QString& id, const QString& alias);
  void changeTagForPeer(const QString& id, const QStringList& tags);
  // Change a machine here only (an add sends them with one updatePeer).
  void setPeerAliasLocally(const QString& id, const QString& alias);
  void setPeerTagsLocally(const QString& id, const QStringList& tags);
  void addTag(const QString& tag, std::function<void()> done = {});
  // Deletes the machine, then reloads the book (`done` after the delete).
  void deletePeer(const QString& id, std::function<void()> done = {});

  bool idContainBy(const QString& id) const;
  bool tagContainBy(const QString& tag) const;
  QString getPeerAlias(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  Q_INVOKABLE void clear();

  // Requests asked for and not answered yet (the one in flight included).
  int queuedRequests() const { return static_cast<int>(queue_.size()) + (busy_ ? 1 : 0); }

  // What a load answer does to the lists (public for tests and benchmarks):
  // decoded whole first, so a malformed answer leaves both lists as they were.
  void applyLoadAnswer(const QByteArray& body);
  // The message of a `detail` answer.
  QString detailMessage(const QString& detail) const;

 signals:
  void peersChanged();
  void tagsChanged();

 private:
  using Job = std::function<void(std::function<void()> finished)>;
  void enqueue(Job job);
  void runNext();
  // Posts one change; `result` gets whether the cloud answered with a result.
  void postChange(const QString& path, const QJsonObject& body, std::function<void(bool)> result);
  void post(const QString& path, const QJsonObject& body,
            std::function<void(int status, const QByteArray& body, const QString& error)> done);
  Peer* find(const QString& id);

  std::shared_ptr<AbModelLink> link_;
  QList<Peer> peers_;
  QStringList tags_;
  std::deque<Job> queue_;
  bool busy_ = false;
};

// The empty directory-account model a session object keeps.
class LdapModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

}  // namespace mirvan
