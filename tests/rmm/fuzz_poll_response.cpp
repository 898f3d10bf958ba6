// Fuzz entry: the management service's answer to a command poll.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rmm/cabinet_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirvan;
  const auto poll = rmm::parse_poll_response(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!poll) return 0;
  for (const auto& command : poll->commands) {
    (void)rmm::canonical_bytes(command, command.action);
  }
  return 0;
}
