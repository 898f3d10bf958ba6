// A scriptable HTTP(S) server on loopback that stands in for the cloud service in
// tests. It runs on its own thread, so blocking clients (libcurl) and Qt clients on
// the test's thread can both use it. Every request is recorded; each route answers
// with a scripted status, raw body, headers and an optional delay, or streams a
// body in chunks that may stall or be cut. Connections are closed after each answer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace mirvan::testing {

struct FakeRoute {
  int status = 200;
  QByteArray body;  // sent as is (it need not be JSON)
  QByteArray contentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> headers;
  int delayMs = 0;  // the answer is held back this long
  // A streamed answer instead of `body`: the head, then each piece as its own HTTP
  // chunk, sent once the one before left the socket, then `streamEnd`.
  QList<QByteArray> chunks;
  enum class StreamEnd {
    finish,  // the closing chunk, then the connection closes
    stall,   // nothing more; the connection stays open until the server stops
    cut,     // the connection closes without the closing chunk
  };
  std::optional<StreamEnd> streamEnd;  // set: the answer is streamed
  // Heard on the server's thread just before each piece of a streamed answer is
  // written, with the piece's index: a timing fixture's clock starts there.
  std::function<void(qsizetype piece)> beforePiece;
};

// `body` cut into pieces of `size` bytes (the last may be shorter).
QList<QByteArray> splitEvery(const QByteArray& body, int size);

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                     // path with the query, as sent
  QByteArray path;                       // path without the query
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class FakeCloudServer {
 public:
  struct TlsIdentity {
    QByteArray certPem;
    QByteArray keyPem;
  };

  FakeCloudServer();
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  // Listens on 127.0.0.1 at an ephemeral port; with `tls`, speaks HTTPS. Returns
  // false when the server could not listen.
  bool start(std::optional<TlsIdentity> tls = std::nullopt);
  void stop();

  quint16 port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  QString baseUrl() const;

  // Answers `method` (or "*" for any) requests of `path` (without the query).
  void setRoute(const QByteArray& method, const QByteArray& path, const FakeRoute& route);
  // One answer for the next request of `method` and `path`, before the route set
  // above; several queue up in order (a scripted conversation).
  void queueRoute(const QByteArray& method, const QByteArray& path, const FakeRoute& route);
  // Answer for requests no route matches; 404 with an empty JSON object by default.
  void setFallback(const FakeRoute& route);
  // Asked first for every request, on the server's thread; an answer wins over the
  // routes. Used by servers with state of their own (FakeCloudAccount).
  using Handler = std::function<std::optional<FakeRoute>(const RecordedRequest&)>;
  void setHandler(Handler handler);

  QList<RecordedRequest> requests() const;
  void clearRequests();
  // Waits (on any thread) until at least `count` requests were recorded.
  bool waitForRequests(int count, int timeoutMs = 5000) const;
  // Waits (on any thread) until `done` holds for the requests recorded so far;
  // `done` runs each time one is recorded.
  bool waitUntil(const std::function<bool(const QList<RecordedRequest>&)>& done,
                 int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirvan::testing
