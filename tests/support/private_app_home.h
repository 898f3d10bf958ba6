// The built App as a child process on a configuration of its own, so that runs
// in parallel never share settings, the simulated core's folder or a log.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace mirvan::test {

// Fills `env` for a child App whose home, settings, data, simulated core and
// logs all lie in `home`, drawn offscreen, with its debug lines on standard
// error; `localOptions` is the JSON object of local options it starts with
// (broker off, say, since its ports are fixed and other runs may hold them).
// False when the folder cannot be written.
bool mvPreparePrivateAppHome(const QTemporaryDir& home, const QByteArray& localOptions,
                             QProcessEnvironment& env);

}  // namespace mirvan::test
