#include "fake_cloud_account.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <deque>
#include <mutex>

#include "sim_totp.h"

namespace mirvan::testing {

namespace {

FakeRoute json(int status, const QJsonObject& body) {
  FakeRoute route;
  route.status = status;
  route.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  return route;
}

FakeRoute detail(int status, const QString& text) { return json(status, {{"detail", text}}); }

QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (char& c : raw) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

QString tokenOf(const RecordedRequest& request) {
  const QByteArray auth = request.header("authorization");
  return auth.startsWith("Token ") ? QString::fromUtf8(auth.mid(6)).trimmed() : QString();
}

QUrlQuery formOf(const RecordedRequest& request) {
  return QUrlQuery(QString::fromUtf8(request.body));
}

// Counts events inside a sliding window of time.
struct Window {
  std::deque<qint64> at;
  int count(qint64 now, qint64 span) {
    while (!at.empty() && at.front() <= now - span) at.pop_front();
    return static_cast<int>(at.size());
  }
};

struct Challenge {
  QString email;
  qint64 issuedAt = 0;
  int attemptsLeft = 0;
};

}  // namespace

struct FakeCloudAccount::Impl {
  mutable std::mutex mutex;
  Clock clock;
  Limits limits;
  int delayMs = 0;
  QMap<QString, FakeUser> users;  // by lower-case e-mail
  QMap<QString, QString> tokens;  // token -> e-mail
  QMap<QString, Challenge> challenges;
  QMap<QString, Window> wrongAppCodes;       // e-mail -> times
  QMap<QString, Window> wrongRecoveryCodes;  // e-mail -> times
  Window codeRequests;
  QList<DeviceRegistration> registrations;
  struct Book {
    QJsonArray peers;
    QStringList tags;
  };
  QMap<QString, Book> books;  // by lower-case e-mail

  // The book of the request's user, or none without a valid token.
  Book* bookOf(const RecordedRequest& request) {
    const QString email = tokens.value(tokenOf(request));
    if (email.isEmpty()) return nullptr;
    return &books[email.toLower()];
  }

  static FakeRoute noCredentials() {
    return detail(401, QStringLiteral("Не предоставлены учетные данные."));
  }

  static int indexOf(const QJsonArray& peers, const QString& id) {
    for (int i = 0; i < peers.size(); ++i)
      if (peers[i].toObject().value("id").toString() == id) return i;
    return -1;
  }

  FakeRoute abLoad(const RecordedRequest& request) {
    Book* book = bookOf(request);
    if (!book) return noCredentials();
    return json(200, {{"data", QJsonObject{{"tags", QJsonArray::fromStringList(book->tags)},
                                           {"peers", book->peers}}}});
  }

  FakeRoute abAdd(const RecordedRequest& request) {
    Book* book = bookOf(request);
    if (!book) return noCredentials();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    for (const QJsonValue& v : body.value("peers").toArray()) {
      const QString id = v.toObject().value("id").toString();
      if (id.isEmpty() || indexOf(book->peers, id) >= 0) continue;
      book->peers.append(QJsonObject{{"id", id},
                                     {"username", ""},
                                     {"hostname", ""},
                                     {"platform", ""},
                                     {"alias", ""},
                                     {"tags", QJsonArray()},
                                     {"status", "offline"}});
    }
    return json(200, {});
  }

  FakeRoute abUpdate(const RecordedRequest& request) {
    Book* book = bookOf(request);
    if (!book) return noCredentials();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const int i = indexOf(book->peers, body.value("id").toString());
    if (i < 0) return json(200, {{"error", "peer not found"}});
    QJsonObject record = book->peers[i].toObject();
    record.insert("alias", body.value("alias").toString());
    record.insert("tags", body.value("tags").toArray());
    book->peers[i] = record;
    return json(200, {});
  }

