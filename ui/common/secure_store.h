// The App's secrets (AI provider keys, broker and daemon tokens, the webhook
// secret, the fleet key) live in the system keychain: the macOS Keychain, or the Secret Service
// elsewhere. Each window keeps its own in-memory copy so that reads are immediate.
// Older versions kept these values as plaintext local options; at start-up each
// window moves them into the keychain and clears the plaintext copy only once the
// keychain is known to hold the same value.
#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace mirvan {

// The keychain, behind one small asynchronous interface. Callbacks run on the
// caller's thread.
class KeychainBackend {
 public:
  struct Result {
    bool ok = false;
    QString value;  // for reads; empty when the item does not exist
    QString error;  // when !ok
  };
  using Done = std::function<void(const Result&)>;

  virtual ~KeychainBackend() = default;
  // A missing item is read as ok with an empty value.
  virtual void read(const QString& key, Done done) = 0;
  virtual void write(const QString& key, const QString& value, Done done) = 0;
  // Deleting a missing item is ok.
  virtual void remove(const QString& key, Done done) = 0;
};

// The system keychain through qtkeychain. Items are named by the key under one
// service name; the insecure plaintext fallback of the library stays off.
std::unique_ptr<KeychainBackend> mvSystemKeychain(
    const QString& service = QStringLiteral("Mirvan"));

// The plaintext copies older versions kept: the core's local options of the same
// names. `get` and `set` may throw; failures are handled as the store says.
struct LegacySecretCopies {
  std::function<QString(const QString& key)> get;
  std::function<void(const QString& key, const QString& value)> set;
};

class MvSecureStore : public QObject {
  Q_OBJECT
 public:
  MvSecureStore(std::unique_ptr<KeychainBackend> keychain, LegacySecretCopies legacy,
                QObject* parent = nullptr);
  ~MvSecureStore() override;

  // The 16 keys every window migrates at start-up, in order.
  static QStringList knownKeys();
  // The plaintext copy may go only when the keychain gave back exactly that value.
  static bool shouldClearPlaintext(const QString& readBack, const QString& plaintext);

  // Migrates each known key in turn; `done` runs after the last one. Never fails.
  // The store is ready once the last key is through.
  void migrateAll(std::function<void()> done = {});
  // Ready without reading the keychain (a process that keeps no secrets).
  void markReady();

  // Whether the keychain's values are in: before that get() answers the empty
  // text for every key, which callers must not take for "no secret".
  bool isReady() const { return ready_; }
  // Runs `fn` on `context`'s thread once the store is ready: at once when it is,
  // never when `context` is gone first.
  void whenReady(QObject* context, std::function<void()> fn);

  // The cached value, or the empty text. Never touches the keychain.
  QString get(const QString& key) const { return cache_.value(key); }

  // Stores (or, with the empty value, deletes) a secret. `done` gets false and the
  // error when the keychain refused; the value then stays in this window only and is
  // never written anywhere in plaintext. A key set while the migration runs keeps
  // this value: the migration leaves that key alone.
  using SetDone = std::function<void(bool ok, const QString& error)>;
  void set(const QString& key, const QString& value, SetDone done = {});

 private:
  struct MigrationRun {
    QStringList keys;
    std::function<void()> done;
  };
  void migrateNext(std::shared_ptr<MigrationRun> run);
  void migrate(const QString& key, std::function<void()> next);
  void clearLegacy(const QString& key);
  QString readLegacy(const QString& key, bool* failed);

  std::unique_ptr<KeychainBackend> keychain_;
  LegacySecretCopies legacy_;
  QMap<QString, QString> cache_;
  // Keys set since the migration started; an older plaintext copy never wins over them.
  QSet<QString> setByCaller_;
  bool ready_ = false;

 signals:
  void ready();
};

}  // namespace mirvan
