// One end of a TCP connection, as the platform parts of socket_owner compare them.
#pragma once

#include <sys/types.h>

#include <array>

namespace mirvan::socket_owner_detail {

// An address and port; IPv4 in its mapped IPv6 form, so that both families compare alike.
struct SocketEnd {
  std::array<unsigned char, 16> address{};
  unsigned port = 0;
  bool operator==(const SocketEnd&) const = default;
};

// Whether the socket whose own end is `end` and whose other end is `other` belongs to
// the user `user`, as the platform tells.
bool socket_of_user(const SocketEnd& end, const SocketEnd& other, uid_t user);

}  // namespace mirvan::socket_owner_detail
