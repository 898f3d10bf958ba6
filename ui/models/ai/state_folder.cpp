#include "models/ai/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace mirvan {

namespace {

QString stateErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString folderRefusal(const QString& dir, const QString& why) {
  return QStringLiteral("state directory %1 %2").arg(dir, why);
}

// A descriptor that is a regular file of this user's, or -1 (the descriptor closed).
int ownRegularFile(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int stateWriteFlags(MvStateFolder::Write mode) {
  return O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
         (mode == MvStateFolder::Write::append ? O_APPEND : O_TRUNC);
}

std::optional<QByteArray> readUpTo(int fd, qint64 maxBytes) {
  QByteArray out;
  char buffer[4096];
  while (out.size() < maxBytes) {
    const ssize_t n = ::read(
        fd, buffer, static_cast<size_t>(std::min<qint64>(sizeof buffer, maxBytes - out.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, n);
  }
  ::close(fd);
  return out;
}

bool writeWhole(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  const bool closed = ::close(fd) == 0;
  return closed && done == data.size();
}

}  // namespace

MvStateFolder::MvStateFolder(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
    const QString parent = QFileInfo(dir).path();
    if (!parent.isEmpty()) QDir().mkpath(parent);
    // Private from its first moment, not only after a later chmod.
    ::mkdir(path.constData(), 0700);
  }
  if (::lstat(path.constData(), &st) != 0) {
    refused_ = folderRefusal(dir, QStringLiteral("cannot be made: ") + stateErrnoText(errno));
    return;
  }
  // A link that this user made may lead to a directory of this user's; one made by
  // anybody else is not followed at all.
  if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && ::stat(path.constData(), &st) != 0) {
    refused_ = folderRefusal(dir, QStringLiteral("cannot be used: ") + stateErrnoText(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    refused_ = folderRefusal(dir, QStringLiteral("is not a directory"));
    return;
  }
  if (st.st_uid != ::geteuid()) {
    refused_ = folderRefusal(dir, QStringLiteral("is owned by another user"));
    return;
  }
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    refused_ = folderRefusal(dir, QStringLiteral("cannot be used: ") + stateErrnoText(errno));
    return;
  }
  // What was opened is what counts: the path may have been swapped since it was
  // looked at.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    refused_ = folderRefusal(dir, QStringLiteral("changed while it was checked"));
    return;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0 &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    refused_ = folderRefusal(dir, QStringLiteral("is writable by other users"));
    return;
  }
  fd_ = fd;
}

MvStateFolder::~MvStateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int MvStateFolder::openForWriting(const QString& name, Write mode) const {
  if (fd_ < 0) return -1;
  // A file somebody else left while the folder was open to them is not ours to fill.
  const int fd = ownRegularFile(
      ::openat(fd_, QFile::encodeName(name).constData(), stateWriteFlags(mode), 0600));
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

std::optional<QByteArray> MvStateFolder::read(const QString& name, qint64 maxBytes) const {
  if (fd_ < 0) return std::nullopt;
  const int fd = ownRegularFile(::openat(fd_, QFile::encodeName(name).constData(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return std::nullopt;
  return readUpTo(fd, maxBytes);
}

bool MvStateFolder::write(const QString& name, const QByteArray& data, Write mode) const {
  const int fd = openForWriting(name, mode);
  return fd >= 0 && writeWhole(fd, data);
}

int mvOpenPrivateAppend(const QString& path, QString* why) {
  const QFileInfo info(path);
  const int dir =
      ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (why) *why = QStringLiteral("folder %1 is not this user's alone").arg(info.path());
    if (dir >= 0) ::close(dir);
    return -1;
  }
  const int fd = ownRegularFile(::openat(dir, QFile::encodeName(info.fileName()).constData(),
                                         stateWriteFlags(MvStateFolder::Write::append), 0600));
  const int error = errno;
  ::close(dir);
  if (fd < 0 && why)
    *why = QStringLiteral("%1 cannot be opened: %2").arg(path, stateErrnoText(error));
  return fd;
}

std::optional<QByteArray> mvReadPrivateFile(const QString& path, qint64 maxBytes, QString* why) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  const int own = ownRegularFile(fd);
  if (own < 0) {
    if (why)
      *why = QStringLiteral("%1 is not a file of this user's that can be read: %2")
                 .arg(path, stateErrnoText(errno));
    return std::nullopt;
  }
  auto bytes = readUpTo(own, maxBytes);
  if (!bytes && why)
    *why = QStringLiteral("%1 cannot be read: %2").arg(path, stateErrnoText(errno));
  return bytes;
}

}  // namespace mirvan
