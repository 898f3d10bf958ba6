// Helpers for the daemon tests: a daemon on an ephemeral loopback port, a raw HTTP client,
// temporary directories and fake programs on PATH.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/local_config.h"
#include "main/rpc_server.h"

namespace mirvan::agentd::testing {

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A configuration whose state lives in `state` and whose clock is `*now`.
LocalConfig test_config(const std::filesystem::path& state, std::shared_ptr<std::atomic<std::int64_t>> now);

// A daemon serving `config` on 127.0.0.1 with an ephemeral port, stopped on destruction.
class TestDaemon {
 public:
  explicit TestDaemon(LocalConfig config);
  ~TestDaemon();
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<RpcServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

struct RawReply {
  int status = 0;                    // 0 when no reply arrived
  std::string head;                  // status line and headers
  std::string body;
};

// The real mirvan-agentd in the background on a free loopback port, its state under
// `xdg_state_home`, with `extra_env` ("NAME=value") added to a minimal environment; killed on
// destruction.
class AgentdProcess {
 public:
  AgentdProcess(const std::filesystem::path& xdg_state_home, std::vector<std::string> args,
                const std::string& binary = MIRVAN_AGENTD_BINARY,
                const std::vector<std::string>& extra_env = {});
  ~AgentdProcess();
  int pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  // A field of /proc/<pid>/status in bytes ("VmRSS", "VmSize"); 0 when unreadable.
  std::uint64_t status_bytes(const std::string& field) const;
  // Descriptors the daemon holds open.
  std::size_t open_files() const;

 private:
  int pid_ = -1;
  int err_fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback connection that sends raw bytes and reads HTTP replies.
class RawClient {
 public:
  // `receive_buffer`, when set, is the socket's receive buffer size (a slow reader).
  explicit RawClient(std::uint16_t port, int receive_buffer = 0);
  ~RawClient();
  bool send(const std::string& bytes);
  // Reads one reply (Content-Length framed); status 0 when the connection ended first.
  RawReply read_reply();
  // Whatever arrives within the wait (one read).
  std::string read_available(int wait_ms);
  // True when something (data or the end) can be read within the wait; nothing is consumed.
  bool readable(int wait_ms);
  // True when the server closed the connection (reads end of stream within the wait).
  bool closed_by_peer(int wait_ms);

 private:
  int fd_ = -1;
  std::string pending_;
};

// One request on a new connection.
RawReply exchange(std::uint16_t port, const std::string& request);

// A POST /rpc with the given extra header lines (each ending in \r\n) and body.
std::string rpc_request(const std::string& body, const std::string& headers = "");

// Writes an executable shell script `name` into `dir`.
void write_program(const std::filesystem::path& dir, const std::string& name,
                   const std::string& script);

// Puts `dir` first on PATH for its lifetime.
class PathPrepend {
 public:
  explicit PathPrepend(const std::filesystem::path& dir);
  ~PathPrepend();

 private:
  std::string old_;
};

std::string read_text(const std::filesystem::path& file);

}  // namespace mirvan::agentd::testing
