// Writing a small answer or request to a loopback connection without the event
// loop's help.
#pragma once

#include <sys/socket.h>

#include <QTcpSocket>
#include <cerrno>

namespace mirvan {

// Hands `bytes` to the kernel at once when nothing of the socket waits to be sent,
// and leaves to the socket only what the kernel did not take (and any error, which
// the socket then reports as usual). A plain write() queues the bytes and arms a
// write notifier until they left; under the glib event loop each arming and
// disarming is a wake-up system call, two for every write, and on loopback the
// kernel nearly always takes the whole message at once.
inline void mvWriteNow(QTcpSocket* socket, const QByteArray& bytes) {
  qsizetype sent = 0;
  const qintptr fd = socket->socketDescriptor();
  if (fd >= 0 && socket->state() == QAbstractSocket::ConnectedState &&
      socket->bytesToWrite() == 0) {
    while (sent < bytes.size()) {
      const ssize_t n =
          ::send(static_cast<int>(fd), bytes.constData() + sent,
                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += n;
      } else if (!(n < 0 && errno == EINTR)) {
        break;
      }
    }
  }
  if (sent < bytes.size()) socket->write(bytes.constData() + sent, bytes.size() - sent);
}

}  // namespace mirvan
