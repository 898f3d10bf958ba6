#include "fake_cloud_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>

namespace mirvan::testing {

namespace {

QByteArray reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Parses one HTTP/1.1 request from the front of `buffer`. Returns true and fills
// `out` when a whole request is there.
bool parseRequest(const QByteArray& buffer, RecordedRequest* out) {
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  RecordedRequest req;
  req.method = requestLine.value(0);
  req.target = requestLine.value(1);
  const qsizetype q = req.target.indexOf('?');
  req.path = q < 0 ? req.target : req.target.left(q);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines.at(i).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  QByteArray rest = buffer.mid(headEnd + 4);
  if (req.headers.value("transfer-encoding").toLower() == "chunked") {
    QByteArray body;
    qsizetype pos = 0;
    for (;;) {
      const qsizetype lineEnd = rest.indexOf("\r\n", pos);
      if (lineEnd < 0) return false;
      bool ok = false;
      const qsizetype size = rest.mid(pos, lineEnd - pos).split(';').value(0).toLongLong(&ok, 16);
      if (!ok) return false;
      if (size == 0) break;
      if (rest.size() < lineEnd + 2 + size + 2) return false;
      body += rest.mid(lineEnd + 2, size);
      pos = lineEnd + 2 + size + 2;
    }
    req.body = body;
  } else {
    const qsizetype length = req.headers.value("content-length", "0").toLongLong();
    if (rest.size() < length) return false;
    req.body = rest.left(length);
  }
  *out = req;
  return true;
}

QByteArray headFor(const FakeRoute& route) {
  QByteArray out =
      "HTTP/1.1 " + QByteArray::number(route.status) + " " + reasonFor(route.status) + "\r\n";
  out += "Content-Type: " + route.contentType + "\r\n";
  for (const auto& [name, value] : route.headers) out += name + ": " + value + "\r\n";
  if (route.streamEnd) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

// Writes each piece once the one before was handed to the network, so a client
// reads them apart as far as the network lets it.
void streamAnswer(QTcpSocket* socket, const FakeRoute& route) {
  struct Pacer {
    QList<QByteArray> pieces;
    FakeRoute::StreamEnd end;
    std::function<void(qsizetype)> before;
    qsizetype next = 0;
    bool over = false;
  };
  auto pacer = std::make_shared<Pacer>(Pacer{route.chunks, *route.streamEnd, route.beforePiece});
  QPointer<QTcpSocket> guard(socket);
  auto step = [guard, pacer] {
    if (!guard || pacer->over) return;
    if (pacer->next < pacer->pieces.size()) {
      const QByteArray& piece = pacer->pieces.at(pacer->next);
      if (pacer->before) pacer->before(pacer->next);
      ++pacer->next;
      guard->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
      return;
    }
    pacer->over = true;
    switch (pacer->end) {
      case FakeRoute::StreamEnd::finish:
        guard->write("0\r\n\r\n");
        guard->disconnectFromHost();
        break;
      case FakeRoute::StreamEnd::cut:
        guard->disconnectFromHost();
        break;
      case FakeRoute::StreamEnd::stall:
        break;
    }
  };
  QObject::connect(socket, &QIODevice::bytesWritten, socket, step);
  socket->write(headFor(route));
}

class Listener : public QTcpServer {
 public:
  std::function<void(qintptr)> onIncoming;

 protected:
  void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

}  // namespace

struct FakeCloudServer::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  QMap<QPair<QByteArray, QByteArray>, FakeRoute> routes;
  QMap<QPair<QByteArray, QByteArray>, QList<FakeRoute>> queued;  // answered first, once each
  FakeRoute fallback{404, "{}"};
  Handler handler;
  QList<RecordedRequest> requests;

  QThread thread;
  Listener* listener = nullptr;  // lives on `thread`
  std::optional<TlsIdentity> tls;
  quint16 port = 0;

  FakeRoute routeFor(const RecordedRequest& req) {
    Handler ask;
    {
      std::lock_guard lock(mutex);
      ask = handler;
    }
    if (ask)
      if (auto answer = ask(req)) return *answer;
    std::lock_guard lock(mutex);
    auto next = queued.find({req.method, req.path});
    if (next != queued.end() && !next->isEmpty()) return next->takeFirst();
    auto it = routes.constFind({req.method, req.path});
    if (it == routes.constEnd()) it = routes.constFind({QByteArray("*"), req.path});
    return it == routes.constEnd() ? fallback : it.value();
  }

  void record(const RecordedRequest& req) {
    {
      std::lock_guard lock(mutex);
      requests.append(req);
    }
    recorded.notify_all();
  }

  // Runs on the server thread.
  void serve(qintptr descriptor) {
    QTcpSocket* socket = nullptr;
    if (tls) {
      auto* ssl = new QSslSocket(listener);
      if (!ssl->setSocketDescriptor(descriptor)) {
        delete ssl;
        return;
      }
      ssl->setLocalCertificate(QSslCertificate(tls->certPem, QSsl::Pem));
      ssl->setPrivateKey(QSslKey(tls->keyPem, QSsl::Ec, QSsl::Pem));
      ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
      // A client that refuses our certificate just goes away.
      QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
      ssl->startServerEncryption();
      socket = ssl;
    } else {
      socket = new QTcpSocket(listener);
      if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
      }
    }
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
      buffer->append(socket->readAll());
      RecordedRequest req;
      if (*answered || !parseRequest(*buffer, &req)) return;
      *answered = true;
      record(req);
      const FakeRoute route = routeFor(req);
      QPointer<QTcpSocket> guard(socket);
      auto reply = [guard, route] {
        if (!guard) return;
        if (route.streamEnd) return streamAnswer(guard, route);
        guard->write(headFor(route) + route.body);
        guard->disconnectFromHost();
      };
      if (route.delayMs > 0) {
        QTimer::singleShot(route.delayMs, socket, reply);
      } else {
        reply();
      }
    });
  }
};

