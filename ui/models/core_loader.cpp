#include "models/core_loader.h"

#include <QCoreApplication>
#include <QDir>

namespace mirvan {

QString mvCoreLibraryPath(const QStringList& arguments) {
  const QString flag = QStringLiteral("--core-lib=");
  for (const QString& a : arguments)
    if (a.startsWith(flag) && a.size() > flag.size()) return a.mid(flag.size());
  const QString env = qEnvironmentVariable("MIRVAN_CORE_LIB");
  if (!env.isEmpty()) return env;
  QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                             : QDir::currentPath();
  return QDir::cleanPath(dir + QStringLiteral("/../Frameworks/libmirvan.so"));
}

core::ExternalLibrary mvOpenCoreLibrary(const QString& path) {
  return core::ExternalLibrary::open(path);
}

}  // namespace mirvan
