// What the AI features reach outside themselves, one per window engine: the
// core's option stores, the secret store, an HTTP client, a clock and the debug
// log. The real one sits on the window's ShellWindow (ai_shell_env.cpp); tests
// give a fake with in-memory stores.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "common/mv_timers.h"

class QNetworkAccessManager;

namespace mirvan {

class MvOptionLedger;

// A provider or cloud URL moved to a loopback stand-in at `base`, under a path named
// after the host: https://api.example.com/v1/x -> <base>/api.example.com/v1/x. The URL
// itself when `base` is empty.
QString mvRouteToStandIn(const QString& url, const QString& base);

class MvAiEnv {
 public:
  using Done = std::function<void(const QString& error)>;  // empty error: success

  virtual ~MvAiEnv() = default;

  // main_get_local_option / main_get_option; both may throw.
  virtual QString localOption(const QString& key) = 0;
  virtual QString coreOption(const QString& key) = 0;
  // main_set_local_option; `done` runs once the core has stored it (or failed).
  virtual void setLocalOption(const QString& key, const QString& value, Done done) = 0;

  // The window's secret store: the cached value, the empty text when none.
  virtual QString secret(const QString& key) = 0;
  // Stores or (with the empty value) deletes a secret; `done` gets the keychain's
  // error, or the empty text.
  virtual void setSecret(const QString& key, const QString& value, Done done) = 0;
  // Whether the secret store has read the keychain: before that secret() answers
  // the empty text for every key, which must not be taken for "no secret" (nor
  // replaced by a new one).
  virtual bool secretsReady() const { return true; }
  // Runs `fn` once the secrets are in: at once when they are, never when the
  // window is gone first.
  virtual void whenSecretsReady(std::function<void()> fn) { fn(); }

  // The window's HTTP client for AI providers and the cloud, with the App's
  // certificate rule.
  virtual QNetworkAccessManager* network() = 0;
  // The URL a provider or cloud request really goes to (tests move every host to a
  // loopback stand-in); the URL itself in a shipped build.
  virtual QString routeUrl(const QString& url) const { return url; }
  // The built-in cloud address, without a trailing "/".
  virtual QString cloudBase() const = 0;

  virtual kit::TimerSource& timers() = 0;
  QDateTime now() { return timers().nowUtc(); }

  // Object whose life bounds callbacks that reach back into this window; nullptr
  // once the window is gone.
  virtual QObject* context() = 0;

  // Option writes of the whole process go through one ledger, so that two
  // windows (or two calls of one window) updating one option never lose a change.
  virtual MvOptionLedger& ledger() = 0;

  // The debug log.
  virtual void log(const QString& line);
};

}  // namespace mirvan
