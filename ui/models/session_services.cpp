#include "models/session_services.h"

#include <QClipboard>
#include <QGuiApplication>

namespace mirvan {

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

}  // namespace mirvan
