// Start-up of the App: a bare window that shows this device's ID from the core.
#include <QLabel>
#include <cstdio>

#include "generated/frb.h"
#include "models/core_loader.h"
#include "models/mv_application.h"
#include "models/window_engine.h"

int main(int argc, char** argv) {
  mirvan::MvApplication app(argc, argv);
  mirvan::WindowEngine engine(mirvan::mvCoreLibraryPath(app.arguments()));
  try {
    engine.initBridge();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  mirvan::WindowEngine::Scope scope(&engine);
  engine.platformFFI().init(QStringLiteral("main"));

  QLabel window;
  engine.adopt(&window);
  window.setWindowTitle(QStringLiteral("Mirvan"));
  window.setMinimumSize(360, 160);
  window.setAlignment(Qt::AlignCenter);
  window.setText(QStringLiteral("ID %1").arg(mirvan::FRB::mainGetMyId()));
  window.show();
  return app.exec();
}
