#include "qt_test_app.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace mirvan::testing {

void ensureGuiApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "mirvan_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  static QTemporaryDir settingsDir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  QCoreApplication::setOrganizationName("MirvanTests");
}

namespace {
QStringList& captured() {
  static QStringList lines;
  return lines;
}
QtMessageHandler& previousHandler() {
  static QtMessageHandler h = nullptr;
  return h;
}
}  // namespace

LogCapture::LogCapture() {
  captured().clear();
  previousHandler() = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& msg) { captured() << msg; });
}

LogCapture::~LogCapture() { qInstallMessageHandler(previousHandler()); }

QStringList LogCapture::lines() const { return captured(); }

bool LogCapture::contains(const QString& text) const {
  for (const QString& line : captured())
    if (line.contains(text)) return true;
  return false;
}

}  // namespace mirvan::testing
