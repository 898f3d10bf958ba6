#include "port_relay.h"

#include <array>
#include <optional>
#include <utility>
// Asio needs <utility> first on this toolchain.
#include <boost/asio.hpp>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "socket_owner.h"

namespace mirvan::sim {

namespace asio = boost::asio;
using asio::ip::tcp;

bool isLoopbackName(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address_v4(host, ec);
  return !ec && addr.is_loopback();
}

namespace {

// "host:port" or a bare port; only loopback addresses are ever dialled.
std::optional<tcp::endpoint> loopbackEndpoint(const std::string& address) {
  std::string host = "127.0.0.1";
  std::string port = address;
  if (const auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(host, ec);
  if (ec || !addr.is_loopback()) return std::nullopt;
  int p = 0;
  try {
    p = std::stoi(port);
  } catch (...) {
    return std::nullopt;
  }
  if (p < 1 || p > 65535) return std::nullopt;
  return tcp::endpoint(addr, static_cast<unsigned short>(p));
}

// One relayed connection: bytes each way until either side closes.
class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  explicit Pipe(tcp::socket client) : client_(std::move(client)), server_(client_.get_executor()) {}

  void start(const tcp::endpoint& target) {
    auto self = shared_from_this();
    server_.async_connect(target, [self](const boost::system::error_code& ec) {
      if (ec) return self->stop();
      self->pump(self->client_, self->server_, self->up_);
      self->pump(self->server_, self->client_, self->down_);
    });
  }

  void stop() {
    boost::system::error_code ignored;
    client_.close(ignored);
    server_.close(ignored);
  }

 private:
  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buf) {
    auto self = shared_from_this();
    from.async_read_some(asio::buffer(buf), [self, &from, &to, &buf](
                                                const boost::system::error_code& ec, size_t n) {
      if (ec) {
        // Half-close: the other side sees the end and finishes its own way.
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        if (ec != asio::error::eof) self->stop();
        return;
      }
      asio::async_write(to, asio::buffer(buf.data(), n),
                        [self, &from, &to, &buf](const boost::system::error_code& wec, size_t) {
                          if (wec) return self->stop();
                          self->pump(from, to, buf);
                        });
    });
  }

  tcp::socket client_;
  tcp::socket server_;
  std::array<char, 16384> up_{};
  std::array<char, 16384> down_{};
};

}  // namespace

struct PortRelay::Impl {
  struct Listener {
    Tunnel tunnel;
    std::unique_ptr<tcp::acceptor> acceptor;
  };
  struct Session {
    std::string peer;
    std::map<int, std::string> ports;
    std::map<int, Listener> listeners;
    std::vector<std::weak_ptr<Pipe>> pipes;
  };

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
  // Touched only on the relay thread.
  std::map<std::string, Session> sessions;
  std::map<std::string, std::map<int, std::string>> peerPorts;  // test controls

  Impl() : thread([this] { io.run(); }) {}
  ~Impl() {
    run([this] { closeAll(); });
    work.reset();
    io.stop();
    thread.join();
  }

  // Runs `fn` on the relay thread and waits for it.
  template <class Fn>
  auto run(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  void closeAll() {
    for (auto& [key, s] : sessions) stopSession(s);
    sessions.clear();
  }

  static void stopSession(Session& s) {
    for (auto& [port, l] : s.listeners) {
      boost::system::error_code ignored;
      l.acceptor->close(ignored);
    }
    s.listeners.clear();
    for (auto& w : s.pipes)
      if (auto p = w.lock()) p->stop();
    s.pipes.clear();
  }

  std::optional<tcp::endpoint> target(const Session& s, const Tunnel& t) {
    if (!isLoopbackName(t.host)) return std::nullopt;
    if (auto it = peerPorts.find(s.peer); it != peerPorts.end()) {
      if (auto p = it->second.find(t.remotePort); p != it->second.end())
        return loopbackEndpoint(p->second);
    }
    if (auto it = s.ports.find(t.remotePort); it != s.ports.end())
      return loopbackEndpoint(it->second);
    return loopbackEndpoint(std::to_string(t.remotePort));
  }

  void accept(const std::string& key, int port) {
    auto sit = sessions.find(key);
    if (sit == sessions.end()) return;
    auto lit = sit->second.listeners.find(port);
    if (lit == sit->second.listeners.end()) return;
    tcp::acceptor* acceptor = lit->second.acceptor.get();
    acceptor->async_accept([this, key, port, acceptor](const boost::system::error_code& ec,
                                                       tcp::socket socket) {
      auto sit = sessions.find(key);
      if (ec || sit == sessions.end()) return;
      auto lit = sit->second.listeners.find(port);
      if (lit == sit->second.listeners.end() || lit->second.acceptor.get() != acceptor) return;
      // A tunnel is its user's: another local user's connection would reach the peer
      // (a daemon there answers some calls of a remote session without a token).
      const bool ours = loopback_peer_is_own_user(socket.native_handle());
      if (auto to = ours ? target(sit->second, lit->second.tunnel) : std::nullopt) {
        auto pipe = std::make_shared<Pipe>(std::move(socket));
        auto& pipes = sit->second.pipes;
        std::erase_if(pipes, [](const std::weak_ptr<Pipe>& w) { return w.expired(); });
        pipes.push_back(pipe);
        pipe->start(*to);
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);
      }
      accept(key, port);
    });
  }

