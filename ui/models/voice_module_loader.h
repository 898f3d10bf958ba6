// Finding and loading the voice module (modules/voice/voice_module.h) on first use.
#pragma once

#include <QString>

namespace mirvan {

class MvVoiceModule;

// Where the voice module is: beside the core library (mvCoreLibraryPath), else in
// the bundle's Frameworks folder.
QString mvVoiceModulePath();

// The voice module at `path` (empty: mvVoiceModulePath()), loaded by the first
// call for that path and kept for the process's life; nullptr when it cannot be
// loaded (missing, no module, another build's), and then `error`, when given, says
// why. The answer for a path does not change.
const MvVoiceModule* mvVoiceModule(const QString& path = {}, QString* error = nullptr);

}  // namespace mirvan
