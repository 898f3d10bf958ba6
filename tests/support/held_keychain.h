// A keychain in memory that answers its reads only once released, as the system's
// keychain answers in its own time; writes and removals are answered at once and
// the keys written are kept in order.
#pragma once

#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "common/secure_store.h"

namespace mirvan::testing {

class HeldKeychain : public KeychainBackend {
 public:
  struct Items {
    QMap<QString, QString> values;
    QStringList writes;                   // the keys written, in order
    QList<std::function<void()>> queued;  // the reads waiting for release()
    bool held = true;
    void release() {
      held = false;
      for (auto& answer : std::exchange(queued, {})) answer();
    }
  };
  explicit HeldKeychain(std::shared_ptr<Items> items) : items_(std::move(items)) {}

  void read(const QString& key, Done done) override {
    auto items = items_;
    auto answer = [items, key, done] { done({true, items->values.value(key), {}}); };
    if (items->held) {
      items->queued << answer;
    } else {
      answer();
    }
  }
  void write(const QString& key, const QString& value, Done done) override {
    items_->writes << key;
    items_->values.insert(key, value);
    done({true, {}, {}});
  }
  void remove(const QString& key, Done done) override {
    items_->values.remove(key);
    done({true, {}, {}});
  }

 private:
  std::shared_ptr<Items> items_;
};

}  // namespace mirvan::testing