  bool listen(const std::string& key, Session& s, const Tunnel& t) {
    if (auto old = s.listeners.find(t.localPort); old != s.listeners.end()) {
      boost::system::error_code ignored;
      old->second.acceptor->close(ignored);
      s.listeners.erase(old);
    }
    if (t.localPort < 1 || t.localPort > 65535) {
      std::fprintf(stderr, "mirvan core: %d is no port to listen on\n", t.localPort);
      return false;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<unsigned short>(t.localPort));
    acceptor->open(at.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(at, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "mirvan core: cannot listen on 127.0.0.1:%d: %s\n", t.localPort,
                   ec.message().c_str());
      return false;
    }
    s.listeners[t.localPort] = Listener{t, std::move(acceptor)};
    accept(key, t.localPort);
    return true;
  }
};

PortRelay::PortRelay() : impl_(std::make_unique<Impl>()) {}
PortRelay::~PortRelay() = default;

void PortRelay::openSession(const std::string& key, const std::string& peer,
                            const std::vector<Tunnel>& tunnels, std::map<int, std::string> ports) {
  impl_->run([&] {
    auto& s = impl_->sessions[key];
    Impl::stopSession(s);
    s.peer = peer;
    s.ports = std::move(ports);
    for (const auto& t : tunnels) impl_->listen(key, s, t);
  });
}

void PortRelay::closeSession(const std::string& key) {
  impl_->run([&] {
    auto it = impl_->sessions.find(key);
    if (it == impl_->sessions.end()) return;
    Impl::stopSession(it->second);
    impl_->sessions.erase(it);
  });
}

bool PortRelay::add(const std::string& key, const Tunnel& tunnel) {
  return impl_->run([&] {
    auto it = impl_->sessions.find(key);
    return it != impl_->sessions.end() && impl_->listen(key, it->second, tunnel);
  });
}

void PortRelay::remove(const std::string& key, int localPort) {
  impl_->run([&] {
    auto it = impl_->sessions.find(key);
    if (it == impl_->sessions.end()) return;
    auto l = it->second.listeners.find(localPort);
    if (l == it->second.listeners.end()) return;
    boost::system::error_code ignored;
    l->second.acceptor->close(ignored);
    it->second.listeners.erase(l);
  });
}

bool PortRelay::isOpen(const std::string& key) const {
  return impl_->run([&] { return impl_->sessions.count(key) != 0; });
}

std::vector<int> PortRelay::listening(const std::string& key) const {
  return impl_->run([&] {
    std::vector<int> out;
    auto it = impl_->sessions.find(key);
    if (it != impl_->sessions.end())
      for (const auto& [port, l] : it->second.listeners) out.push_back(port);
    return out;
  });
}

void PortRelay::mapPeerPort(const std::string& peer, int port, const std::string& address) {
  impl_->run([&] { impl_->peerPorts[peer][port] = address; });
}

void PortRelay::reset() {
  impl_->run([&] {
    impl_->closeAll();
    impl_->peerPorts.clear();
  });
}

}  // namespace mirvan::sim
