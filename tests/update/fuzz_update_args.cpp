// Fuzz entry: the updater's command line, one argument per NUL-separated piece of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirvan::update;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  const ParsedArgs parsed = parse_update_args(args);
  if (!parsed.ok()) {
    (void)debug_form(*parsed.error);
    return 0;
  }
  // What an accepted command line hands to the administrator's script.
  const UpdateArgs& a = parsed.args;
  const bool relaunch_ok = a.relaunch == "none" || (!a.relaunch.empty() && a.relaunch[0] == '/');
  if (a.wait_pid == 0 || a.install.empty() || a.install[0] != '/' || !relaunch_ok) {
    __builtin_trap();
  }
  return 0;
}
