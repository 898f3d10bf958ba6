// The simulated core's TCP tunnels. While a tunnel's session is open, each of
// its tunnels listens on 127.0.0.1 at its local port and relays every
// connection to the peer's host and port. The simulated peer is this machine:
// a peer port leads where the peer's scenario maps it ("ports": {"80": 8080}
// or {"80": "127.0.0.1:8080"}), by default to the same port on loopback. A
// connection for a host that is no loopback name is closed at once, and so is one
// that another local user opened: only this process's own user goes through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirvan::sim {

struct Tunnel {
  int localPort = 0;
  std::string host;
  int remotePort = 0;
};

class PortRelay {
 public:
  PortRelay();
  ~PortRelay();
  PortRelay(const PortRelay&) = delete;
  PortRelay& operator=(const PortRelay&) = delete;

  // Starts the session's tunnels; `ports` maps the peer's ports to this
  // machine ("<port>" -> "<host>:<port>").
  void openSession(const std::string& key, const std::string& peer,
                   const std::vector<Tunnel>& tunnels, std::map<int, std::string> ports);
  // Stops listening and ends the session's relayed connections.
  void closeSession(const std::string& key);
  // Adds (or replaces) one tunnel of an open session; false when it cannot listen.
  bool add(const std::string& key, const Tunnel& tunnel);
  void remove(const std::string& key, int localPort);
  bool isOpen(const std::string& key) const;
  // The local ports the session listens on.
  std::vector<int> listening(const std::string& key) const;
  // Points a peer's port at a local address from now on (a test control).
  void mapPeerPort(const std::string& peer, int port, const std::string& address);
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "localhost", "127.x.y.z", "::1" and "[::1]".
bool isLoopbackName(const std::string& host);

}  // namespace mirvan::sim
