// Asynchronous core calls made on behalf of a window. Answers may arrive outside any event of
// the window, so the call enters the window's engine.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <exception>

#include "generated/core_future.h"
#include "models/window_engine.h"

namespace mirvan {

// Runs `call` (answering a text) in `engine` and hands the text to `done` on `owner`; a failure
// of the call, thrown or answered, hands `none` instead, always later than the call itself.
template <class Call, class Done, class None>
void mvEngineTextCall(WindowEngine* engine, QObject* owner, Call call, Done done, None none) {
  try {
    WindowEngine::Scope scope(engine);
    call().then(
        owner, [done](const QString& v) { done(v); },
        [done, none](const core::CoreFailure&) { done(none); });
  } catch (const std::exception&) {
    QPointer<QObject> guard(owner);
    QTimer::singleShot(0, [guard, done, none] {
      if (guard) done(none);
    });
  }
}

}  // namespace mirvan
