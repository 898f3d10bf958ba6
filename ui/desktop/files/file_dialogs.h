// The file-transfer questions (overwrite, delete, new folder) as kit dialogs
// in the session's own dialog manager.
#pragma once

#include <QString>
#include <functional>

namespace mirvan {

class FFI;

// Fills fileDialogs() (models/file_model.h); idempotent.
void mvInstallFileDialogs();

// "Create Folder": calls `create` with the typed name; an empty name keeps the
// dialog open.
void mvShowNewFolderDialog(FFI& ffi, std::function<void(const QString& name)> create);

}  // namespace mirvan
