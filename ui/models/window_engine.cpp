#include "models/window_engine.h"

#include <utility>

#include "models/core_loader.h"

namespace mirvan {
namespace {
constexpr const char* kEngineProperty = "_mirvan_window_engine";
}

WindowEngine::WindowEngine(QString libraryPath, QObject* parent)
    : QObject(parent), libraryPath_(std::move(libraryPath)) {
  // A new child tells this engine with an event, which MvApplication runs in this
  // engine's scope: bridge_ must read as nullptr until the bridge is whole.
  bridge_ = new core::CoreBridge(this);
  ffi_ = new PlatformFFI(
      bridge_, [this] { return openLibrary(); }, this);
}

WindowEngine::~WindowEngine() {
  Scope scope(this);
  // Services and sessions may still talk to the core while they go away.
  services_.clear();
  globalSession_.reset();
  // Cleared before the delete for the same reason: the child's removal is an event
  // run in this engine's scope, which must not name a half-destroyed bridge.
  delete std::exchange(ffi_, nullptr);
  delete std::exchange(bridge_, nullptr);  // calls the core's shutdown callback once
}

core::ExternalLibrary WindowEngine::openLibrary() const { return mvOpenCoreLibrary(libraryPath_); }

void WindowEngine::initBridge() { initBridge(openLibrary()); }

void WindowEngine::initBridge(const core::ExternalLibrary& library) { bridge_->init(library); }

void WindowEngine::adopt(QObject* root) {
  if (root) root->setProperty(kEngineProperty, QVariant::fromValue(QPointer<QObject>(this)));
}

WindowEngine* WindowEngine::of(const QObject* object) {
  for (const QObject* o = object; o != nullptr; o = o->parent()) {
    if (auto* e = qobject_cast<WindowEngine*>(const_cast<QObject*>(o))) return e;
    if (auto* b = qobject_cast<core::CoreBridge*>(const_cast<QObject*>(o)))
      return qobject_cast<WindowEngine*>(b->parent());
    // Every event of the window comes through here: a name lookup among the
    // class's own properties for each object up the chain cost more than the
    // event's delivery. The mark is a dynamic property; most objects have none.
    // Asked by name only where it is: the style sheets mark widgets with
    // dynamic properties of their own.
    if (!o->dynamicPropertyNames().contains(kEngineProperty)) continue;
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
