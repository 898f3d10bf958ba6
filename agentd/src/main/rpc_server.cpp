#include "main/rpc_server.h"

#include <utility>  // before Boost under C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include "main/front_end.h"

namespace mirvan::agentd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kMaxConnections = 256;
// From here on the table counts as nearly full and waiting connections get the short time-out.
constexpr std::size_t kBusyConnections = kMaxConnections * 3 / 4;
constexpr std::chrono::milliseconds kBusyReadTimeout{1000};
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

bool iequals(beast::string_view a, beast::string_view b) { return beast::iequals(a, b); }

beast::string_view trim_http_ws(beast::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Keeps every header in arrival order, duplicates included (a regrouping header container
// would change which header counts as first), and enforces the body limit itself so that the
// size check comes after the header checks.
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  HttpRequest request;
  bool expect_continue = false;
  bool too_large = false;
  // Transfer-Encoding other than one plain "chunked": the body's end cannot be known.
  bool bad_framing = false;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                       error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    request.headers.emplace_back(std::string(name.data(), name.size()),
                                 std::string(value.data(), value.size()));
    if (iequals(name, "expect") && iequals(value, "100-continue")) expect_continue = true;
    // Anything but exactly "chunked" would leave the body's length to the Content-Length or to
    // nothing, and the two ends of the connection could disagree where the next request starts.
    if (iequals(name, "transfer-encoding") && !iequals(trim_http_ws(value), "chunked")) {
      bad_framing = true;
      ec = http::error::bad_transfer_encoding;
    }
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (length && *length > kMaxBodyBytes) {
      too_large = true;
      ec = http::error::body_limit;
      return;
    }
    // One block of the announced size instead of a copy at every doubling; its pages are
    // only taken as the bytes arrive.
    if (length) request.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    return append(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return append(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t append(beast::string_view body, error_code& ec) {
    if (request.body.size() + body.size() > kMaxBodyBytes) {
      too_large = true;
      ec = http::error::body_limit;
      return 0;
    }
    request.body.append(body.data(), body.size());
    return body.size();
  }
};

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
  }
}

class Connection;

// The open connections. When it is full, a newcomer takes the place of the connection that has
// waited longest for its request, so that idle or stalled connections of one local process
// cannot lock everybody else out.
struct ConnectionTable {
  std::vector<Connection*> open;
  // Evicts the longest-waiting connection that is not being answered; false when there is none.
  bool evict_longest_idle();
  bool nearly_full() const { return open.size() >= kBusyConnections; }
};

}  // namespace

struct RpcServer::Impl {
  explicit Impl(LocalConfig c) : config(std::move(c)), io(1), acceptor(io) {}

  // Declared before the io_context: pending handlers own connections that use both.
  LocalConfig config;
  ConnectionTable table;
  asio::io_context io;
  tcp::acceptor acceptor;

  void accept_next();
};

