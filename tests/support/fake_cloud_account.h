// The cloud service's account API and address book as tests and `make run CLOUD=1` need it, served
// by a FakeCloudServer: sign-in with e-mail and password, a second step for users
// with two-factor authentication (a code of their authenticator app or a one-time
// recovery code), the user record, device registration and sign-out.
//
//   FakeCloudAccount account;
//   account.addUser({.email = "anna@example.test", .password = "pw", .fullName = "Anna"});
//   account.serveOn(server);
//
// Each user also has an address book (machines and tag names), reached with the
// user's token: load, add, update, tag add and delete. A request without a valid
// token answers `detail` with the cloud's words for missing credentials.
//
// Two-factor rules: a challenge lives `challengeLifetimeS` seconds and takes
// `attemptsPerChallenge` wrong codes (the answer counts them down in
// `attempts_left`; at zero the challenge is spent). Wrong codes of a user within 15
// minutes lock that kind of code ("locked", lock "15m") after `shortLockAfter`;
// wrong app codes within a day lock app codes for the day (lock "24h") after
// `dayLockAfter`. More than `throttlePerMinute` second-step requests in a minute
// answer 429. Everything runs on the server's thread under one lock; the clock is
// injectable so that tests move time instead of waiting.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "fake_cloud_server.h"

namespace mirvan::testing {

struct FakeUser {
  QString email;
  QString password;
  QString fullName;
  QString username;
  QString totpSecret;         // base32; empty: no two-factor authentication
  QStringList recoveryCodes;  // "XXXXX-XXXXX", each accepted once
};

struct DeviceRegistration {
  QString email;
  QString serverId;
  QString uuid;
};

class FakeCloudAccount {
 public:
  using Clock = std::function<qint64()>;  // Unix seconds

  struct Limits {
    int attemptsPerChallenge = 5;
    qint64 challengeLifetimeS = 300;
    int shortLockAfter = 10;
    int dayLockAfter = 30;
    int throttlePerMinute = 60;
  };

  explicit FakeCloudAccount(Clock clock = {});
  ~FakeCloudAccount();
  FakeCloudAccount(const FakeCloudAccount&) = delete;
  FakeCloudAccount& operator=(const FakeCloudAccount&) = delete;

  void addUser(const FakeUser& user);
  void setLimits(const Limits& limits);
  // Answers the account API on `server` (other paths go to its routes).
  void serveOn(FakeCloudServer& server);

  // Signs a user in without the dialog; the token, or empty for a wrong password.
  QString issueToken(const QString& email);
  bool tokenValid(const QString& token) const;
  int liveTokens() const;
  QList<DeviceRegistration> registrations() const;
  // The user's address book: machine records as the load answers them (with
  // `status` "online" or "offline") and the account's tag names.
  void setAddressBook(const QString& email, const QJsonArray& peers, const QStringList& tags);
  QJsonArray addressBook(const QString& email) const;
  QStringList addressBookTags(const QString& email) const;

  // Answers of the API may be held back (a slow cloud); 0 answers at once.
  void setAnswerDelayMs(int ms);

  // What the HTTP API answers for one request (public for the dev program's log).
  FakeRoute answer(const RecordedRequest& request);

 private:
  struct Impl;
  // Shared with the server's handler: the server's thread may still answer a
  // request while this object goes away (servers are often declared first and
  // so stop last).
  std::shared_ptr<Impl> impl_;
  static FakeRoute answerWith(Impl& impl, const RecordedRequest& request);
};

}  // namespace mirvan::testing
