#include "shell/app_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QMutex>
#include <QTimer>
#include <cstdio>

#include "common/log_files.h"

namespace mirvan {

namespace {

QMutex gLogMutex;
AppLog* gLog = nullptr;

class FirstPaintLog : public QObject {
 public:
  explicit FirstPaintLog(QString objectName) : objectName_(std::move(objectName)) {
    clock_.start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !within(watched)) return false;
    QCoreApplication::instance()->removeEventFilter(this);
    // The widget's children paint after it in the same pass: report on the
    // next turn, once the whole window is out.
    QTimer::singleShot(0, this, [this] {
      qInfo().noquote() << QStringLiteral("main window painted after %1 ms").arg(clock_.elapsed());
      deleteLater();
    });
    return false;
  }

 private:
  // The named widget itself gets no paint event when its children cover it.
  bool within(const QObject* object) const {
    for (; object; object = object->parent()) {
      if (object->objectName() == objectName_) return true;
    }
    return false;
  }

  QString objectName_;
  QElapsedTimer clock_;
};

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
  return dir.isEmpty() ? QString()
                       : dir + QLatin1Char('/') + mvProcessLogName(route, QStringLiteral("mirvan"));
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
  auto* log = new AppLog(
      AppLog::pathFor(route, env), qEnvironmentVariable("MIRVAN_DEBUG") == QLatin1String("1"),
      [](const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
      });
  {
    QMutexLocker lock(&gLogMutex);
    gLog = log;
  }
  qInstallMessageHandler(handleMessage);
}

void mvLogFirstPaint(const QString& objectName) {
  QCoreApplication::instance()->installEventFilter(new FirstPaintLog(objectName));
}

}  // namespace mirvan
