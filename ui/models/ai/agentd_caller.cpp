#include "models/ai/agentd_caller.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>
#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/mv_timers.h"
#include "models/ai/daemon_records.h"
#include "models/ai/socket_write.h"
#include "socket_owner.h"

namespace mirvan {

namespace http = boost::beast::http;

namespace {

MvAgentdAnswer raised(const QString& message) {
  return {false, nullptr, QStringLiteral("Exception: ") + message};
}

// Builds the reply's document as the JSON library's own reader does, except that
// each list keeps its first `cap` items: the ones after are read past, whatever
// they hold, and never become values.
class CappedReplyReader {
 public:
  using number_integer_t = MvJson::number_integer_t;
  using number_unsigned_t = MvJson::number_unsigned_t;
  using number_float_t = MvJson::number_float_t;
  using string_t = MvJson::string_t;
  using binary_t = MvJson::binary_t;

  CappedReplyReader(MvJson& out, std::size_t cap) : dom_(out, false), cap_(cap) {}

  bool null() { return dropped() || dom_.null(); }
  bool boolean(bool v) { return dropped() || dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dropped() || dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dropped() || dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    return dropped() || dom_.number_float(v, s);
  }
  bool string(string_t& v) { return dropped() || dom_.string(v); }
  bool binary(binary_t& v) { return dropped() || dom_.binary(v); }
  bool key(string_t& k) { return skipDepth_ > 0 || dom_.key(k); }
  bool start_object(std::size_t n) { return enter(false) || dom_.start_object(n); }
  bool end_object() { return leave() || dom_.end_object(); }
  bool start_array(std::size_t n) { return enter(true) || dom_.start_array(n); }
  bool end_array() { return leave() || dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  struct Level {
    bool list;
    std::size_t items;
  };
  // Whether the value starting now is an item past its list's cap.
  bool pastCap() {
    if (levels_.empty() || !levels_.back().list) return false;
    return ++levels_.back().items > cap_;
  }
  // A scalar: true when it is not to be kept.
  bool dropped() { return skipDepth_ > 0 || pastCap(); }
  // A nested value: true when it and everything in it are not to be kept.
  bool enter(bool list) {
    if (skipDepth_ > 0 || pastCap()) {
      ++skipDepth_;
      return true;
    }
    levels_.push_back({list, 0});
    return false;
  }
  bool leave() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    levels_.pop_back();
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<MvJson> dom_;
  std::size_t cap_;
  std::vector<Level> levels_;
  std::size_t skipDepth_ = 0;
};

}  // namespace

std::optional<std::size_t> mvAnswerListCap(const QString& method, const MvJson& params) {
  if (method != QLatin1String("list_processes")) return std::nullopt;
  // The daemon's reading: a whole number not below 0 (0 counts as 1), else 100.
  std::size_t asked = kMvProcessesAsked;
  if (params.is_object()) {
    const auto limit = params.find("limit");
    if (limit != params.end()) {
      if (limit->is_number_unsigned()) {
        asked = std::size_t(std::min<std::uint64_t>(limit->get<std::uint64_t>(), SIZE_MAX));
      } else if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0) {
        asked = std::size_t(limit->get<std::int64_t>());
      }
    }
  }
  return std::max<std::size_t>(asked, 1);
}

MvAgentdAnswer mvReadAgentdReply(std::string_view body, std::optional<std::size_t> listCap) {
  MvJson j;
  CappedReplyReader reader(j, listCap.value_or(std::numeric_limits<std::size_t>::max()));
  const bool read = MvJson::sax_parse(body.begin(), body.end(), &reader);
  if (!read || !j.is_object())
    return {false, nullptr, QStringLiteral("FormatException: agentd answer is not a JSON object")};
  if (j.contains("ok") && j["ok"] == true)
    return {true, j.contains("result") ? std::move(j["result"]) : MvJson(nullptr), {}};
  const MvJson error = j.contains("error") ? j["error"] : MvJson(nullptr);
  if (error.is_null()) return raised(QStringLiteral("agentd error"));
  return raised(error.is_string() ? QString::fromStdString(error.get<std::string>())
                                  : QString::fromUtf8(mvDumpJson(error)));
}

// The daemons answer on loopback in well under a millisecond, so a call is
// plain HTTP/1.1 on the caller's thread: no hop to a network thread and back,
// no new connection per call. An idle connection the daemon closes leaves at
// once; one it closes just as a call starts is retried once on a new one.
class MvHttpAgentdCaller::Links {
 public:
  ~Links() {
    // A socket deleted while connected says it disconnected: nothing may hear it.
    const auto idle = std::move(idle_);
    for (const auto& [port, sockets] : idle)
      for (QTcpSocket* socket : sockets) {
        socket->disconnect(&guard_);
        delete socket;
      }
  }

