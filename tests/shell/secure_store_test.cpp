// Runs under scripts/with-keyring: the "real" rows use the Secret Service of a
// private D-Bus session; the fake keychain only plays the failures that a working
// keychain cannot produce.
#include "common/secure_store.h"
#include "test_main.h"

#include <QUuid>
#include <QtTest>
#include <stdexcept>

using mirvan::KeychainBackend;
using mirvan::LegacySecretCopies;
using mirvan::MvSecureStore;

namespace {

// A keychain that fails on command or silently stores nothing.
class FakeKeychain : public KeychainBackend {
 public:
  bool failRead = false;
  bool failWrite = false;
  bool failRemove = false;
  bool storesNothing = false;
  QMap<QString, QString> items;

  void read(const QString& key, Done done) override {
    later([=, this] {
      done(failRead ? Result{false, {}, "read refused"} : Result{true, items.value(key)});
    });
  }
  void write(const QString& key, const QString& value, Done done) override {
    later([=, this] {
      if (failWrite) return done(Result{false, {}, "write refused"});
      if (!storesNothing) items.insert(key, value);
      done(Result{true});
    });
  }
  void remove(const QString& key, Done done) override {
    later([=, this] {
      if (failRemove) return done(Result{false, {}, "delete refused"});
      items.remove(key);
      done(Result{true});
    });
  }

 private:
  static void later(std::function<void()> f) { QTimer::singleShot(0, f); }
};

struct Legacy {
  QMap<QString, QString> values;
  bool failGet = false;
  bool failSet = false;
  int sets = 0;
  LegacySecretCopies copies() {
    return {[this](const QString& k) {
              if (failGet) throw std::runtime_error("core gone");
              return values.value(k);
            },
            [this](const QString& k, const QString& v) {
              ++sets;
              if (failSet) throw std::runtime_error("core gone");
              values.insert(k, v);
            }};
  }
};

// Runs one keychain operation to completion.
KeychainBackend::Result wait(std::function<void(KeychainBackend::Done)> op) {
  std::optional<KeychainBackend::Result> got;
  op([&](const KeychainBackend::Result& r) { got = r; });
  if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000)) return {false, {}, "timeout"};
  return *got;
}

}  // namespace

class SecureStoreTest : public QObject {
  Q_OBJECT

  QString service_;
  const QString key_ = "mirvan-ai-key-openai";

  std::unique_ptr<KeychainBackend> real() { return mirvan::mvSystemKeychain(service_); }