  FakeRoute tagAdd(const RecordedRequest& request) {
    Book* book = bookOf(request);
    if (!book) return noCredentials();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    for (const QJsonValue& t : body.value("tags").toArray())
      if (!book->tags.contains(t.toString())) book->tags.append(t.toString());
    return json(200, {});
  }

  FakeRoute abDelete(const RecordedRequest& request) {
    Book* book = bookOf(request);
    if (!book) return noCredentials();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const int i = indexOf(book->peers, body.value("id").toString());
    if (i >= 0) book->peers.removeAt(i);
    return json(200, {});
  }

  qint64 now() const { return clock ? clock() : QDateTime::currentSecsSinceEpoch(); }

  QString newToken(const QString& email) {
    const QString token = QStringLiteral("tok_") + randomHex(16);
    tokens.insert(token, email);
    return token;
  }

  QJsonObject userRecord(const FakeUser& user) const {
    return {{"full_name", user.fullName},
            {"username", user.username},
            {"email", user.email},
            {"is_admin", false}};
  }

  FakeRoute login(const RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString email = body.value("email").toString().trimmed().toLower();
    const QString password = body.value("password").toString();
    if (email.isEmpty() || password.isEmpty())
      return detail(400, QStringLiteral("Email and password are required"));
    auto it = users.constFind(email);
    if (it == users.constEnd() || it->password != password)
      return detail(401, QStringLiteral("Wrong email or password"));
    if (it->totpSecret.isEmpty()) return json(200, {{"access_token", newToken(email)}});
    const QString challenge = QStringLiteral("ch_") + randomHex(12);
    challenges.insert(challenge, Challenge{email, now(), limits.attemptsPerChallenge});
    QJsonArray methods{"totp"};
    if (!it->recoveryCodes.isEmpty()) methods.append("recovery");
    return json(400, {{"tfa_required", true}, {"challenge", challenge}, {"methods", methods}});
  }

  FakeRoute secondStep(const RecordedRequest& request) {
    const qint64 t = now();
    if (codeRequests.count(t, 60) >= limits.throttlePerMinute)
      return detail(429, QStringLiteral("Too many requests"));
    codeRequests.at.push_back(t);

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString id = body.value("challenge").toString();
    const QString code = body.value("code").toString();
    auto ch = challenges.find(id);
    if (ch == challenges.end() || t - ch->issuedAt >= limits.challengeLifetimeS ||
        ch->attemptsLeft <= 0) {
      if (ch != challenges.end()) challenges.erase(ch);
      return json(400, {{"error", "challenge_invalid"}});
    }
    FakeUser& user = users[ch->email];
    const bool recovery = code.contains(QLatin1Char('-'));
    Window& wrong =
        recovery ? wrongRecoveryCodes[user.email.toLower()] : wrongAppCodes[user.email.toLower()];
    if (!recovery && wrong.count(t, 24 * 3600) >= limits.dayLockAfter)
      return json(403, {{"error", "locked"}, {"lock", "24h"}});
    if (wrong.count(t, 15 * 60) >= limits.shortLockAfter)
      return json(403, {{"error", "locked"}, {"lock", "15m"}});

    bool good = false;
    if (recovery) {
      good = user.recoveryCodes.removeOne(code.toUpper());
    } else {
      good = sim::totpMatches(user.totpSecret.toStdString(), code.toStdString(), t);
    }
    if (good) {
      const QString email = ch->email;
      challenges.erase(ch);
      return json(200, {{"access_token", newToken(email)}});
    }
    wrong.at.push_back(t);
    --ch->attemptsLeft;
    return json(400, {{"error", "code_invalid"}, {"attempts_left", ch->attemptsLeft}});
  }

  FakeRoute user(const RecordedRequest& request) {
    const QString email = tokens.value(tokenOf(request));
    if (email.isEmpty()) return detail(401, QStringLiteral("Invalid token"));
    return json(200, {{"user", userRecord(users.value(email))}});
  }

