#include "models/core_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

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

// The same flags as the window's open: with others the loader would not find
// it among the loaded ones.
CoreLibraryPreload::CoreLibraryPreload(const QString& path)
    : handle_(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {}

CoreLibraryPreload::~CoreLibraryPreload() {
  if (handle_) ::dlclose(handle_);
}

}  // namespace mirvan