  // An idle connection to `port`, or nullptr.
  QTcpSocket* take(int port) {
    auto& sockets = idle_[port];
    while (!sockets.empty()) {
      QTcpSocket* socket = sockets.back();
      sockets.pop_back();
      socket->disconnect(&guard_);
      if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
        return socket;
      socket->deleteLater();
    }
    return nullptr;
  }

  void put(int port, QTcpSocket* socket) {
    auto& sockets = idle_[port];
    if (static_cast<int>(sockets.size()) >= kIdlePerPort) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    socket->setParent(nullptr);
    sockets.push_back(socket);
    // Bytes or an end while idle: the daemon closed it (or broke the protocol).
    auto drop = [this, port, socket] {
      std::erase(idle_[port], socket);
      socket->disconnect(&guard_);
      socket->abort();
      socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, &guard_, drop);
    QObject::connect(socket, &QTcpSocket::disconnected, &guard_, drop);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &guard_, drop);
  }

 private:
  QObject guard_;
  std::map<int, std::vector<QTcpSocket*>> idle_;
};

namespace {

class DaemonCall : public QObject {
 public:
  DaemonCall(MvAiEnv& env, std::weak_ptr<MvHttpAgentdCaller::Links> links, int port, int headMs,
             QByteArray request, std::optional<std::size_t> listCap, MvAgentdDone done,
             std::function<void()> connectionFailed)
      : env_(env),
        links_(std::move(links)),
        port_(port),
        request_(std::move(request)),
        listCap_(listCap),
        done_(std::move(done)),
        connectionFailed_(std::move(connectionFailed)) {
    timer_ = env.timers().singleShot(headMs, [this, headMs] {
      finish({false, nullptr,
              QStringLiteral("TimeoutException: no answer from agentd within %1 s")
                  .arg(headMs / 1000)},
             false);
    });
    auto pool = links_.lock();
    QTcpSocket* idle = pool ? pool->take(port_) : nullptr;
    send(idle);
  }

