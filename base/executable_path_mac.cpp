#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "executable_path.h"

namespace mirvan {

std::string own_executable_path() {
  char raw[PATH_MAX];
  uint32_t size = sizeof raw;
  if (_NSGetExecutablePath(raw, &size) != 0) return {};
  char resolved[PATH_MAX];
  if (!::realpath(raw, resolved)) return {};
  return resolved;
}

}  // namespace mirvan