QList<QByteArray> splitEvery(const QByteArray& body, int size) {
  QList<QByteArray> out;
  for (qsizetype i = 0; i < body.size(); i += size) out << body.mid(i, size);
  return out;
}

FakeCloudServer::FakeCloudServer() : impl_(std::make_unique<Impl>()) {}

FakeCloudServer::~FakeCloudServer() { stop(); }

bool FakeCloudServer::start(std::optional<TlsIdentity> tls) {
  impl_->tls = std::move(tls);
  impl_->thread.start();
  bool ok = false;
  auto* starter = new QObject;
  starter->moveToThread(&impl_->thread);
  QMetaObject::invokeMethod(
      starter,
      [this, &ok, starter] {
        impl_->listener = new Listener;
        impl_->listener->onIncoming = [this](qintptr d) { impl_->serve(d); };
        ok = impl_->listener->listen(QHostAddress::LocalHost, 0);
        impl_->port = impl_->listener->serverPort();
        delete starter;
      },
      Qt::BlockingQueuedConnection);
  return ok;
}

void FakeCloudServer::stop() {
  if (!impl_->thread.isRunning()) return;
  auto* stopper = new QObject;
  stopper->moveToThread(&impl_->thread);
  QMetaObject::invokeMethod(
      stopper,
      [this, stopper] {
        delete impl_->listener;  // closes and deletes the open sockets, its children
        impl_->listener = nullptr;
        delete stopper;
      },
      Qt::BlockingQueuedConnection);
  impl_->thread.quit();
  impl_->thread.wait();
}

quint16 FakeCloudServer::port() const { return impl_->port; }

QString FakeCloudServer::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(impl_->tls ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(impl_->port);
}

void FakeCloudServer::setRoute(const QByteArray& method, const QByteArray& path,
                               const FakeRoute& route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert({method, path}, route);
}

void FakeCloudServer::queueRoute(const QByteArray& method, const QByteArray& path,
                                 const FakeRoute& route) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[{method, path}].append(route);
}

void FakeCloudServer::setFallback(const FakeRoute& route) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = route;
}

void FakeCloudServer::setHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

QList<RecordedRequest> FakeCloudServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void FakeCloudServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

bool FakeCloudServer::waitForRequests(int count, int timeoutMs) const {
  return waitUntil([count](const QList<RecordedRequest>& all) { return all.size() >= count; },
                   timeoutMs);
}

bool FakeCloudServer::waitUntil(const std::function<bool(const QList<RecordedRequest>&)>& done,
                                int timeoutMs) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return done(impl_->requests); });
}

}  // namespace mirvan::testing
