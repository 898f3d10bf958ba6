#include "socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "socket_end.h"

namespace mirvan {

namespace {

using socket_owner_detail::SocketEnd;

std::optional<SocketEnd> endOf(const sockaddr_storage& s) {
  SocketEnd e;
  if (s.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &in.sin_addr, 4);
    e.port = ntohs(in.sin_port);
    return e;
  }
  if (s.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return e;
  }
  return std::nullopt;
}

}  // namespace

bool loopback_peer_is_own_user(int fd) {
  sockaddr_storage own{}, other{};
  socklen_t ownLength = sizeof own, otherLength = sizeof other;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &otherLength) != 0)
    return false;
  const auto ours = endOf(own);
  const auto theirs = endOf(other);
  // The other end sees the connection the other way round: its own end first.
  return ours && theirs && socket_owner_detail::socket_of_user(*theirs, *ours, ::geteuid());
}

}  // namespace mirvan