  FakeRoute registerDevice(const RecordedRequest& request) {
    const QString email = tokens.value(tokenOf(request));
    if (email.isEmpty()) return detail(401, QStringLiteral("Invalid token"));
    const QUrlQuery form = formOf(request);
    registrations.append({email, form.queryItemValue("server_id"), form.queryItemValue("uuid")});
    return json(200, {});
  }

  FakeRoute logout(const RecordedRequest& request) {
    tokens.remove(tokenOf(request));
    return json(200, {});
  }
};

FakeCloudAccount::FakeCloudAccount(Clock clock) : impl_(std::make_shared<Impl>()) {
  impl_->clock = std::move(clock);
}

FakeCloudAccount::~FakeCloudAccount() = default;

void FakeCloudAccount::addUser(const FakeUser& user) {
  std::lock_guard lock(impl_->mutex);
  impl_->users.insert(user.email.toLower(), user);
}

void FakeCloudAccount::setLimits(const Limits& limits) {
  std::lock_guard lock(impl_->mutex);
  impl_->limits = limits;
}

void FakeCloudAccount::setAnswerDelayMs(int ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->delayMs = ms;
}

void FakeCloudAccount::serveOn(FakeCloudServer& server) {
  server.setHandler([impl = impl_](const RecordedRequest& request) -> std::optional<FakeRoute> {
    static const QList<QByteArray> paths = {
        "/api/login/",   "/api/login/2fa/", "/api/user/",   "/api/devices/register/",
        "/api/logout/",  "/api/ab/load/",   "/api/ab/add/", "/api/ab/update/",
        "/api/tag/add/", "/api/ab/delete/"};
    if (request.method != "POST" || !paths.contains(request.path)) return std::nullopt;
    return answerWith(*impl, request);
  });
}

FakeRoute FakeCloudAccount::answer(const RecordedRequest& request) {
  return answerWith(*impl_, request);
}

FakeRoute FakeCloudAccount::answerWith(Impl& impl, const RecordedRequest& request) {
  std::lock_guard lock(impl.mutex);
  FakeRoute route;
  if (request.path == "/api/login/") {
    route = impl.login(request);
  } else if (request.path == "/api/login/2fa/") {
    route = impl.secondStep(request);
  } else if (request.path == "/api/user/") {
    route = impl.user(request);
  } else if (request.path == "/api/devices/register/") {
    route = impl.registerDevice(request);
  } else if (request.path == "/api/logout/") {
    route = impl.logout(request);
  } else if (request.path == "/api/ab/load/") {
    route = impl.abLoad(request);
  } else if (request.path == "/api/ab/add/") {
    route = impl.abAdd(request);
  } else if (request.path == "/api/ab/update/") {
    route = impl.abUpdate(request);
  } else if (request.path == "/api/tag/add/") {
    route = impl.tagAdd(request);
  } else if (request.path == "/api/ab/delete/") {
    route = impl.abDelete(request);
  } else {
    route = detail(404, QStringLiteral("Not found"));
  }
  route.delayMs = impl.delayMs;
  return route;
}

QString FakeCloudAccount::issueToken(const QString& email) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->users.contains(email.toLower())) return {};
  return impl_->newToken(email.toLower());
}

bool FakeCloudAccount::tokenValid(const QString& token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.contains(token);
}

int FakeCloudAccount::liveTokens() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->tokens.size());
}

void FakeCloudAccount::setAddressBook(const QString& email, const QJsonArray& peers,
                                      const QStringList& tags) {
  std::lock_guard lock(impl_->mutex);
  impl_->books[email.toLower()] = {peers, tags};
}

QJsonArray FakeCloudAccount::addressBook(const QString& email) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->books.value(email.toLower()).peers;
}

QStringList FakeCloudAccount::addressBookTags(const QString& email) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->books.value(email.toLower()).tags;
}

QList<DeviceRegistration> FakeCloudAccount::registrations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registrations;
}

}  // namespace mirvan::testing
