// One engine per window: its own core bridge, PlatformFFI, services, global
// session object and the session objects of its connections (each with its
// dialog manager). Windows of one process share nothing through it; they meet
// only in the core's option stores, the secret store and the multi-window
// messages.
//
//   WindowEngine engine(mvCoreLibraryPath(args));
//   engine.initBridge();                      // CoreBridge.init
//   WindowEngine::Scope scope(&engine);       // FRB now reaches this engine
//   engine.platformFFI().init("main");
//   engine.adopt(window);                     // events of `window` run in its scope
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "common/mv_timers.h"
#include "generated/call_context.h"
#include "generated/core_bridge.h"
#include "models/platform_ffi.h"
#include "models/service_container.h"

namespace mirvan {

class WindowEngine : public QObject {
  Q_OBJECT

 public:
  // `libraryPath` is the core library this engine opens (see mvCoreLibraryPath).
  explicit WindowEngine(QString libraryPath, QObject* parent = nullptr);
  ~WindowEngine() override;

  // Opens the core library and initialises the bridge. Raises LoaderError when
  // the library cannot be opened and StateError/LoaderError when init fails.
  void initBridge();
  // Initialises the bridge over an already opened (or test) library.
  void initBridge(const core::ExternalLibrary& library);
  // Opens this engine's core library again (PlatformFFI's second opening).
  core::ExternalLibrary openLibrary() const;

  const QString& libraryPath() const { return libraryPath_; }
  core::CoreBridge& bridge() { return *bridge_; }
  PlatformFFI& platformFFI() { return *ffi_; }
  ServiceContainer& services() { return services_; }
  // The clock of the window's timed behaviour (polls, guards, monitors): the
  // system's, unless a test set a manual one before the window's models exist.
  kit::TimerSource& timers() const { return timers_ ? *timers_ : kit::TimerSource::system(); }
  void setTimers(kit::TimerSource* timers) { timers_ = timers; }

  // The window's global session object (created by the shell, never started).
  void setGlobalSession(std::shared_ptr<QObject> session) { globalSession_ = std::move(session); }
  QObject* globalSession() const { return globalSession_.get(); }
  template <class T>
  T* globalSessionAs() const {
    return qobject_cast<T*>(globalSession_.get());
  }

  // Marks `root` (a window or any object tree) as belonging to this engine, so
  // that MvApplication runs its events with this engine current.
  void adopt(QObject* root);
  static WindowEngine* of(const QObject* object);
  // The engine whose bridge is current on this thread, or nullptr.
  static WindowEngine* current();

  class Scope {
   public:
    explicit Scope(WindowEngine* engine) : scope_(engine ? engine->bridge_ : nullptr) {}

   private:
    core::CallContext::Scope scope_;
  };

 private:
  QString libraryPath_;
  core::CoreBridge* bridge_ = nullptr;  // child QObject
  PlatformFFI* ffi_ = nullptr;          // child QObject
  ServiceContainer services_;
  kit::TimerSource* timers_ = nullptr;
  std::shared_ptr<QObject> globalSession_;
};

}  // namespace mirvan
