// The HTTP/1.1 server in front of the serve loop: IPv4 loopback only, many connections read
// at once, but whole requests answered one at a time on the thread that calls run().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/local_config.h"

namespace mirvan::agentd {

class RpcServer {
 public:
  explicit RpcServer(LocalConfig config);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  struct BindError {
    std::string text;     // the system's
    bool in_use = false;  // another socket holds the address
  };
  // Binds 127.0.0.1:<config.port> (0 picks a free port); on failure, why.
  std::optional<BindError> bind();

  // The bound port.
  std::uint16_t port() const;

  // Serves until stop() is called.
  void run();

  // Thread-safe; run() returns soon after.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirvan::agentd
