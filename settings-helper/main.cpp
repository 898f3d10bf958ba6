#include <unistd.h>

#include <iostream>

#include "executable_path.h"
#include "settings_helper.h"

int main(int argc, char** argv) {
  using namespace mirvan::settings_helper;
  std::vector<std::string> args(argv, argv + argc);
  return run_settings_helper(args, mirvan::own_executable_path(),
                             static_cast<unsigned>(::geteuid()), std::cerr);
}
