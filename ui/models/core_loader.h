// Finding and opening the core library of the bundle.
#pragma once

#include <QString>
#include <QStringList>

#include "generated/core_bridge.h"

namespace mirvan {

// Where the core library is, in this order: an argument "--core-lib=<path>",
// the environment variable MIRVAN_CORE_LIB, else
// "<program dir>/../Frameworks/libmirvan.so" (the bundle layout).
QString mvCoreLibraryPath(const QStringList& arguments = {});

// Opens the core library; raises core::LoaderError with the loader's text.
core::ExternalLibrary mvOpenCoreLibrary(const QString& path);

// Loads the core library ahead of the window that opens it, so that its loading
// overlaps work on other threads; the window's own open then finds it loaded
// and reports any failure. Drops its reference when destroyed.
class CoreLibraryPreload {
 public:
  explicit CoreLibraryPreload(const QString& path);
  ~CoreLibraryPreload();
  CoreLibraryPreload(const CoreLibraryPreload&) = delete;
  CoreLibraryPreload& operator=(const CoreLibraryPreload&) = delete;

 private:
  void* handle_ = nullptr;
};

}  // namespace mirvan
