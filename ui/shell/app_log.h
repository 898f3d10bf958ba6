// The App's own log. Debug output is for whoever investigates a problem, not for
// the terminal the App was started from: every message of the process goes to a
// log file, and only warnings and errors also reach standard error (debug lines
// too when MIRVAN_DEBUG is set to 1). Each process has its file, as its start-up
// log does: "mirvan.log" for the main process with its session windows,
// "mirvan-cm.log" and "mirvan-quick.log", in the folder of the start-up logs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

#include "shell/startup.h"

namespace mirvan {

class AppLog {
 public:
  // Where lines for standard error go (injectable for tests).
  using ErrorSink = std::function<void(const QByteArray&)>;
  // Past this size the file starts again, so that a long session cannot fill the disk.
  static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

  // Empties the file at `path` (none: no file) and starts it.
  AppLog(QString path, bool echoDebug, ErrorSink toStderr);

  // The file of the process an engine of `route` runs in, for the environment `env`.
  static QString pathFor(AppRoute route, const std::function<QString(const char*)>& env);

  // One formatted message of the given level; the file's line starts with the time.
  void write(QtMsgType type, const QString& line);
  QString path() const { return path_; }

 private:
  QString path_;
  bool echoDebug_;
  ErrorSink toStderr_;
  qint64 written_ = 0;
};

// Sends the process's messages to its log (see above) from now on.
void mvInstallAppLog(AppRoute route);

// Writes "main window painted after <n> ms" to the log once the first paint of
// the widget named `objectName` (or of its children) has gone through, counted
// from this call: how long a user looks at an unfinished window.
void mvLogFirstPaint(const QString& objectName);

}  // namespace mirvan
