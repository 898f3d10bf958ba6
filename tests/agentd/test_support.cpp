#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace mirvan::agentd::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("mv-agentd-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

LocalConfig test_config(const std::filesystem::path& state,
                        std::shared_ptr<std::atomic<std::int64_t>> now) {
  LocalConfig c;
  c.port = 0;
  c.token = "T0ken";
  c.state_dir = state;
  c.audit_path = (state / "agentd-audit.jsonl").string();
  c.unix_now = [now] { return now->load(); };
  c.read_timeout = std::chrono::milliseconds(2000);
  c.collector_timeout = std::chrono::milliseconds(500);
  // Generous: spawning a shell takes long on a loaded machine. Time-out cases set their own.
  c.command_timeout = std::chrono::seconds(20);
  return c;
}

TestDaemon::TestDaemon(LocalConfig config) : server_(std::make_unique<RpcServer>(std::move(config))) {
  if (auto error = server_->bind()) throw std::runtime_error("bind failed: " + error->text);
  port_ = server_->port();
  thread_ = std::thread([this] { server_->run(); });
}

TestDaemon::~TestDaemon() {
  server_->stop();
  thread_.join();
}

namespace {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

AgentdProcess::AgentdProcess(const std::filesystem::path& xdg_state_home,
                             std::vector<std::string> args, const std::string& binary,
                             const std::vector<std::string>& extra_env) {
  port_ = free_port();
  args.insert(args.begin(), {binary, "--port", std::to_string(port_)});
  std::vector<std::string> env = {"XDG_STATE_HOME=" + xdg_state_home.string(),
                                  "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  // Serving once it says so on standard error.
  std::string said;
  char buf[512];
  pollfd p{err_pipe[0], POLLIN, 0};
  while (said.find("listening on") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  // Kept open: the daemon writes more lines, and a closed pipe would end it.
  err_fd_ = err_pipe[0];
  if (said.find("listening on") == std::string::npos) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(err_fd_);
    throw std::runtime_error("mirvan-agentd did not start: " + said);
  }
}

AgentdProcess::~AgentdProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::uint64_t AgentdProcess::status_bytes(const std::string& field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

std::size_t AgentdProcess::open_files() const {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

RawReply RawClient::read_reply() {
  RawReply reply;
  char buf[65536];
  auto fill = [&]() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    const auto end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end);
      if (head.rfind("HTTP/1.1 100", 0) == 0) {  // interim answer: skip it
        pending_.erase(0, end + 4);
        continue;
      }
      std::size_t length = 0;
      std::istringstream lines(head);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
      }
      while (pending_.size() < end + 4 + length) {
        if (!fill()) return reply;
      }
      reply.head = head;
      reply.status = std::stoi(head.substr(9, 3));
      reply.body = pending_.substr(end + 4, length);
      pending_.erase(0, end + 4 + length);
      return reply;
    }
    if (!fill()) return reply;
  }
}

std::string RawClient::read_available(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return {};
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool RawClient::readable(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

bool RawClient::closed_by_peer(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

RawReply exchange(std::uint16_t port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return client.read_reply();
}

std::string rpc_request(const std::string& body, const std::string& headers) {
  return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void write_program(const std::filesystem::path& dir, const std::string& name,
                   const std::string& script) {
  const auto file = dir / name;
  {
    std::ofstream out(file);
    out << "#!/bin/sh\n" << script << "\n";
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

PathPrepend::PathPrepend(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  old_ = old ? old : "";
  ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
}

PathPrepend::~PathPrepend() { ::setenv("PATH", old_.c_str(), 1); }

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace mirvan::agentd::testing
