#include "shell/app_log.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

#include "common/log_files.h"

namespace mirvan {

namespace {

QMutex gLogMutex;
AppLog* gLog = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString line = qFormatLogMessage(type, context, message);
  // Messages come from the core's threads too.
  QMutexLocker lock(&gLogMutex);
  if (gLog) gLog->write(type, line);
}

}  // namespace

AppLog::AppLog(QString path, bool echoDebug, ErrorSink toStderr)
    : path_(std::move(path)), echoDebug_(echoDebug), toStderr_(std::move(toStderr)) {
  if (!path_.isEmpty()) mvWriteLogFile(path_, QByteArray(), /*truncate=*/true);
}

QString AppLog::pathFor(AppRoute route, const std::function<QString(const char*)>& env) {
  const QString dir = mvPrivateLogDir(BootLog::directoryFor(env));
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + mvProcessLogName(route, QStringLiteral("mirvan"));
}

void AppLog::write(QtMsgType type, const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  const bool quiet = type == QtDebugMsg || type == QtInfoMsg;
  if ((!quiet || echoDebug_) && toStderr_) toStderr_(bytes);
  if (path_.isEmpty()) return;
  const QByteArray stamped =
      QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + bytes;
  const bool restart = written_ + stamped.size() > kMaxBytes;
  if (restart) written_ = 0;
  if (mvWriteLogFile(path_, stamped, restart)) written_ += stamped.size();
}

void mvInstallAppLog(AppRoute route) {
  auto env = [](const char* name) { return qEnvironmentVariable(name); };
  // Never destroyed: messages may still come while the process's statics go away.
  auto* log = new AppLog(AppLog::pathFor(route, env),
                         qEnvironmentVariable("MIRVAN_DEBUG") == QLatin1String("1"),
                         [](const QByteArray& bytes) {
                           std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()),
                                       stderr);
                           std::fflush(stderr);
                         });
  {
    QMutexLocker lock(&gLogMutex);
    gLog = log;
  }
  qInstallMessageHandler(handleMessage);
}

}  // namespace mirvan
