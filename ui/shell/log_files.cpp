#include "shell/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirvan {

namespace {

bool isPrivateDirOfMine(const QByteArray& dir) {
  struct stat st {};
  if (lstat(dir.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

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

}  // namespace mirvan
