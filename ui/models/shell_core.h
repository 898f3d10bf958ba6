// What the shell needs of a window's core link, as one small interface: the
// start-up calls, options, the cloud token and site URL, the roots for the
// certificate rule, and the global event handlers. The real one sits on the
// window's engine (engine_shell_core.cpp); tests use a fake.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace mirvan {

class ShellCore {
 public:
  virtual ~ShellCore() = default;

  // The window's core initialisation for its application kind ("main", "remote",
  // "file transfer", "port forward"). Throws when the core cannot be initialised.
  virtual void initPlatform(const QString& appKind) = 0;
  // Creates the window's global session object.
  virtual void initGlobalFFI() = 0;

  // The core's translation; the text itself when there is none. May throw.
  virtual QString translate(const QString& text, const QString& locale) = 0;

  virtual QString mainGetOption(const QString& key) = 0;
  virtual QString mainGetLocalOption(const QString& key) = 0;
  virtual void mainSetLocalOption(const QString& key, const QString& value) = 0;
  // The same write, telling `done` (unless `owner` is gone) when the core has stored
  // it: the empty text, or the core's error.
  virtual void mainSetLocalOptionThen(const QString& key, const QString& value, QObject* owner,
                                      std::function<void(QString error)> done) {
    (void)owner;
    QString error;
    try {
      mainSetLocalOption(key, value);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    done(error);
  }
  virtual QString mainGetAccessToken() = 0;
  // Answers on a later turn through `done` unless `owner` is gone.
  virtual void mainGetSiteUrl(QObject* owner, std::function<void(QString)> done) = 0;
  virtual std::vector<QByteArray> configGetRootsDer() = 0;
  virtual bool mainIsQuickMode() = 0;
  virtual QString mainGetMyId() = 0;

  // Adds a handler of the window's global events named `event`.
  virtual bool registerEventHandler(const QString& event, const QString& handlerName,
                                    std::function<void(const QJsonObject&)> handler) = 0;

  // Makes this window's core the one that calls run against (windows share a
  // thread). The returned object restores the previous one when destroyed.
  virtual std::shared_ptr<void> enter() { return nullptr; }
  // Marks `root` (a window's widgets, the window's shell) as this window's, so that
  // its events and timers run with this window's core current.
  virtual void adopt(QObject* root) { (void)root; }
  // True while this window's core is the current one on this thread.
  virtual bool isCurrent() const { return false; }
};

// Opens the core and its bindings for a new window; throws with the reason when
// the core cannot be loaded or does not match.
using ShellCoreFactory = std::function<std::unique_ptr<ShellCore>()>;

}  // namespace mirvan
