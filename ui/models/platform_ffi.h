// The per-window link to the core that the generated bindings do not cover:
// the core's text translation, the core's per-window initialisation, and the
// global event stream with its handler registry and fallback receiver.
//
//   auto id = ffi.registerEventHandler("theme", "theme", [](const QJsonObject& e) { ... });
//   ffi.registerEventHandler("x", "y", [](const QJsonObject& e) -> CoreFuture<void> {...});
//   ffi.unregisterEventHandler(id);
//
// A handler either returns nothing (done when it returns) or a CoreFuture<void>
// (done when that completes). Events are handled strictly one after another.
//
// Each registration is its own: its owner removes it by the id it got, and that
// removes nothing else. Pages are built again while the old one is still being
// retired, so two registrations under one name can be live at once; both
// receive the event until the old one goes.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <type_traits>
#include <vector>

#include "generated/core_bridge.h"

namespace mirvan {

// Every translation is asked for this locale.
inline const QString localeName = QStringLiteral("ru");

class PlatformFFI : public QObject {
  Q_OBJECT

 public:
  using EventHandler = std::function<core::CoreFuture<void>(const QJsonObject&)>;
  // Names one registration; never 0.
  using HandlerId = quint64;
  using LibraryOpener = std::function<core::ExternalLibrary()>;

  // What init asks the platform; tests replace parts of it.
  struct PlatformInfo {
    std::function<QString()> documentsDir;
    std::function<QString()> downloadsDir;
    std::function<QString()> deviceId;
    std::function<QString()> deviceName;
  };
  static PlatformInfo defaultPlatformInfo();

  // `bridge` is the engine's bridge; `openLibrary` opens the core library again
  // for the translation function.
  PlatformFFI(core::CoreBridge* bridge, LibraryOpener openLibrary, QObject* parent = nullptr);
  ~PlatformFFI() override;

  // The per-window initialisation. Raises only when the library cannot be
  // opened; later failures are logged ("initialize failed: ...").
  void init(const QString& appType);

  // The handler runs for events of that name after those registered before it.
  // The name is the registrant's, for the debug log.
  template <class F>
  HandlerId registerEventHandler(const QString& event, const QString& handlerName, F&& handler) {
    return registerHandler(event, handlerName, wrap(std::forward<F>(handler)));
  }
  // Removes that registration; an id already removed (or 0) changes nothing.
  void unregisterEventHandler(HandlerId id);
  // The receiver of events no handler claims; replaces an earlier one.
  template <class F>
  void setEventCallback(F&& handler) {
    fallback_ = wrap(std::forward<F>(handler));
  }
  bool hasEventCallback() const { return static_cast<bool>(fallback_); }

  QString translate(const QString& text, const QString& locale = localeName) const;
  // Not available on this platform: always completes with false.
  core::CoreFuture<bool> invokeMethod(const QString& method, const QVariant& arguments = {});

  // The application kind given to init; raises StateError before init.
  QString appType() const;
  QString documentsDir() const { return documentsDir_; }
  QString homeDir() const { return homeDir_; }
  bool isTranslateBound() const { return translate_ != nullptr; }
  // Handler names registered for an event, in order (tests, diagnostics).
  QStringList handlerNames(const QString& event) const;
  bool hasHandlerMap(const QString& event) const;

  void setPlatformInfo(PlatformInfo info) { info_ = std::move(info); }
  // Where debug-log lines go (default: the "mirvan.ffi" logging category).
  void setLogSink(std::function<void(const QString&)> sink) { log_ = std::move(sink); }

  // Hands one global event text to the loop as if the core had posted it.
  void injectEvent(const QString& text);

 private:
  template <class F>
  static EventHandler wrap(F&& f) {
    using R = std::invoke_result_t<F&, const QJsonObject&>;
    if constexpr (std::is_void_v<R>) {
      return [fn = std::forward<F>(f)](const QJsonObject& e) {
        fn(e);
        return core::CoreFuture<void>::ready();
      };
    } else {
      return EventHandler(std::forward<F>(f));
    }
  }

  HandlerId registerHandler(const QString& event, const QString& name, EventHandler handler);
  void startListenEvent();
  void pump();
  void dispatch(const QJsonObject& event, std::function<void()> done);
  void runHandlers(QJsonObject event, std::vector<EventHandler> handlers, size_t index,
                   std::function<void()> done, bool isFallback);
  void log(const QString& line) const;

  struct Registration {
    HandlerId id;
    QString name;
    EventHandler handler;
  };
  struct HandlerMap {
    QString event;
    std::vector<Registration> handlers;
  };

  QPointer<core::CoreBridge> bridge_;
  LibraryOpener openLibrary_;
  PlatformInfo info_;
  std::function<void(const QString&)> log_;
  QString documentsDir_;
  QString homeDir_;
  MvTranslateFn translate_ = nullptr;
  std::vector<HandlerMap> registry_;
  HandlerId lastId_ = 0;
  QString appType_;
  bool hasAppType_ = false;
  EventHandler fallback_;
  core::CoreStream<QString> stream_;
  QStringList pending_;
  bool busy_ = false;
  bool inPump_ = false;
};

}  // namespace mirvan
