// The shell's core link on a real window engine: the engine's bridge, PlatformFFI
// and global session object behind the ShellCore interface.
#pragma once

#include <QStringList>
#include <memory>

#include "models/shell_core.h"

namespace mirvan {

class WindowEngine;

// Opens the core library named by the launch arguments (see mvCoreLibraryPath)
// for each new window and initialises its bridge.
ShellCoreFactory mvEngineShellCoreFactory(const QStringList& launchArgs);

// The engine behind a ShellCore made by the factory above (nullptr otherwise).
WindowEngine* mvEngineOf(ShellCore& core);

}  // namespace mirvan