 private slots:
  void init() { service_ = "MirvanTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces); }

  void knownKeysInOrder() {
    const QStringList keys = MvSecureStore::knownKeys();
    QCOMPARE(keys.size(), 16);
    QCOMPARE(keys.first(), QString("mirvan-ai-broker-token"));
    QCOMPARE(keys.at(3), QString("session-report-webhook-secret"));
    QCOMPARE(keys.at(4), QString("mirvan-ai-key-openrouter"));
    QCOMPARE(keys.at(14), QString("mirvan-ai-key-yandexgpt"));
    QCOMPARE(keys.last(), QString("mirvan-ai-fleet-key"));
  }

  void shouldClearPlaintext_data() {
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("clear");
    QTest::newRow("same") << "k1"
                          << "k1" << true;
    QTest::newRow("empty read-back") << ""
                                     << "k1" << false;
    QTest::newRow("both empty") << ""
                                << "" << false;
    QTest::newRow("different") << "k2"
                               << "k1" << false;
  }
  void shouldClearPlaintext() {
    QFETCH(QString, readBack);
    QFETCH(QString, plain);
    QFETCH(bool, clear);
    QCOMPARE(MvSecureStore::shouldClearPlaintext(readBack, plain), clear);
  }

  void realKeychainRoundTrip() {
    auto kc = real();
    QVERIFY2(wait([&](auto d) { kc->write(key_, "sk-1", d); }).ok, "is the keyring running?");
    const auto r = wait([&](auto d) { kc->read(key_, d); });
    QVERIFY(r.ok);
    QCOMPARE(r.value, QString("sk-1"));
    QVERIFY(wait([&](auto d) { kc->remove(key_, d); }).ok);
    const auto gone = wait([&](auto d) { kc->read(key_, d); });
    QVERIFY(gone.ok);
    QVERIFY(gone.value.isEmpty());
    QVERIFY(wait([&](auto d) { kc->remove(key_, d); }).ok);  // deleting nothing is fine
  }

  void migration_data() {
    QTest::addColumn<QString>("keychain");  // "real" or a fake mode
    QTest::addColumn<QString>("inKeychain");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QString>("cached");
    QTest::addColumn<QString>("legacyAfter");
    QTest::addColumn<QString>("keychainAfter");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("keychain wins, legacy untouched") << "real"
                                                     << "kc"
                                                     << "plain"
                                                     << "kc"
                                                     << "plain"
                                                     << "kc"
                                                     << "";
    QTest::newRow("legacy moves into keychain") << "real"
                                                << ""
                                                << "plain"
                                                << "plain"
                                                << ""
                                                << "plain"
                                                << "";
    QTest::newRow("nothing anywhere") << "real"
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "";
    QTest::newRow("keychain unreadable")
        << "fail-read"
        << ""
        << "plain"
        << "plain"
        << "plain"
        << ""
        << "MvSecureStore keystore read(mirvan-ai-key-openai) failed — using plaintext: read "
           "refused";
    QTest::newRow("keychain stores nothing")
        << "stores-nothing"
        << ""
        << "plain"
        << "plain"
        << "plain"
        << ""
        << "MvSecureStore readback(mirvan-ai-key-openai) mismatch — keeping plaintext";
    QTest::newRow("keychain write refused")
        << "fail-write"
        << ""
        << "plain"
        << "plain"
        << "plain"
        << ""
        << "MvSecureStore keystore write(mirvan-ai-key-openai) failed — keeping plaintext: write "
           "refused";
  }
  void migration() {
    QFETCH(QString, keychain);
    QFETCH(QString, inKeychain);
    QFETCH(QString, legacy);
    QFETCH(QString, cached);
    QFETCH(QString, legacyAfter);
    QFETCH(QString, keychainAfter);
    QFETCH(QString, logLine);

    std::unique_ptr<KeychainBackend> kc;
    FakeKeychain* fake = nullptr;
    if (keychain == "real") {
      kc = real();
    } else {
      auto f = std::make_unique<FakeKeychain>();
      f->failRead = keychain == "fail-read";
      f->failWrite = keychain == "fail-write";
      f->storesNothing = keychain == "stores-nothing";
      fake = f.get();
      kc = std::move(f);
    }
    KeychainBackend* probe = kc.get();
    if (!inKeychain.isEmpty()) QVERIFY(wait([&](auto d) { probe->write(key_, inKeychain, d); }).ok);
    Legacy plain;
    if (!legacy.isEmpty()) plain.values.insert(key_, legacy);
    if (!logLine.isEmpty()) QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));

    MvSecureStore store(std::move(kc), plain.copies());
    bool done = false;
    store.migrateAll([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);

    QCOMPARE(store.get(key_), cached);
    QCOMPARE(plain.values.value(key_), legacyAfter);
    if (fake == nullptr) {
      QCOMPARE(wait([&](auto d) { probe->read(key_, d); }).value, keychainAfter);
      QVERIFY(wait([&](auto d) { probe->remove(key_, d); }).ok);
    }
  }

  void migrationSurvivesFailingLegacyStore() {
    Legacy plain;
    plain.failGet = true;
    MvSecureStore store(std::make_unique<FakeKeychain>(), plain.copies());
    bool done = false;
    store.migrateAll([&] { done = true; });
    QTRY_VERIFY(done);
    for (const QString& key : MvSecureStore::knownKeys()) QVERIFY(store.get(key).isEmpty());
  }

  void setStoresAndDeletes() {
    Legacy plain;
    plain.values.insert(key_, "old-plain");
    auto kc = real();
    KeychainBackend* probe = kc.get();
    MvSecureStore store(std::move(kc), plain.copies());

    std::optional<bool> ok;
    store.set(key_, "sk-new", [&](bool r, const QString&) { ok = r; });
    QCOMPARE(store.get(key_), QString("sk-new"));  // cached at once
    QTRY_VERIFY(ok.has_value());
    QVERIFY(*ok);
    QCOMPARE(wait([&](auto d) { probe->read(key_, d); }).value, QString("sk-new"));
    QCOMPARE(plain.values.value(key_), QString());  // no plaintext copy remains

    // A second window sees the value only after its own start-up migration.
    MvSecureStore other(real(), plain.copies());
    QCOMPARE(other.get(key_), QString());
    bool migrated = false;
    other.migrateAll([&] { migrated = true; });
    QTRY_VERIFY(migrated);
    QCOMPARE(other.get(key_), QString("sk-new"));

    ok.reset();
    plain.values.insert(key_, "stale");
    store.set(key_, "", [&](bool r, const QString&) { ok = r; });
    QCOMPARE(store.get(key_), QString());
    QTRY_VERIFY(ok.has_value());
    QVERIFY(*ok);
    QCOMPARE(wait([&](auto d) { probe->read(key_, d); }).value, QString());
    QCOMPARE(plain.values.value(key_), QString());

    ok.reset();
    store.set("mirvan-ai-key-never-set", "", [&](bool r, const QString&) { ok = r; });
    QTRY_VERIFY(ok.has_value());
    QVERIFY(*ok);
    QCOMPARE(store.get("not-a-known-key"), QString());
  }