 private:
  void send(QTcpSocket* idle) {
    reused_ = idle != nullptr;
    socket_ = idle ? idle : new QTcpSocket;
    socket_->setParent(this);
    head_.emplace();
    head_->header_limit(64 * 1024);
    // The head alone: the body's size is judged here before any of it is taken.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_->eager(false);
    body_.reset();
    pending_.clear();
    received_ = false;
    connect(socket_, &QTcpSocket::readyRead, this, &DaemonCall::read);
    connect(socket_, &QTcpSocket::disconnected, this, &DaemonCall::broken);
    connect(socket_, &QTcpSocket::errorOccurred, this, &DaemonCall::broken);
    // A kept connection was checked when it was new, and takes the request now.
    if (idle) return mvWriteNow(socket_, request_);
    connect(socket_, &QTcpSocket::connected, this, [this] {
      // Whoever took the port before the daemon gets nothing of the call.
      if (!loopback_peer_is_own_user(static_cast<int>(socket_->socketDescriptor()))) {
        if (connectionFailed_) connectionFailed_();
        return finish(
            {false, nullptr, QStringLiteral("agentd: ") + mvPortInUseText(port_)}, false);
      }
      // Head and body leave in one write; no wait for the previous segment's ACK.
      socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      mvWriteNow(socket_, request_);
    });
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port_));
  }

  // Hands `parser` the bytes read so far; false once the call is over.
  template <class Parser>
  bool feed(Parser& parser) {
    while (!pending_.isEmpty() && !parser.is_done()) {
      boost::beast::error_code ec;
      const size_t used =
          parser.put(boost::asio::buffer(pending_.constData(), pending_.size()), ec);
      pending_.remove(0, static_cast<qsizetype>(used));
      if (ec == http::error::need_more) break;
      if (ec == http::error::body_limit) {
        tooLarge();
        return false;
      }
      if (ec) {
        finish({false, nullptr, QStringLiteral("FormatException: agentd answer is not HTTP")},
               false);
        return false;
      }
      if (!parser.is_header_done() || !parser.eager()) break;
    }
    return true;
  }

  void tooLarge() {
    finish({false, nullptr, QStringLiteral("agentd answer larger than 64 MiB")}, false);
  }

  void read() {
    if (over_) return;
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty()) return;
    received_ = true;
    pending_ += bytes;
    if (!body_) {
      if (!feed(*head_)) return;
      if (!head_->is_header_done()) return;
      // The parser's own check of an announced size is lost when the body's first bytes
      // came with the head; a body of no announced size it limits as it arrives.
      if (const auto length = head_->content_length();
          length && *length > static_cast<quint64>(MvHttpAgentdCaller::kMaxBody))
        return tooLarge();
      body_.emplace(std::move(*head_));
      head_.reset();
      body_->body_limit(MvHttpAgentdCaller::kMaxBody);
      body_->eager(true);
      if (!body_->is_done()) {
        // A stalled or flooding daemon must not hold the broker: the body has its own
        // deadline and size cap.
        timer_ = env_.timers().singleShot(MvHttpAgentdCaller::kBodyMs, [this] {
          finish({false, nullptr,
                  QStringLiteral("TimeoutException: agentd body not complete within 30 s")},
                 false);
        });
      }
    }
    if (!feed(*body_)) return;
    if (body_->is_done()) answered();
  }

  void broken() {
    if (over_) return;
    if (socket_->bytesAvailable() > 0) read();
    if (over_) return;
    if (body_ && body_->need_eof()) {
      boost::beast::error_code ec;
      body_->put_eof(ec);
      if (!ec) return answered();
    }
    if (reused_ && !received_) {
      // The daemon closed the idle connection just as this call used it.
      QTcpSocket* old = socket_;
      old->disconnect(this);
      old->abort();
      old->deleteLater();
      return send(nullptr);
    }
    const QString why = socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                                socket_->error() == QAbstractSocket::UnknownSocketError
                            ? QStringLiteral("agentd closed the connection before its answer")
                            : socket_->errorString();
    if (connectionFailed_) connectionFailed_();
    finish({false, nullptr, why}, false);
  }

  void answered() {
    const int status = body_->get().result_int();
    const bool keep = body_->keep_alive() && pending_.isEmpty();
    if (status != 200) return finish(raised(QStringLiteral("agentd HTTP %1").arg(status)), keep);
    std::string body = std::move(body_->get().body());
    if (body.size() <= MvHttpAgentdCaller::kInlineReplyBytes)
      return finish(mvReadAgentdReply(body, listCap_), keep);
    // The connection is free for the next call now; the answer follows once read.
    // Nothing but this call's own report deletes it, so it is there for the result.
    settle(keep);
    QThreadPool::globalInstance()->start([this, body = std::move(body), cap = listCap_] {
      MvAgentdAnswer answer = mvReadAgentdReply(body, cap);
      QMetaObject::invokeMethod(
          this, [this, answer = std::move(answer)] { report(answer); }, Qt::QueuedConnection);
    });
  }

  // Ends the call once; the connection goes back for the next call when the answer
  // was whole and the daemon keeps it open.
  void finish(const MvAgentdAnswer& answer, bool keepConnection) {
    if (over_) return;
    settle(keepConnection);
    report(answer);
  }

  void settle(bool keepConnection) {
    over_ = true;
    timer_.reset();
    socket_->disconnect(this);
    auto links = links_.lock();
    if (keepConnection && links && socket_->state() == QAbstractSocket::ConnectedState) {
      links->put(port_, socket_);
    } else {
      socket_->abort();
      socket_->deleteLater();
    }
    socket_ = nullptr;
  }

  void report(const MvAgentdAnswer& answer) {
    auto done = std::move(done_);
    // Deleted after the callback, which may start the next call from inside it.
    deleteLater();
    if (done) done(answer);
  }

  MvAiEnv& env_;
  std::weak_ptr<MvHttpAgentdCaller::Links> links_;
  int port_;
  QByteArray request_;
  std::optional<std::size_t> listCap_;
  MvAgentdDone done_;
  std::function<void()> connectionFailed_;
  QTcpSocket* socket_ = nullptr;
  std::optional<http::response_parser<http::empty_body>> head_;
  std::optional<http::response_parser<http::string_body>> body_;
  QByteArray pending_;
  std::unique_ptr<kit::MvTimer> timer_;
  bool reused_ = false;
  bool received_ = false;
  bool over_ = false;
};

}  // namespace

