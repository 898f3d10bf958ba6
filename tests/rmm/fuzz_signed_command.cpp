// Fuzz entry: a signed command record in either JSON form, and the canonical envelope that
// its signatures cover.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rmm/signed_command.h"
#include "shared/json_read.h"
#include "shared/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirvan;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto command = rmm::parse_signed_command(text);
  if (!command) return 0;
  for (const std::string& action : {command->action, command->edition_action}) {
    // The envelope is the one byte layout that both sides sign: it must read back as JSON and
    // write again to the very same bytes.
    const std::string envelope = rmm::canonical_bytes(command.value(), action);
    const agentd::JsonReadResult again = agentd::read_json(envelope);
    if (!again.ok || agentd::write_json(again.value) != envelope) __builtin_trap();
  }
  return 0;
}
