// Which engine the code on this thread is working for. FRB's static methods
// reach the core through the current engine's bridge; the engine sets itself
// current around everything it runs (start-up, port delivery, continuations),
// and continuations restore the context they were attached in.
#pragma once

#include <QObject>
#include <QPointer>

namespace mirvan::core {

class CallContext {
 public:
  // The current context object (an engine's CoreBridge), or nullptr.
  static QObject* current();

  // Makes `context` current until the scope ends; scopes nest.
  class Scope {
   public:
    explicit Scope(QObject* context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    QObject* previous_;
  };
};

}  // namespace mirvan::core