QString mvPortInUseText(int port) {
  return QStringLiteral("Port %1 is in use by another program").arg(port);
}

int mvAgentdAnswerLimitMs(const QString& method) {
  const bool runsProgram =
      method == QLatin1String("run_command") || method == QLatin1String("screenshot");
  return runsProgram ? MvHttpAgentdCaller::kCommandMs + MvHttpAgentdCaller::kMarginMs
                     : MvHttpAgentdCaller::kHeadMs;
}

MvHttpAgentdCaller::MvHttpAgentdCaller(std::shared_ptr<MvAiEnv> env, PortFor port,
                                       std::function<QString(const QString& device)> token,
                                       ConnectionFailed connectionFailed)
    : env_(std::move(env)),
      port_(std::move(port)),
      token_(std::move(token)),
      connectionFailed_(std::move(connectionFailed)),
      links_(std::make_shared<Links>()) {}

MvHttpAgentdCaller::~MvHttpAgentdCaller() = default;

void MvHttpAgentdCaller::call(const QString& device, const QString& method, const MvJson& params,
                              MvAgentdDone done) {
  MvJson body;
  body["method"] = method.toStdString();
  body["params"] = params;
  const QByteArray bytes = mvDumpJson(body);
  auto env = env_;
  auto token = token_;
  auto failed = connectionFailed_;
  std::weak_ptr<Links> links = links_;
  QPointer<QObject> alive(env_->context());
  const int headMs = mvAgentdAnswerLimitMs(method);
  const std::optional<std::size_t> listCap = mvAnswerListCap(method, params);
  port_(device, [env, token, failed, links, device, bytes, done, alive, headMs, listCap](
                    int port, const QString& error) {
    if (!alive) return;
    if (!error.isEmpty()) return done(raised(error));
    std::function<void()> onFailure;
    if (failed) onFailure = [failed, device, port] { failed(device, port); };
    const QByteArray secret = token(device).toUtf8();
    const QByteArray request =
        "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nContent-Type: application/json\r\n" +
        (secret.isEmpty() ? QByteArray() : "Authorization: Bearer " + secret + "\r\n") +
        "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
    new DaemonCall(*env, links, port, headMs, request, listCap, done, std::move(onFailure));
  });
}

}  // namespace mirvan
