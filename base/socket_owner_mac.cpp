#include <arpa/inet.h>
#include <libproc.h>
#include <sys/proc_info.h>

#include <cstring>
#include <vector>

#include "socket_end.h"

namespace mirvan::socket_owner_detail {

namespace {

// One end of a socket as the process information tells it (ports in network order).
template <class Address>
SocketEnd endOf(const in_sockinfo& in, const Address& address, int port) {
  SocketEnd e;
  if (in.insi_vflag & INI_IPV4) {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &address.ina_46.i46a_addr4, 4);
  } else {
    std::memcpy(e.address.data(), &address.ina_6, 16);
  }
  e.port = ntohs(static_cast<unsigned short>(port));
  return e;
}

template <class T>
std::vector<T> listOf(int bytes) {
  return std::vector<T>(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(T) + 16 : 0);
}

}  // namespace

// The system keeps no table of sockets with their users that a program may read, but it
// tells every process of the same user which sockets it holds: the socket counts as the
// user's when a process of that user holds it. A connection the other side has not
// accepted yet is held by no process; it waits in the queue of the one listener bound to
// exactly its address (a listener on an exact address takes it before one on every
// address), and that listener decides.
bool socket_of_user(const SocketEnd& end, const SocketEnd& other, uid_t user) {
  auto pids = listOf<pid_t>(proc_listpids(PROC_UID_ONLY, user, nullptr, 0));
  const int pidBytes = proc_listpids(PROC_UID_ONLY, user, pids.data(),
                                     static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(pidBytes > 0 ? static_cast<size_t>(pidBytes) / sizeof(pid_t) : 0);
  bool listenerOurs = false;
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    proc_bsdinfo process{};
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &process, sizeof process) !=
            static_cast<int>(sizeof process) ||
        process.pbi_uid != user)
      continue;
    auto fds = listOf<proc_fdinfo>(proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0));
    const int fdBytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                     static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    fds.resize(fdBytes > 0 ? static_cast<size_t>(fdBytes) / sizeof(proc_fdinfo) : 0);
    for (const proc_fdinfo& entry : fds) {
      if (entry.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
      socket_fdinfo socket{};
      if (proc_pidfdinfo(pid, entry.proc_fd, PROC_PIDFDSOCKETINFO, &socket, sizeof socket) !=
              static_cast<int>(sizeof socket) ||
          socket.psi.soi_kind != SOCKINFO_TCP)
        continue;
      const in_sockinfo& in = socket.psi.soi_proto.pri_tcp.tcpsi_ini;
      if (!(endOf(in, in.insi_laddr, in.insi_lport) == end)) continue;
      if (socket.psi.soi_proto.pri_tcp.tcpsi_state == TSI_S_LISTEN) {
        listenerOurs = true;
      } else if (endOf(in, in.insi_faddr, in.insi_fport) == other) {
        return true;
      }
    }
  }
  // Held by no process of the user: still queued at its listener, or accepted and
  // closed since, when nobody reads what is written to it.
  return listenerOurs;
}

}  // namespace mirvan::socket_owner_detail
