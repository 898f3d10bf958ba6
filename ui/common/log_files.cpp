#include "common/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <cerrno>
#include <memory>

namespace mirvan {

namespace {

bool isPrivateDirOfMine(const QByteArray& dir) {
  struct stat st {};
  if (lstat(dir.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

QString systemEnv(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

QString mvPrivateLogDir(const QString& tempDir) {
  QString dir = tempDir;
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  if (dir.isEmpty()) return QString();
  struct stat st {};
  const QByteArray native = dir.toLocal8Bit();
  if (stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return QString();
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != getuid();
  if (!shared) return dir;
  const QString mine = dir + QStringLiteral("/mirvan-") + QString::number(getuid());
  const QByteArray mineNative = mine.toLocal8Bit();
  if (mkdir(mineNative.constData(), 0700) != 0 && errno != EEXIST) return QString();
  return isPrivateDirOfMine(mineNative) ? mine : QString();
}

bool mvWriteLogFile(const QString& path, const QByteArray& bytes, bool truncate) {
  if (path.isEmpty()) return false;
  const QByteArray native = path.toLocal8Bit();
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : O_APPEND);
  const int fd = open(native.constData(), flags, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
  qsizetype done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += n;
  }
  close(fd);
  return ok;
}

BootLog::BootLog(Clock clock, std::function<QString(const char*)> env, const QString& fileName)
    : clock_(std::move(clock)) {
  if (!clock_) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock_ = [timer] { return timer->elapsed(); };
  }
  if (!env) env = systemEnv;
  const QString dir = mvPrivateLogDir(directoryFor(env));
  if (!dir.isEmpty()) path_ = dir + QLatin1Char('/') + fileName;
}

QString BootLog::directoryFor(const std::function<QString(const char*)>& env) {
  for (const char* name : {"TMPDIR", "TEMP"}) {
    const QString value = env(name);
    if (!value.isEmpty()) return value;
  }
  return QStringLiteral("/tmp");
}

void BootLog::begin(bool empty) { mvWriteLogFile(path_, "=== mirvan boot ===\n", empty); }

void BootLog::step(const QString& text) {
  const qint64 now = clock_();
  if (!start_) start_ = now;
  const QString line = QStringLiteral("+%1ms  %2").arg(now - *start_).arg(text);
  qDebug().noquote() << "[mirvan-boot] " + line;
  mvWriteLogFile(path_, line.toUtf8() + "\n", /*truncate=*/false);
}

SubWindowLog::SubWindowLog(std::function<QString(const char*)> env) {
  if (!env) env = systemEnv;
  const QString temp = env("TEMP");
  const QString dir = mvPrivateLogDir(temp.isEmpty() ? QStringLiteral(".") : temp);
  if (!dir.isEmpty()) path_ = dir + QStringLiteral("/mirvan-subwindow.log");
}

void SubWindowLog::write(const QString& message) {
  qDebug().noquote() << "[mirvan sub-window] " + message;
  const QString line =
      QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + message;
  mvWriteLogFile(path_, line.toUtf8() + "\n", /*truncate=*/false);
}

}  // namespace mirvan
