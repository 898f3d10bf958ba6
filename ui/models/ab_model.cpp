#include "models/ab_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "client/cloud_client.h"
#include "common.h"

namespace mirvan {

namespace {

// A queued request that never answers would hold every later one back.
constexpr int kRequestTimeoutMs = 30000;

bool emptyAnswer(const QByteArray& body) {
  return body.trimmed().isEmpty() || body.trimmed().toLower() == "null";
}

// Runs `fn` when set.
void call(const std::function<void()>& fn) {
  if (fn) fn();
}

}  // namespace

AbModel::AbModel(std::shared_ptr<AbModelLink> link, QObject* parent)
    : QObject(parent), link_(std::move(link)) {}

AbModel::~AbModel() = default;

// ---------------------------------------------------------------- queue

void AbModel::enqueue(Job job) {
  queue_.push_back(std::move(job));
  if (!busy_) runNext();
}

void AbModel::runNext() {
  if (busy_ || queue_.empty()) return;
  busy_ = true;
  Job job = std::move(queue_.front());
  queue_.pop_front();
  QPointer<AbModel> self(this);
  auto finished = std::make_shared<bool>(false);
  job([self, finished] {
    if (*finished || !self) return;
    *finished = true;
    self->busy_ = false;
    self->runNext();
  });
}

void AbModel::post(
    const QString& path, const QJsonObject& body,
    std::function<void(int status, const QByteArray& body, const QString& error)> done) {
  CloudClient* cloud = link_->cloud();
  if (!cloud) {
    done(0, {}, QStringLiteral("no cloud client"));
    return;
  }
  CloudRequest request;
  request.method = "POST";
  request.path = path;
  request.setJson(body);
  request.timeoutMs = kRequestTimeoutMs;
  QString token;
  try {
    token = link_->accessToken();
  } catch (const std::exception&) {
  }
  request.headers = httpHeadersForToken(token);
  request.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  cloud->send(request, this, [done](const CloudResponse& response) {
    done(response.status, response.body, response.error);
  });
}

void AbModel::postChange(const QString& path, const QJsonObject& body,
                         std::function<void(bool)> result) {
  qDebug().noquote() << "request path:" << path;
  QPointer<AbModel> self(this);
  post(path, body, [self, result](int, const QByteArray& answer, const QString& error) {
    if (!self) return;
    if (!error.isEmpty()) {
      qDebug().noquote() << "address book request failed: " + error;
      result(false);
      return;
    }
    if (emptyAnswer(answer)) {
      result(false);
      return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (doc.isObject()) {
      const QJsonObject o = doc.object();
      if (o.contains(QLatin1String("error"))) {
        result(false);
        return;
      }
      const QJsonValue detail = o.value(QLatin1String("detail"));
      if (detail.isString()) {
        self->link_->showError(self->detailMessage(detail.toString()));
        result(false);
        return;
      }
    }
    result(true);
  });
}

QString AbModel::detailMessage(const QString& detail) const {
  if (detail.toLower().contains(kNoCredentialsPhrase))
    return link_->translate(QStringLiteral("Please log in to add to your address book."));
  return detail;
}

// ---------------------------------------------------------------- operations

void AbModel::pullAb(std::function<void()> done) {
  QPointer<AbModel> self(this);
  enqueue([self, done](std::function<void()> finished) {
    auto end = [finished, done] {
      finished();
      call(done);
    };
    if (!self) return end();
    qDebug() << "pullAb page:null";
    QString token;
    try {
      token = self->link_->accessToken();
    } catch (const std::exception& e) {
      qDebug().noquote() << "pullAb: " + QString::fromUtf8(e.what());
    }
    if (token.isEmpty()) return end();
    self->link_->version(self, [self, end](const QString& version) {
      if (!self) return end();
      const QJsonObject body{{"page", 0},
                             {"search", QString()},
                             {"tags", QJsonArray()},
                             {"sort", QJsonObject()},
                             {"version", version}};
      self->post(QStringLiteral("/api/ab/load/"), body,
                 [self, end](int, const QByteArray& answer, const QString& error) {
                   if (!self) return end();
                   if (!error.isEmpty()) {
                     qDebug().noquote() << "pullAb failed: " + error;
                   } else {
                     self->applyLoadAnswer(answer);
                   }
                   end();
                 });
    });
  });
}

void AbModel::applyLoadAnswer(const QByteArray& answer) {
  if (emptyAnswer(answer)) return;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(answer, &parseError);
  if (!doc.isObject()) {
    qDebug().noquote() << "pullAb: answer is not a JSON object: " + parseError.errorString();
    return;
  }
  const QJsonObject o = doc.object();
  if (o.contains(QLatin1String("error"))) return;
  const QJsonValue data = o.value(QLatin1String("data"));
  if (!data.isObject()) return;
  QStringList tags;
  QList<Peer> peers;
  try {
    const QJsonValue tagValues = data.toObject().value(QLatin1String("tags"));
    if (!tagValues.isUndefined() && !tagValues.isNull() && !tagValues.isArray())
      throw MvPeerDecodeError("tags is not an array");
    for (const QJsonValue& t : tagValues.toArray()) {
      if (!t.isString()) throw MvPeerDecodeError("tag is not a string");
      tags.append(t.toString());
    }
    const QJsonValue peerValues = data.toObject().value(QLatin1String("peers"));
    if (!peerValues.isUndefined() && !peerValues.isNull() && !peerValues.isArray())
      throw MvPeerDecodeError("peers is not an array");
    const QJsonArray array = peerValues.toArray();
    peers.reserve(array.size());
    for (const QJsonValue& v : array) {
      if (!v.isObject()) throw MvPeerDecodeError("peer is not an object");
      const QJsonObject record = v.toObject();
      const QJsonValue id = record.value(QLatin1String("id"));
      if (!id.isUndefined() && !id.isNull()) {
        peers.append(Peer::fromJson(record));
      } else if (!record.contains(QLatin1String("page"))) {
        qDebug().noquote() << "peer:" << QJsonDocument(record).toJson(QJsonDocument::Compact);
      }
    }
  } catch (const std::exception& e) {
    // Half a book would look like machines were deleted.
    qDebug().noquote() << "pullAb: address book kept, answer malformed: " +
                              QString::fromUtf8(e.what());
    return;
  }
  tags_ = std::move(tags);
  peers_ = std::move(peers);
  emit tagsChanged();
  emit peersChanged();
}

void AbModel::addId(const QString& id, std::function<void()> done) {
  QPointer<AbModel> self(this);
  enqueue([self, id, done](std::function<void()> finished) {
    auto end = [finished, done] {
      finished();
      call(done);
    };
    if (!self || self->link_->userName().isEmpty() || self->idContainBy(id)) return end();
    QJsonObject one{{"id", id}};
    const QJsonObject body{{"peers", QJsonArray{one}}, {"ignore", false}};
    self->postChange(QStringLiteral("/api/ab/add/"), body, [self, id, end](bool ok) {
      if (self && ok && !self->idContainBy(id)) {
        self->peers_.append(Peer::fromJson(QJsonObject{{"id", id}}));
        emit self->peersChanged();
      }
      end();
    });
  });
}

void AbModel::updatePeer(const QString& id, std::function<void()> done) {
  if (!idContainBy(id)) {
    call(done);
    return;
  }
  // The machine as it is now: later edits queue their own update.
  const QJsonObject body{{"id", id},
                         {"tags", QJsonArray::fromStringList(getPeerTags(id))},
                         {"alias", getPeerAlias(id)}};
  QPointer<AbModel> self(this);
  enqueue([self, body, done](std::function<void()> finished) {
    auto end = [finished, done] {
      finished();
      call(done);
    };
    if (!self) return end();
    self->postChange(QStringLiteral("/api/ab/update/"), body, [end](bool) { end(); });
  });
}

void AbModel::setPeerAlias(const QString& id, const QString& alias) {
  Peer* peer = find(id);
  if (!peer) {
    qDebug().noquote() << id + " is not exists";
    return;
  }
  peer->alias = alias;
  emit peersChanged();
  updatePeer(id);
  pullAb();
}

void AbModel::changeTagForPeer(const QString& id, const QStringList& tags) {
  Peer* peer = find(id);
  if (!peer) return;
  peer->tags = tags;
  emit peersChanged();
  updatePeer(id);
}

void AbModel::setPeerAliasLocally(const QString& id, const QString& alias) {
  if (Peer* peer = find(id)) {
    peer->alias = alias;
    emit peersChanged();
  }
}

void AbModel::setPeerTagsLocally(const QString& id, const QStringList& tags) {
  if (Peer* peer = find(id)) {
    peer->tags = tags;
    emit peersChanged();
  }
}

void AbModel::addTag(const QString& tag, std::function<void()> done) {
  if (tagContainBy(tag)) {
    call(done);
    return;
  }
  QPointer<AbModel> self(this);
  enqueue([self, tag, done](std::function<void()> finished) {
    auto end = [finished, done] {
      finished();
      call(done);
    };
    if (!self) return end();
    self->postChange(QStringLiteral("/api/tag/add/"), QJsonObject{{"tags", QJsonArray{tag}}},
                     [self, tag, end](bool) {
                       if (self && !self->tagContainBy(tag)) {
                         self->tags_.append(tag);
                         emit self->tagsChanged();
                       }
                       end();
                     });
  });
}

void AbModel::deletePeer(const QString& id, std::function<void()> done) {
  QPointer<AbModel> self(this);
  enqueue([self, id, done](std::function<void()> finished) {
    auto end = [finished, done] {
      finished();
      call(done);
    };
    if (!self) return end();
    self->postChange(QStringLiteral("/api/ab/delete/"), QJsonObject{{"id", id}},
                     [end](bool) { end(); });
  });
  pullAb();
}

// ---------------------------------------------------------------- lookups

Peer* AbModel::find(const QString& id) {
  for (Peer& p : peers_)
    if (p.id == id) return &p;
  return nullptr;
}

bool AbModel::idContainBy(const QString& id) const {
  for (const Peer& p : peers_)
    if (p.id == id) return true;
  return false;
}

bool AbModel::tagContainBy(const QString& tag) const { return tags_.contains(tag); }

QString AbModel::getPeerAlias(const QString& id) const {
  for (const Peer& p : peers_)
    if (p.id == id) return p.alias;
  return {};
}

QStringList AbModel::getPeerTags(const QString& id) const {
  for (const Peer& p : peers_)
    if (p.id == id) return p.tags;
  return {};
}

void AbModel::clear() {
  peers_.clear();
  tags_.clear();
  emit peersChanged();
  emit tagsChanged();
}

}  // namespace mirvan
