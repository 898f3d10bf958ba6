#include <filesystem>

#include "rmm/self_path.h"
#include "shared/text.h"

namespace mirvan::rmm {

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : agentd::utf8_lossy(p.string());
}

}  // namespace mirvan::rmm
