// The App's plain-text logs in the temporary directory (start-up log, sub-window
// log, test log). A temporary directory is often shared by every user of the
// machine, so the files are opened without following symlinks and, in a shared
// directory, inside a private per-user folder.
#pragma once

#include <QString>
#include <functional>
#include <optional>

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

// The start-up log: a header, then one line per step with the milliseconds since
// the engine's first step. Every engine of a process writes into the process's file
// (the shell names it per process kind); the first one empties it. Writes never fail
// the start-up. The file sits in TMPDIR, else TEMP, else /tmp (in a private per-user
// folder when that directory is shared).
class BootLog {
 public:
  using Clock = std::function<qint64()>;  // milliseconds, any origin
  // `env` reads an environment variable (injectable for tests).
  explicit BootLog(Clock clock = {}, std::function<QString(const char*)> env = {},
                   const QString& fileName = QStringLiteral("mirvan-startup.log"));

  static QString directoryFor(const std::function<QString(const char*)>& env);
  QString path() const { return path_; }

  // Writes "=== mirvan boot ===": into an emptied file for the first engine of a
  // process, after the lines already there for the others (`empty` false).
  void begin(bool empty = true);
  // Appends "+<ms>ms  <text>"; also writes it to the debug log.
  void step(const QString& text);

 private:
  Clock clock_;
  QString path_;
  std::optional<qint64> start_;
};

// The sub-window log "mirvan-subwindow.log" in TEMP, else the current directory:
// "<local ISO time> <message>" per line, appended; also to the debug log.
class SubWindowLog {
 public:
  explicit SubWindowLog(std::function<QString(const char*)> env = {});
  QString path() const { return path_; }
  void write(const QString& message);

 private:
  QString path_;
};

}  // namespace mirvan
