#include "models/mv_application.h"

#include "models/window_engine.h"

namespace mirvan {

bool MvApplication::notify(QObject* receiver, QEvent* event) {
  WindowEngine* engine = WindowEngine::of(receiver);
  if (engine == nullptr) return QApplication::notify(receiver, event);
  WindowEngine::Scope scope(engine);
  return QApplication::notify(receiver, event);
}

}  // namespace mirvan