  void setFailures_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("cachedAfter");
    QTest::addColumn<QString>("legacyAfter");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("write refused keeps value in this window only")
        << "sk-x"
        << "sk-x"
        << "old"
        << "MvSecureStore set(mirvan-ai-key-openai) keystore failed: write refused";
    QTest::newRow("delete refused is a failure")
        << ""
        << ""
        << ""
        << "MvSecureStore delete(mirvan-ai-key-openai): delete refused";
  }
  void setFailures() {
    QFETCH(QString, value);
    QFETCH(QString, cachedAfter);
    QFETCH(QString, legacyAfter);
    QFETCH(QString, logLine);
    auto fake = std::make_unique<FakeKeychain>();
    fake->failWrite = true;
    fake->failRemove = true;
    Legacy plain;
    plain.values.insert(key_, "old");
    MvSecureStore store(std::move(fake), plain.copies());
    QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));
    std::optional<std::pair<bool, QString>> result;
    store.set(key_, value, [&](bool ok, const QString& e) { result = {ok, e}; });
    QTRY_VERIFY(result.has_value());
    QVERIFY(!result->first);
    QVERIFY(!result->second.isEmpty());
    QCOMPARE(store.get(key_), cachedAfter);
    QCOMPARE(plain.values.value(key_), legacyAfter);
  }

  // The window no longer waits for the keychain: whoever needs a secret waits
  // for the store, and sees the keychain's values when it runs.
  void waitersRunOnceTheKeychainAnswered() {
    auto kc = std::make_unique<FakeKeychain>();
    kc->items.insert(key_, "sk-kept");
    Legacy plain;  // read by the migration on later turns: outlives the store
    MvSecureStore store(std::move(kc), plain.copies());
    QVERIFY(!store.isReady());
    QStringList seen;
    QObject context;
    auto gone = std::make_unique<QObject>();
    store.whenReady(&context, [&] { seen << "early:" + store.get(key_); });
    store.whenReady(gone.get(), [&] { seen << "gone"; });
    gone.reset();
    bool done = false;
    store.migrateAll([&] { done = true; });
    QVERIFY(seen.isEmpty());  // the keychain answers on later turns
    QTRY_VERIFY(done);
    QVERIFY(store.isReady());
    store.whenReady(&context, [&] { seen << "late:" + store.get(key_); });
    QCOMPARE(seen, (QStringList{"early:sk-kept", "late:sk-kept"}));

    MvSecureStore quick(std::make_unique<FakeKeychain>(), {});
    quick.markReady();
    bool ran = false;
    quick.whenReady(&context, [&] { ran = true; });
    QVERIFY(ran);
  }

  // The window is usable while the migration runs: a secret stored then (a new
  // key typed in, a token minted) is not replaced by the older plaintext copy.
  void setDuringMigrationWinsOverPlaintext() {
    // The first key: the migration's read of it is on its way when the value is set.
    const QString key = MvSecureStore::knownKeys().first();
    auto kc = std::make_unique<FakeKeychain>();
    FakeKeychain* fake = kc.get();
    Legacy plain;
    plain.values.insert(key, "tok-old");
    MvSecureStore store(std::move(kc), plain.copies());
    bool done = false;
    store.migrateAll([&] { done = true; });
    std::optional<bool> ok;
    store.set(key, "tok-new", [&](bool r, const QString&) { ok = r; });
    QTRY_VERIFY(done && ok.has_value());
    QVERIFY(*ok);
    QCOMPARE(store.get(key), QString("tok-new"));
    QCOMPARE(fake->items.value(key), QString("tok-new"));
    QCOMPARE(plain.values.value(key), QString());
  }

  void storeThatSkipsMigrationReadsNothing() {
    auto kc = real();
    KeychainBackend* probe = kc.get();
    QVERIFY(wait([&](auto d) { probe->write(key_, "sk-q", d); }).ok);
    MvSecureStore quick(std::move(kc), {});
    for (const QString& key : MvSecureStore::knownKeys()) QCOMPARE(quick.get(key), QString());
    QVERIFY(wait([&](auto d) { probe->remove(key_, d); }).ok);
  }
};

MV_QTEST_GUILESS_MAIN(SecureStoreTest)
#include "secure_store_test.moc"
