// A window's reach for the AI stores without a core: option stores in memory whose
// writes can be held back (as the core answers them later), secrets in memory (or in
// a real keychain), a real HTTP client, a manual clock, and a route that sends every
// provider host to one loopback server under a path named after the host.
#pragma once

#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "common/secure_store.h"
#include "models/ai/ai_env.h"
#include "models/ai/option_ledger.h"

namespace mirvan::testing {

// The core's option stores of one process.
struct FakeOptions {
  QMap<QString, QString> local;
  QMap<QString, QString> core;
  QSet<QString> failingReads;  // keys whose read throws
  QString writeError;          // when set, every write fails with it
  bool holdWrites = false;     // writes wait for releaseWrites()
  QList<std::function<void()>> held;
  int writes = 0;

  void releaseWrites() {
    while (!held.isEmpty()) held.takeFirst()();
  }
};

class FakeAiEnv : public MvAiEnv {
 public:
  FakeAiEnv(std::shared_ptr<FakeOptions> options, MvOptionLedger* ledger)
      : options_(std::move(options)), ledger_(ledger) {}

  QString localOption(const QString& key) override {
    if (options_->failingReads.contains(key)) throw std::runtime_error("read failed");
    return options_->local.value(key);
  }
  QString coreOption(const QString& key) override {
    if (options_->failingReads.contains(key)) throw std::runtime_error("read failed");
    return options_->core.value(key);
  }
  void setLocalOption(const QString& key, const QString& value, Done done) override {
    auto o = options_;
    auto write = [o, key, value, done] {
      ++o->writes;
      if (!o->writeError.isEmpty()) return done(o->writeError);
      if (value.isEmpty()) {
        o->local.remove(key);
      } else {
        o->local[key] = value;
      }
      done(QString());
    };
    if (options_->holdWrites) {
      options_->held.append(write);
    } else {
      write();
    }
  }
  QString secret(const QString& key) override {
    return keychain ? keychain->get(key) : secrets.value(key);
  }
  void setSecret(const QString& key, const QString& value, Done done) override {
    if (!secretError.isEmpty()) return done(secretError);
    if (keychain) {
      return keychain->set(key, value, [done](bool ok, const QString& error) {
        done(ok ? QString() : error.isEmpty() ? QStringLiteral("keychain error") : error);
      });
    }
    if (value.isEmpty()) {
      secrets.remove(key);
    } else {
      secrets[key] = value;
    }
    done(QString());
  }
  bool secretsReady() const override { return !keychain || keychain->isReady(); }
  void whenSecretsReady(std::function<void()> fn) override {
    if (!keychain) return fn();
    keychain->whenReady(&context_, std::move(fn));
  }
  QNetworkAccessManager* network() override { return &network_; }
  QString routeUrl(const QString& url) const override { return mvRouteToStandIn(url, routeBase); }
  QString cloudBase() const override { return QStringLiteral("https://cloud.test"); }
  kit::TimerSource& timers() override { return clock; }
  QObject* context() override { return closed ? nullptr : &context_; }
  MvOptionLedger& ledger() override { return *ledger_; }
  void log(const QString& line) override { logs << line; }

  QMap<QString, QString> secrets;
  // When set, secrets live in this store instead of `secrets` (the real keychain,
  // private to the test under scripts/with-keyring).
  MvSecureStore* keychain = nullptr;
  QString secretError;
  QString routeBase;
  kit::ManualTimerSource clock;
  QStringList logs;
  bool closed = false;  // the window is gone

 private:
  std::shared_ptr<FakeOptions> options_;
  MvOptionLedger* ledger_;
  QNetworkAccessManager network_;
  QObject context_;
};

}  // namespace mirvan::testing
