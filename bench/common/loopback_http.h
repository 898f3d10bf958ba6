// A bare blocking HTTP/1.1 client for the loopback services the benchmarks time:
// nothing of the code under measurement is on the client's side.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace mirvan::bench {

// A connected socket with Nagle off, or -1.
inline int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and reads one Content-Length framed answer; the answer's
// status, 0 on any failure.
inline int roundTrip(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return 0;
  std::string in;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in.append(buf, static_cast<std::size_t>(n));
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto at = in.find("Content-Length: ");
    if (at == std::string::npos) at = in.find("content-length: ");
    if (at == std::string::npos || in.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    const std::size_t length = std::stoul(in.substr(at + 16));
    if (in.size() >= end + 4 + length) return std::stoi(in.substr(9, 3));
  }
}

}  // namespace mirvan::bench
