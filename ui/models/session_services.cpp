#include "models/session_services.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include "models/window_engine.h"

namespace mirvan {

QString mvSessionTranslate(const QString& text) {
  const auto& translate = sessionServices().translate;
  return translate ? translate(text) : text;
}

SessionServices& sessionServices() {
  static SessionServices services = [] {
    SessionServices s;
    s.setClipboardText = [](const QString& text) {
      if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->setText(text);
      }
    };
    return s;
  }();
  return services;
}

void mvSchedule(int ms, std::function<void()> fn) {
  // The task runs in the window it was scheduled from, and not at all once
  // that window's engine is gone.
  WindowEngine* current = WindowEngine::current();
  QPointer<WindowEngine> engine(current);
  auto task = [engine, hadEngine = current != nullptr, fn = std::move(fn)] {
    if (!hadEngine) return fn();
    if (!engine) return;
    WindowEngine::Scope scope(engine.data());
    fn();
  };
  auto& schedule = sessionServices().schedule;
  if (schedule) {
    schedule(ms, std::move(task));
  } else {
    QTimer::singleShot(ms, std::move(task));
  }
}

qint64 mvNowMs() {
  auto& now = sessionServices().now;
  if (now) return now();
  static QElapsedTimer monotonic = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return monotonic.elapsed();
}

void MvSessionTimer::start(int ms, std::function<void()> fn) {
  cancel();
  auto pending = std::make_shared<bool>(true);
  pending_ = pending;
  std::weak_ptr<bool> weak = pending;
  mvSchedule(ms, [weak, fn = std::move(fn)] {
    auto p = weak.lock();
    if (!p || !*p) return;
    *p = false;
    fn();
  });
}

void MvSessionTimer::cancel() {
  if (pending_) *pending_ = false;
  pending_.reset();
}

QString mvSessionTr(const QString& key) {
  auto& translate = sessionServices().translate;
  return translate ? translate(key) : key;
}

}  // namespace mirvan
