#include <iostream>
#include <string>
#include <vector>

#include "executable_path.h"
#include "run_update.h"
#include "update_log.h"
#include "update_platform.h"
#include "utf8.h"

int main(int argc, char** argv) {
  using namespace mirvan::update;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const auto& arg : args) {
    if (!is_valid_utf8(arg)) {
      std::cerr << "mirvan-update: internal error: an argument is not valid UTF-8\n";
      return 1;
    }
  }
  UpdatePlatform platform = system_update_platform();
  UpdateContext context{platform, mirvan::own_executable_path(), append_update_log, std::cerr};
  return run_update(args, context);
}
