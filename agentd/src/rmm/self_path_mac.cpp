#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "rmm/self_path.h"
#include "shared/text.h"

namespace mirvan::rmm {

std::string executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  return agentd::utf8_lossy(buf.data());
}

}  // namespace mirvan::rmm
