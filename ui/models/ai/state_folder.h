// The per-user state folder the App shares with its agent daemon (markers, the
// enrollment's error file, the broker's audit where the temporary folder is not
// private), held to the daemon's rules. Without HOME and XDG_STATE_HOME it lies in
// the shared temporary folder, where another user may have made it first: such a
// folder is refused, never written to or read from.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace mirvan {

// One use of the folder: a descriptor of the directory actually opened, or why it
// was refused.
class MvStateFolder {
 public:
  // Opens `dir`, creating it (0700, with missing parents) when it is missing. It must
  // be a directory of this user's (a symbolic link only when this user made it and it
  // leads to one); it is restricted to 0700, and refused when it stays writable by
  // others.
  explicit MvStateFolder(const QString& dir);
  ~MvStateFolder();
  MvStateFolder(const MvStateFolder&) = delete;
  MvStateFolder& operator=(const MvStateFolder&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // "state directory … is owned by another user" and the like; empty when open.
  const QString& refusal() const { return refused_; }

  enum class Write { truncate, append };
  // Opens `name` for writing (created 0600) without following a symbolic link and
  // without blocking; only a regular file of this user's. -1 otherwise.
  int openForWriting(const QString& name, Write mode) const;
  // At most `maxBytes` of the regular file `name` of this user's, opened likewise;
  // none when it is missing, not such a file or unreadable.
  std::optional<QByteArray> read(const QString& name, qint64 maxBytes) const;
  // Writes `data` as the whole of `name` (or appends it); false on any failure.
  bool write(const QString& name, const QByteArray& data, Write mode) const;

 private:
  int fd_ = -1;
  QString refused_;
};

// Opens `path` for appending (created 0600) inside a folder that is this user's alone,
// without following a symbolic link and without blocking; only a regular file of this
// user's. Answers the descriptor, or -1 and why in `why`.
int mvOpenPrivateAppend(const QString& path, QString* why);
// At most `maxBytes` of `path` when it is a regular file of this user's, opened without
// following a symbolic link and without blocking; none when it is missing, and the
// reason in `why` when it cannot be read.
std::optional<QByteArray> mvReadPrivateFile(const QString& path, qint64 maxBytes, QString* why);

}  // namespace mirvan
