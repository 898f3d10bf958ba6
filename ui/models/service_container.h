// Per-engine services keyed by type and tag ("" is the untagged service).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <typeindex>
#include <vector>

namespace mirvan {

class ServiceContainer {
 public:
  ServiceContainer() = default;
  ServiceContainer(const ServiceContainer&) = delete;
  ServiceContainer& operator=(const ServiceContainer&) = delete;
  ~ServiceContainer() { clear(); }

  // Registers (or replaces) the service of type T under `tag`; answers it.
  template <class T>
  T* put(std::shared_ptr<T> service, const QString& tag = {}) {
    T* raw = service.get();
    for (auto& e : entries_)
      if (e.type == typeid(T) && e.tag == tag) {
        e.object = std::move(service);
        return raw;
      }
    entries_.push_back(Entry{typeid(T), tag, std::move(service)});
    return raw;
  }

  template <class T>
  T* get(const QString& tag = {}) const {
    for (const auto& e : entries_)
      if (e.type == typeid(T) && e.tag == tag) return static_cast<T*>(e.object.get());
    return nullptr;
  }

  template <class T>
  std::shared_ptr<T> share(const QString& tag = {}) const {
    for (const auto& e : entries_)
      if (e.type == typeid(T) && e.tag == tag) return std::static_pointer_cast<T>(e.object);
    return nullptr;
  }

  template <class T>
  bool remove(const QString& tag = {}) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->type == typeid(T) && it->tag == tag) {
        auto keep = std::move(it->object);  // destroyed after the entry is gone
        entries_.erase(it);
        return true;
      }
    return false;
  }

  template <class T>
  QStringList tags() const {
    QStringList out;
    for (const auto& e : entries_)
      if (e.type == typeid(T)) out << e.tag;
    return out;
  }

  int size() const { return static_cast<int>(entries_.size()); }

  // Destroys the services, the latest registered first.
  void clear() {
    while (!entries_.empty()) {
      auto keep = std::move(entries_.back().object);
      entries_.pop_back();
    }
  }

 private:
  struct Entry {
    std::type_index type;
    QString tag;
    std::shared_ptr<void> object;
  };
  std::vector<Entry> entries_;
};

}  // namespace mirvan
