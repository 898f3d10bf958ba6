// mirvan-agentd: the local loopback service, or management mode with --rmm.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "main/local_config.h"
#include "main/rpc_server.h"
#include "rmm/management_main.h"
#include "shared/state_dir.h"
#include "shared/system_info.h"
#include "shared/text.h"

namespace {

using namespace mirvan::agentd;

void watch_parent(std::uint32_t pid) {
  std::thread([pid] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      if (!process_exists(pid)) std::_Exit(0);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (const auto& a : args) {
    if (!utf8_valid(a)) {
      std::cerr << "mirvan-agentd: internal error: an argument is not valid UTF-8\n";
      return 1;
    }
  }
  if (wants_management_mode(args)) {
    return mirvan::rmm::management_main(args);
  }

  const auto dir = state_dir();
  std::optional<std::string> env_token;
  if (const char* t = std::getenv("MIRVAN_AGENTD_TOKEN"); t != nullptr && utf8_valid(t)) {
    env_token = t;
  }
  LocalConfig config = parse_local_args(args, env_token, dir);
  if (auto refused = check_state_dir(dir)) {
    std::cerr << "mirvan-agentd: " << *refused << "\n";
    return 1;
  }

  if (config.parent_pid) watch_parent(*config.parent_pid);
#if defined(__GLIBC__)
  // Request bodies and replies of up to megabytes come and go with their connections. A fixed
  // threshold keeps such buffers in their own mappings, so that they go back to the system
  // when freed instead of staying behind in the heap after a burst of stalled uploads.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

  const std::string address = "127.0.0.1:" + std::to_string(config.port);
  RpcServer server(config);
  if (auto error = server.bind()) {
    std::cerr << "mirvan-agentd: failed to bind " << address << ": " << error->text << "\n";
    // The App tells its user that another program holds the port, instead of calling it.
    return error->in_use ? kExitPortInUse : 1;
  }
  std::cerr << "mirvan-agentd listening on http://" << address
            << "  (mode: " << (config.allow_exec ? "MUTATING ENABLED" : "read-only")
            << ", audit: " << config.audit_path << ")\n";
  if (!config.server_id) {
    std::cerr << "mirvan-agentd: terminate_process disabled: started without --server-id\n";
  }
  if (!token_usable(config.token)) {
    std::cerr << "mirvan-agentd: WARNING \u2014 no usable secret token (default or empty); ALL "
                 "requests will be rejected. Pass a real secret via --token (or "
                 "MIRVAN_AGENTD_TOKEN) to enable access.\n";
  }
  server.run();
  return 0;
}