namespace {

using Clock = std::chrono::steady_clock;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const LocalConfig& config, ConnectionTable& table)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), config_(config), table_(table) {
    table_.open.push_back(this);
  }
  ~Connection() { forget(); }

  void start() { read_next(); }

  // Waiting since the last answer (or the accept): trickling bytes of a request does not
  // make a connection any younger.
  Clock::time_point waiting_since() const { return waiting_since_; }
  bool answering() const { return answering_; }

  void close() {
    closed_ = true;
    forget();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

 private:
  void forget() {
    auto& open = table_.open;
    const auto it = std::find(open.begin(), open.end(), this);
    if (it == open.end()) return;
    *it = open.back();
    open.pop_back();
  }

  void arm_timer(std::chrono::milliseconds timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->close();  // too slow: give the loop back to everybody else
    });
  }

  void read_next() {
    parser_ = std::make_unique<RequestParser>();
    answering_ = false;
    waiting_since_ = Clock::now();
    // While the table is nearly full, waiting is cut short to make room sooner.
    arm_timer(table_.nearly_full() ? std::min(config_.read_timeout, kBusyReadTimeout)
                                   : config_.read_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(error_code ec) {
    if (closed_) return;  // evicted while its head was on the way in
    if (ec) {
      if (parser_->bad_framing || ec == http::error::bad_transfer_encoding ||
          ec == http::error::bad_content_length) {
        send(write_json_response(400, {{"error", "bad request framing"}, {"ok", false}}), true);
        return;
      }
      close();
      return;
    }
    if (auto refused = check_request_head(parser_->request, config_, holds_token_)) {
      // An unread body would be taken for the next request, so the connection ends.
      send(std::move(*refused), !parser_->is_done() || !parser_->keep_alive());
      return;
    }
    if (parser_->is_done()) {
      finish();
      return;
    }
    if (const auto length = parser_->content_length(); length && *length > kMaxBodyBytes) {
      parser_->request.body_state = BodyState::kTooLarge;  // refused without waiting for it
      finish();
      return;
    }
    if (parser_->expect_continue) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](error_code write_ec, std::size_t) {
                          if (write_ec) {
                            self->close();
                            return;
                          }
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    if (closed_) return;
    HttpRequest& r = parser_->request;
    if (parser_->too_large || ec == http::error::body_limit) {
      r.body_state = BodyState::kTooLarge;
    } else if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == asio::error::operation_aborted || ec == asio::error::eof ||
               ec == asio::error::connection_reset || ec == asio::error::bad_descriptor) {
      close();  // the caller went away; nobody to answer
      return;
    } else if (ec) {
      r.body_state = BodyState::kReadError;
    }
    finish();
  }

  void finish() {
    timer_.cancel();
    HttpRequest& r = parser_->request;
    const bool complete = r.body_state == BodyState::kComplete;
    HttpReply reply = finish_request(r, config_, holds_token_);
    std::string().swap(r.body);
    send(std::move(reply), !complete || !parser_->keep_alive());
  }

  void send(HttpReply reply, bool close_after) {
    answering_ = true;
    head_.clear();
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(reply.status);
    head_ += ' ';
    head_ += reason_phrase(reply.status);
    head_ += "\r\nContent-Type: application/json\r\nContent-Length: ";
    head_ += std::to_string(reply.body.size());
    head_ += close_after ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
    body_ = std::move(reply.body);
    arm_timer(config_.read_timeout);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), close_after](error_code ec, std::size_t) {
                        std::string().swap(self->body_);
                        if (ec || close_after) {
                          self->close();
                          return;
                        }
                        self->read_next();
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<RequestParser> parser_;
  std::string head_;
  std::string body_;
  bool holds_token_ = false;
  bool answering_ = false;
  bool closed_ = false;
  Clock::time_point waiting_since_ = Clock::now();
  const LocalConfig& config_;
  ConnectionTable& table_;
};

}  // namespace

bool ConnectionTable::evict_longest_idle() {
  Connection* oldest = nullptr;
  for (Connection* c : open) {
    if (c->answering()) continue;
    if (oldest == nullptr || c->waiting_since() < oldest->waiting_since()) oldest = c;
  }
  if (oldest == nullptr) return false;
  oldest->close();
  return true;
}

void RpcServer::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      error_code ignored;
      if (table.open.size() >= kMaxConnections && !table.evict_longest_idle()) {
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), config, table)->start();
      }
    }
    accept_next();
  });
}

RpcServer::RpcServer(LocalConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
RpcServer::~RpcServer() = default;

std::optional<RpcServer::BindError> RpcServer::bind() {
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl_->config.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  // Room for every connection a hostile local process keeps coming back with: once the queue
  // overflows, the system drops new connections, a fresh caller's among them, and it waits a
  // whole second to try again.
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    impl_->acceptor.close(ignored);
    return BindError{ec.message(), ec == asio::error::address_in_use};
  }
  return std::nullopt;
}

std::uint16_t RpcServer::port() const {
  error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void RpcServer::run() {
  impl_->accept_next();
  for (;;) {
    try {
      impl_->io.run();
      return;
    } catch (const std::bad_alloc&) {
      // The handler that ran out of memory took its connection with it; the others go on.
    }
  }
}

void RpcServer::stop() {
  asio::post(impl_->io, [this] {
    error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->io.stop();
  });
}

}  // namespace mirvan::agentd
