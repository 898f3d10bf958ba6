#include <climits>
#include <cstdlib>

#include "executable_path.h"

namespace mirvan {

std::string own_executable_path() {
  char resolved[PATH_MAX];
  if (!::realpath("/proc/self/exe", resolved)) return {};
  return resolved;
}

}  // namespace mirvan
