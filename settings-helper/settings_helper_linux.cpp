#include <climits>
#include <cstdlib>

#include "settings_helper.h"

namespace mirvan::settings_helper {

const char* const kCoreLibraryFile = "libmirvan.so";

std::string own_executable_path() {
  char resolved[PATH_MAX];
  if (!::realpath("/proc/self/exe", resolved)) return {};
  return resolved;
}

}  // namespace mirvan::settings_helper
