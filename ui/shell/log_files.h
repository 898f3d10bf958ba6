// The App's plain-text logs in the temporary directory (start-up log, sub-window
// log, test log). A temporary directory is often shared by every user of the
// machine, so the files are opened without following symlinks and, in a shared
// directory, inside a private per-user folder.
#pragma once

#include <QString>

namespace mirvan {

// The folder where a log named for `tempDir` goes: `tempDir` itself when only this
// user can write to it, otherwise a private "mirvan-<uid>" folder inside it (created
// with mode 0700; refused when it exists but is not ours or not private). Empty when
// no safe folder can be had.
QString mvPrivateLogDir(const QString& tempDir);

// Writes `bytes` to the file, truncating it first when `truncate` is set, otherwise
// appending. The file is created with mode 0600; a symlink or anything that is not a
// regular file is refused. Returns false on any failure and never throws.
bool mvWriteLogFile(const QString& path, const QByteArray& bytes, bool truncate);

}  // namespace mirvan
