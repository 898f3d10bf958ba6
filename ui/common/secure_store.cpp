#include "common/secure_store.h"

#include <qt6keychain/keychain.h>

#include <QDebug>
#include <QPointer>
#include <exception>

#include "common.h"

namespace mirvan {

namespace {

class SystemKeychain : public KeychainBackend {
 public:
  explicit SystemKeychain(QString service) : service_(std::move(service)) {}

  void read(const QString& key, Done done) override {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    prepare(job, key);
    QObject::connect(job, &QKeychain::Job::finished, [job, done](QKeychain::Job*) {
      Result r;
      if (job->error() == QKeychain::NoError) {
        r.ok = true;
        r.value = job->textData();
      } else if (job->error() == QKeychain::EntryNotFound) {
        r.ok = true;
      } else {
        r.error = job->errorString();
      }
      done(r);
    });
    job->start();
  }

  void write(const QString& key, const QString& value, Done done) override {
    auto* job = new QKeychain::WritePasswordJob(service_);
    prepare(job, key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, [job, done](QKeychain::Job*) {
      Result r;
      r.ok = job->error() == QKeychain::NoError;
      if (!r.ok) r.error = job->errorString();
      done(r);
    });
    job->start();
  }

  void remove(const QString& key, Done done) override {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    prepare(job, key);
    QObject::connect(job, &QKeychain::Job::finished, [job, done](QKeychain::Job*) {
      Result r;
      r.ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
      if (!r.ok) r.error = job->errorString();
      done(r);
    });
    job->start();
  }

 private:
  static void prepare(QKeychain::Job* job, const QString& key) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
  }

  QString service_;
};

}  // namespace

std::unique_ptr<KeychainBackend> mvSystemKeychain(const QString& service) {
  return std::make_unique<SystemKeychain>(service);
}

MvSecureStore::MvSecureStore(std::unique_ptr<KeychainBackend> keychain, LegacySecretCopies legacy,
                             QObject* parent)
    : QObject(parent), keychain_(std::move(keychain)), legacy_(std::move(legacy)) {}

MvSecureStore::~MvSecureStore() = default;

QStringList MvSecureStore::knownKeys() {
  QStringList keys{"mirvan-ai-broker-token", "mirvan-ai-agentd-token",
                   "mirvan-ai-agentd-install-token", "session-report-webhook-secret"};
  for (const char* provider : {"openrouter", "openai", "anthropic", "google", "deepseek", "xai",
                               "moonshot", "qwen", "zhipu", "gigachat", "yandexgpt"}) {
    keys << QStringLiteral("mirvan-ai-key-") + QLatin1String(provider);
  }
  // Opens the daemons of every fleet machine; older versions kept it as an option.
  keys << QStringLiteral("mirvan-ai-fleet-key");
  return keys;
}

bool MvSecureStore::shouldClearPlaintext(const QString& readBack, const QString& plaintext) {
  return !readBack.isEmpty() && readBack == plaintext;
}

QString MvSecureStore::readLegacy(const QString& key, bool* failed) {
  *failed = false;
  if (!legacy_.get) return QString();
  try {
    return legacy_.get(key);
  } catch (const std::exception& e) {
    *failed = true;
    qDebug().noquote() << "MvSecureStore legacy read(" + key + "): " + exceptionText(e);
    return QString();
  }
}

void MvSecureStore::clearLegacy(const QString& key) {
  if (!legacy_.set) return;
  try {
    legacy_.set(key, QString());
  } catch (const std::exception&) {
    // Cleared again by the next migration or set.
  }
}

void MvSecureStore::migrateAll(std::function<void()> done) {
  QPointer<MvSecureStore> self(this);
  auto finished = [self, done = std::move(done)] {
    if (self) self->markReady();
    if (done) done();
  };
  migrateNext(std::make_shared<MigrationRun>(MigrationRun{knownKeys(), std::move(finished)}));
}

void MvSecureStore::markReady() {
  if (ready_) return;
  ready_ = true;
  setByCaller_.clear();
  emit ready();
}

void MvSecureStore::whenReady(QObject* context, std::function<void()> fn) {
  if (ready_) {
    fn();
    return;
  }
  connect(this, &MvSecureStore::ready, context, std::move(fn), Qt::SingleShotConnection);
}

void MvSecureStore::migrateNext(std::shared_ptr<MigrationRun> run) {
  if (run->keys.isEmpty()) {
    if (run->done) run->done();
    return;
  }
  const QString key = run->keys.takeFirst();
  QPointer<MvSecureStore> self(this);
  migrate(key, [self, run] {
    if (self) self->migrateNext(run);
  });
}

void MvSecureStore::migrate(const QString& key, std::function<void()> next) {
  QPointer<MvSecureStore> self(this);
  keychain_->read(key, [self, key, next](const KeychainBackend::Result& read) {
    if (!self) return;
    if (self->setByCaller_.contains(key)) return next();
    bool legacyFailed = false;
    if (!read.ok) {
      qDebug().noquote() << "MvSecureStore keystore read(" + key +
                                ") failed — using plaintext: " + read.error;
      const QString legacy = self->readLegacy(key, &legacyFailed);
      if (!legacy.isEmpty()) self->cache_.insert(key, legacy);
      next();
      return;
    }
    if (!read.value.isEmpty()) {
      self->cache_.insert(key, read.value);
      next();
      return;
    }
    const QString legacy = self->readLegacy(key, &legacyFailed);
    if (legacy.isEmpty()) {
      next();
      return;
    }
    self->cache_.insert(key, legacy);
    auto writeFailed = [key](const QString& error) {
      qDebug().noquote() << "MvSecureStore keystore write(" + key +
                                ") failed — keeping plaintext: " + error;
    };
    self->keychain_->write(
        key, legacy, [self, key, legacy, next, writeFailed](const KeychainBackend::Result& wrote) {
          if (!self) return;
          if (self->setByCaller_.contains(key)) return next();
          if (!wrote.ok) {
            writeFailed(wrote.error);
            next();
            return;
          }
          self->keychain_->read(
              key, [self, key, legacy, next, writeFailed](const KeychainBackend::Result& back) {
                if (!self) return;
                if (self->setByCaller_.contains(key)) return next();
                if (!back.ok) {
                  writeFailed(back.error);
                } else if (shouldClearPlaintext(back.value, legacy)) {
                  self->clearLegacy(key);
                } else {
                  qDebug().noquote()
                      << "MvSecureStore readback(" + key + ") mismatch — keeping plaintext";
                }
                next();
              });
        });
  });
}

void MvSecureStore::set(const QString& key, const QString& value, SetDone done) {
  QPointer<MvSecureStore> self(this);
  auto finish = [done](bool ok, const QString& error) {
    if (done) done(ok, error);
  };
  if (!ready_) setByCaller_.insert(key);
  if (value.isEmpty()) {
    cache_.remove(key);
    keychain_->remove(key, [self, key, finish](const KeychainBackend::Result& r) {
      if (!self) return;
      if (!r.ok) qDebug().noquote() << "MvSecureStore delete(" + key + "): " + r.error;
      self->clearLegacy(key);
      finish(r.ok, r.error);
    });
    return;
  }
  cache_.insert(key, value);
  keychain_->write(key, value, [self, key, finish](const KeychainBackend::Result& r) {
    if (!self) return;
    if (r.ok) {
      self->clearLegacy(key);
    } else {
      qDebug().noquote() << "MvSecureStore set(" + key + ") keystore failed: " + r.error;
    }
    finish(r.ok, r.error);
  });
}

}  // namespace mirvan
