#include "shell/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace mirvan {

namespace {

// A second App that connects and says nothing is dropped after this long.
constexpr int kSilentPeerMs = 5000;
// What a socket's path may hold (sun_path, less room to spare).
constexpr int kMostSocketPathBytes = 100;

}  // namespace

QString mvSingleInstanceKey(const QString& configDir) {
  // A socket in the user's own folder: one named in the shared temporary folder
  // could be taken first by another local user, who would then get the
  // arguments and could tell every start to end.
  const QString inConfig = QDir(QDir::cleanPath(configDir)).filePath(QStringLiteral(".instance"));
  if (inConfig.toUtf8().size() < kMostSocketPathBytes) return inConfig;
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return QString();
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(configDir).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return QDir(runtime).filePath(QStringLiteral("mirvan-") + QString::fromLatin1(hash));
}

MvSingleInstance::MvSingleInstance(QString key, QObject* parent)
    : QObject(parent), key_(std::move(key)) {}

MvSingleInstance::~MvSingleInstance() = default;

bool MvSingleInstance::handedOver(const QStringList& args) {
  if (key_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (socket.waitForConnected(kHandOverMs)) {
    QJsonArray list;
    for (const QString& a : args.mid(0, kMostArguments)) list.append(a);
    socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
    // The running App answers once it has taken the arguments.
    if (socket.waitForBytesWritten(kHandOverMs) && socket.waitForReadyRead(kHandOverMs) &&
        socket.readAll().startsWith("ok"))
      return true;
    qWarning().noquote() << "Another Mirvan of this configuration did not answer; starting anyway";
  }
  listen();
  return false;
}

void MvSingleInstance::listen() {
  QDir().mkpath(QFileInfo(key_).absolutePath());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // Left over by an App that ended without closing it: nobody answered above.
    QLocalServer::removeServer(key_);
    if (!server_->listen(key_)) {
      qWarning().noquote() << "single-instance socket unavailable: " + server_->errorString();
      return;
    }
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      socket->setParent(this);
      socket->setReadBufferSize(kMostArgumentBytes);
      QPointer<QLocalSocket> guard(socket);
      connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
        if (guard) readFrom(guard);
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QTimer::singleShot(kSilentPeerMs, socket, [guard] {
        if (guard) guard->abort();
      });
    }
  });
}

void MvSingleInstance::readFrom(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() >= kMostArgumentBytes) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMostArgumentBytes);
  const QJsonDocument doc = QJsonDocument::fromJson(line);
  if (!doc.isArray()) {
    socket->abort();
    return;
  }
  QStringList args;
  for (const QJsonValue& v : doc.array()) {
    if (args.size() >= kMostArguments) break;
    if (v.isString()) args << v.toString();
  }
  socket->write("ok\n");
  socket->disconnectFromServer();
  emit activated(args);
}

}  // namespace mirvan
