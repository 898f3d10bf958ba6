// A keychain in memory, answering every call at once: windows under test never read
// or write the user's own secrets. Keychains made over one map share its items, as
// the windows of one App share the system's keychain; without a map nothing is kept.
#pragma once

#include <QMap>
#include <memory>

#include "common/secure_store.h"

namespace mirvan::testing {

class MemoryKeychain : public KeychainBackend {
 public:
  using Items = QMap<QString, QString>;
  explicit MemoryKeychain(std::shared_ptr<Items> items = nullptr) : items_(std::move(items)) {}

  void read(const QString& key, Done d) override {
    d({true, items_ ? items_->value(key) : QString()});
  }
  void write(const QString& key, const QString& value, Done d) override {
    if (items_) items_->insert(key, value);
    d({true});
  }
  void remove(const QString& key, Done d) override {
    if (items_) items_->remove(key);
    d({true});
  }

 private:
  std::shared_ptr<Items> items_;
};

}  // namespace mirvan::testing
