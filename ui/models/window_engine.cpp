#include "models/window_engine.h"

#include <QHash>

#include "models/core_loader.h"

namespace mirvan {
namespace {
constexpr const char* kEngineProperty = "_mirvan_window_engine";
}

struct WindowEngine::DialogManagers {
  QHash<QString, std::shared_ptr<QObject>> byTag;
};

WindowEngine::WindowEngine(QString libraryPath, QObject* parent)
    : QObject(parent),
      libraryPath_(std::move(libraryPath)),
      bridge_(new core::CoreBridge(this)),
      ffi_(nullptr),
      dialogs_(std::make_unique<DialogManagers>()) {
  ffi_ = new PlatformFFI(bridge_, [this] { return openLibrary(); }, this);
}

WindowEngine::~WindowEngine() {
  Scope scope(this);
  // Services and sessions may still talk to the core while they go away.
  dialogs_->byTag.clear();
  services_.clear();
  globalSession_.reset();
  delete ffi_;
  ffi_ = nullptr;
  delete bridge_;  // calls the core's shutdown callback once
  bridge_ = nullptr;
}

core::ExternalLibrary WindowEngine::openLibrary() const { return mvOpenCoreLibrary(libraryPath_); }

void WindowEngine::initBridge() { initBridge(openLibrary()); }

void WindowEngine::initBridge(const core::ExternalLibrary& library) { bridge_->init(library); }

void WindowEngine::setDialogManager(const QString& tag, std::shared_ptr<QObject> manager) {
  dialogs_->byTag.insert(tag, std::move(manager));
}

QObject* WindowEngine::dialogManager(const QString& tag) const {
  auto it = dialogs_->byTag.find(tag);
  return it == dialogs_->byTag.end() ? nullptr : it->get();
}

void WindowEngine::removeDialogManager(const QString& tag) { dialogs_->byTag.remove(tag); }

void WindowEngine::adopt(QObject* root) {
  if (root) root->setProperty(kEngineProperty, QVariant::fromValue(QPointer<QObject>(this)));
}

WindowEngine* WindowEngine::of(const QObject* object) {
  for (const QObject* o = object; o != nullptr; o = o->parent()) {
    if (auto* e = qobject_cast<WindowEngine*>(const_cast<QObject*>(o))) return e;
    if (auto* b = qobject_cast<core::CoreBridge*>(const_cast<QObject*>(o)))
      return qobject_cast<WindowEngine*>(b->parent());
    const QVariant v = o->property(kEngineProperty);
    if (v.isValid()) return qobject_cast<WindowEngine*>(v.value<QPointer<QObject>>().data());
  }
  return nullptr;
}

WindowEngine* WindowEngine::current() {
  core::CoreBridge* b = core::CoreBridge::current();
  return b ? qobject_cast<WindowEngine*>(b->parent()) : nullptr;
}

}  // namespace mirvan
