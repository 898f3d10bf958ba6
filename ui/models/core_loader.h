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

}  // namespace mirvan
